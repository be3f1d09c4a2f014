/*
 * Checks the adjustment of single records, and the check that lists in advance the bonuses that
 * lead off the ladder. Settings are built in memory; each case's user becomes a record, is
 * adjusted, and has its stored level, reason bits and warning flag compared with the expected
 * ones. Most cases share one ladder of four rungs and one rule, so an expected level can be worked
 * out by hand. The last test joins the two halves: it adjusts a grid of records and compares the
 * bonuses rejected there with those named in advance.
 */
#include "quorvint/level_adjust.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/users_file_builder.h"

namespace qv {

// GoogleTest finds this by argument-dependent lookup, so it must stand in qv itself: in the
// unnamed namespace below it would not be found, and a failure would print raw bytes.
void PrintTo(const BonusOffTheLadder& bonus, std::ostream* out) {
  *out << "rule " << bonus.rule << ": " << bonus.from
       << (bonus.from_default_level ? " (the default level)" : "") << " to " << bonus.to;
}

namespace {

using testing::record_of;

// Levels and limits pair up by position, so both lists need the same length. Nothing here checks
// that, or that the lists fit the arrays in Settings.
Settings ladder(std::initializer_list<std::int16_t> levels, std::initializer_list<double> limits,
                std::int16_t default_level,
                std::initializer_list<std::pair<double, std::int16_t>> rules) {
  Settings settings;
  for (const std::int16_t level : levels)
    settings.ladder[static_cast<std::size_t>(settings.level_count++)].level = level;
  int i = 0;
  for (const double limit : limits)
    settings.ladder[static_cast<std::size_t>(i++)].ratio_limit = limit;
  settings.default_level = default_level;
  // The order given is the order the rules are tried in, and the first whose bound the ratio
  // exceeds wins.
  for (const auto& [bound, bonus] : rules)
    settings.msgcall_rules[static_cast<std::size_t>(settings.msgcall_rule_count++)] = {bound,
                                                                                       bonus};
  return settings;
}

// The warning flag comes last with a default, so that only the cases expecting a configuration
// fault spell it out.
struct Case {
  const char* what;
  testing::UserSpec user;
  std::uint16_t level;  // the level afterwards, as stored
  std::uint8_t reasons;
  bool warning = false;
};

// Goes through the overload that takes Settings, which builds a new LadderLookup for each call, so
// no case depends on an earlier one.
void check(const Settings& settings, const Case& c) {
  SCOPED_TRACE(c.what);
  UserRecord record = record_of(c.user);
  const AdjustOutcome outcome = adjust_security_level(settings, record);
  EXPECT_EQ(get_field_unsigned(record, Field::security_level), c.level);
  EXPECT_EQ(outcome.reasons, c.reasons);
  EXPECT_EQ(outcome.config_warning, c.warning);
  // Nothing but the level may change.
  UserRecord expected = record_of(c.user);
  // The expected record is built afresh from the same user, so comparing the bytes shows a write
  // to any other field. A stored 65535 goes in as -1, which has the same 16 bits.
  set_field(expected, Field::security_level, static_cast<std::int16_t>(c.level));
  EXPECT_EQ(record.bytes, expected.bytes);
}

// Levels 10, 20, 30, 40; limits 0.25, 0.5, 1, 2; default level 20; counts in files; one rule
// with bound 2 and bonus 10.
Settings worked_example(std::int16_t bonus = 10, std::int16_t default_level = 20) {
  return ladder({10, 20, 30, 40}, {0.25, 0.5, 1, 2}, default_level, {{2.0, bonus}});
}

// A limit belongs to the rung above it: ratio 0.5 is not below 0.5, so it takes limit 1 and level
// 30. A count of 0 divides as 0.001, so 5 uploads without downloads give about 5000, past every
// limit, and the top rung. The message bound must be exceeded: 30 / 10 = 3 adds 10 to 30, while 20
// / 10 = 2 adds nothing.
TEST(LevelAdjustTest, WorkedExample) {
  const Case cases[] = {
      {"off the ladder",
       {.name = "", .level = 50, .uploads = 1, .downloads = 10},
       50,
       kNotQualified},
      {"no transfers", {.name = "", .level = 20}, 20, kNoTransfers},
      {"ratio 0.1", {.name = "", .level = 20, .uploads = 1, .downloads = 10}, 10, 0},
      {"ratio 0.5 equals a limit", {.name = "", .level = 20, .uploads = 5, .downloads = 10}, 30, 0},
      {"ratio 3", {.name = "", .level = 20, .uploads = 30, .downloads = 10}, 40, 0},
      {"no downloads", {.name = "", .level = 20, .uploads = 5}, 40, 0},
      {"no uploads", {.name = "", .level = 20, .downloads = 5}, 10, 0},
      {"message ratio 3",
       {.name = "", .level = 20, .uploads = 5, .downloads = 10, .msgs = 30, .calls = 10},
       40,
       kMsgCallBonus},
      {"message ratio equals the bound",
       {.name = "", .level = 20, .uploads = 5, .downloads = 10, .msgs = 20, .calls = 10},
       30,
       0},
      {"bonus above the top is clamped",
       {.name = "", .level = 20, .uploads = 30, .downloads = 10, .msgs = 30, .calls = 10},
       40,
       kMsgCallBonus},
      {"from another ladder level",
       {.name = "", .level = 40, .uploads = 1, .downloads = 10},
       10,
       0},
  };
  for (const Case& c : cases)
    check(worked_example(), c);
}

// The clamp runs before the ladder test, so only a result between the two ends can be rejected. 30
// + 5 = 35 and a default of 15 both fall between rungs, and the record keeps its level, with the
// reason bits still set. Defaults of 5 and 45 are moved to 10 and 40, which are rungs, so no
// warning follows.
TEST(LevelAdjustTest, WorkedExampleConfigurationFaults) {
  check(worked_example(/*bonus=*/5),
        {"35 is no ladder level",
         {.name = "", .level = 20, .uploads = 5, .downloads = 10, .msgs = 30, .calls = 10},
         20,
         kMsgCallBonus,
         true});
  check(worked_example(10, /*default_level=*/15),
        {"default level 15 is no ladder level", {.name = "", .level = 30}, 30, kNoTransfers, true});
  check(worked_example(10, /*default_level=*/5),
        {"default level 5 is raised", {.name = "", .level = 30}, 10, kNoTransfers});
  check(worked_example(10, /*default_level=*/45),
        {"default level 45 is lowered", {.name = "", .level = 30}, 40, kNoTransfers});
}

// Zero counts are recognised by equality, so -5 uploads are a transfer: -5 / 10 = -0.5 lies below
// the first limit and takes level 10. Without transfers the bonus is added to the default level,
// 20 + 10 = 30.
TEST(LevelAdjustTest, FurtherCases) {
  const Case cases[] = {
      {"messages without calls",
       {.name = "", .level = 20, .uploads = 5, .downloads = 10, .msgs = 30},
       30,
       0},
      {"calls without messages",
       {.name = "", .level = 20, .uploads = 5, .downloads = 10, .calls = 30},
       30,
       0},
      {"no transfers with a bonus",
       {.name = "", .level = 30, .msgs = 30, .calls = 10},
       30,
       kNoTransfers | kMsgCallBonus},
      {"level stored as 65535 is -1, off the ladder",
       {.name = "", .level = 65535, .uploads = 1},
       65535,
       kNotQualified},
      {"uploads above 32767 read as negative",
       {.name = "", .level = 20, .uploads = -5, .downloads = 10},
       10,
       0},
      {"negative uploads and no downloads are transfers",
       {.name = "", .level = 20, .uploads = -5},
       10,
       0},
      {"negative messages give a negative message ratio",
       {.name = "", .level = 20, .uploads = 5, .downloads = 10, .msgs = -30, .calls = 10},
       30,
       0},
  };
  for (const Case& c : cases)
    check(worked_example(), c);
}

// By files the first case would be 1 / 10 and level 10; by kilobytes it is 300 / 100 = 3 and level
// 40. In the last case the ratio 1 equals the third limit, so the fourth rung takes it.
TEST(LevelAdjustTest, KilobyteRatio) {
  Settings settings = worked_example();
  settings.ratio_in_kb = true;
  const Case cases[] = {
      {"kilobytes decide",
       {.name = "",
        .level = 20,
        .uploads = 1,
        .downloads = 10,
        .upload_kb = 300,
        .download_kb = 100},
       40,
       0},
      {"no files still means no transfers",
       {.name = "", .level = 30, .upload_kb = 300, .download_kb = 100},
       20,
       kNoTransfers},
      {"files but no kilobytes: 0.001 over 0.001 is 1",
       {.name = "", .level = 20, .uploads = 1, .downloads = 10},
       40,
       0},
  };
  for (const Case& c : cases)
    check(settings, c);
}

TEST(LevelAdjustTest, BonusRules) {
  // 60 / 10 = 6 exceeds both bounds, and the first rule gives 10 + 20 = 30. 30 / 10 = 3 exceeds
  // only the second, which gives 10 + 10 = 20.
  const Settings two_rules = ladder({10, 20, 30, 40}, {0.25, 0.5, 1, 2}, 20, {{5, 20}, {2, 10}});
  check(two_rules,
        {"the first qualifying rule wins",
         {.name = "", .level = 20, .uploads = 1, .downloads = 10, .msgs = 60, .calls = 10},
         30,
         kMsgCallBonus});
  check(two_rules,
        {"only the second qualifies",
         {.name = "", .level = 20, .uploads = 1, .downloads = 10, .msgs = 30, .calls = 10},
         20,
         kMsgCallBonus});

  const Settings negative = ladder({10, 20, 30, 40}, {0.25, 0.5, 1, 2}, 20, {{2, -10}});
  check(negative,
        {"a negative bonus lowers",
         {.name = "", .level = 20, .uploads = 30, .downloads = 10, .msgs = 30, .calls = 10},
         30,
         kMsgCallBonus});
  check(negative,
        {"and is raised to the lowest level",
         {.name = "", .level = 20, .uploads = 1, .downloads = 10, .msgs = 30, .calls = 10},
         10,
         kMsgCallBonus});

  // The ratio 5 takes the top rung, and 32760 + 100 = 32860 wraps to -32676. The low end of the
  // clamp then gives 10, where a wider sum would have been cut to 32760.
  const Settings wrapping = ladder({10, 32760}, {1, 2}, 10, {{0, 100}});
  check(wrapping, {"a sum past 32767 wraps negative and is raised",
                   {.name = "", .level = 10, .uploads = 5, .downloads = 1, .msgs = 1, .calls = 1},
                   10,
                   kMsgCallBonus});
}

// With one rung both ends of the clamp are 50, so even 50 + 100 = 150 comes back to the ladder
// without a warning.
TEST(LevelAdjustTest, OneLevelLadder) {
  const Settings single = ladder({50}, {1}, 50, {{1, 100}});
  check(single, {"low ratio", {.name = "", .level = 50, .uploads = 1, .downloads = 100}, 50, 0});
  check(single, {"high ratio with bonus",
                 {.name = "", .level = 50, .uploads = 100, .downloads = 1, .msgs = 10, .calls = 1},
                 50,
                 kMsgCallBonus});
  check(single, {"no transfers", {.name = "", .level = 50}, 50, kNoTransfers});
}

TEST(BonusesOffTheLadderTest, NamesEachRuleAndLevelThatLeadOff) {
  struct Case {
    const char* what;
    Settings settings;
    std::vector<BonusOffTheLadder> found;
  };
  // The expected lists hold only results still off the ladder after the clamp: with bonus 5, 40
  // becomes 45 and is cut back to 40, so it is missing. The default level 20 is also a rung and is
  // not listed twice. In the last case a ratio below 0.5 is also below 1, so level 20 is never
  // given and 20 to 25 does not appear.
  const Case cases[] = {
      {"whole rungs, clamped at the top", worked_example(10), {}},
      {"half a rung from every rung but the top, where it is clamped",
       worked_example(5),
       {{0, 10, false, 15}, {0, 20, false, 25}, {0, 30, false, 35}}},
      {"a negative half rung from every rung but the bottom",
       worked_example(-5),
       {{0, 20, false, 15}, {0, 30, false, 25}, {0, 40, false, 35}}},
      {"from a default level below the ladder, which alone is clamped",
       worked_example(10, 5),
       {{0, 5, true, 15}}},
      {"a rule behind one with a lower bound is never taken",
       ladder({10, 20}, {1, 2}, 10, {{2, 10}, {3, 5}}),
       {}},
      {"no messages-per-call ratio is above 32768", ladder({10, 20}, {1, 2}, 10, {{32768, 5}}), {}},
      // Limits out of order: below 1 the ratio takes 10, and from 1 the limit 2 takes 30.
      {"a rung no ratio takes",
       ladder({10, 20, 30}, {1, 0.5, 2}, 10, {{2, 5}}),
       {{0, 10, false, 15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the order too: by rule, then by the level started from.
    EXPECT_EQ(bonuses_off_the_ladder(c.settings), c.found);
  }
}

// What the check says before the run is what the run finds, record by record: over counts that
// reach every rung and every rule, the rules and levels whose bonus the run rejects are those
// named, and no others.
TEST(BonusesOffTheLadderTest, AgreesWithTheRun) {
  // The second ladder has a rung no ratio takes, 20, and a rule never reached, the one with bound
  // 3, so both must stay out of the two sets.
  const Settings settings[] = {
      worked_example(5, 5),
      ladder({10, 20, 30}, {1, 0.5, 2}, 10, {{2, 5}, {3, 7}, {0.5, 15}}),
  };
  for (const Settings& s : settings) {
    // The outcome does not tell which level the bonus was added to, so the sets hold only the rule
    // and the level that was refused.
    std::set<std::pair<int, int>> rejected;
    for (std::int16_t uploads = 0; uploads <= 12; ++uploads) {
      for (std::int16_t downloads = 0; downloads <= 12; ++downloads) {
        // Messages and calls start at 1, since a 0 in either gives no bonus. The transfer counts
        // start at 0 to take in the default level.
        for (std::int16_t msgs = 1; msgs <= 12; ++msgs) {
          for (std::int16_t calls = 1; calls <= 12; ++calls) {
            UserRecord record = record_of({.name = "",
                                           .level = 10,
                                           .uploads = uploads,
                                           .downloads = downloads,
                                           .msgs = msgs,
                                           .calls = calls});
            const AdjustOutcome outcome = adjust_security_level(s, record);
            // A warning without the bonus bit comes from the default level alone, which
            // bonuses_off_the_ladder() does not list.
            if (!outcome.config_warning || (outcome.reasons & kMsgCallBonus) == 0) continue;
            const double ratio = static_cast<double>(msgs) / calls;
            int rule = 0;
            // Finds the rule again without LadderLookup. The loop needs no end test: the bonus bit
            // is set, so some rule's bound lies below the ratio.
            while (!(s.msgcall_rules[static_cast<std::size_t>(rule)].ratio_bound < ratio))
              ++rule;
            rejected.insert({rule, outcome.rejected_level});
          }
        }
      }
    }
    std::set<std::pair<int, int>> named;
    for (const BonusOffTheLadder& bonus : bonuses_off_the_ladder(s))
      named.insert({bonus.rule, bonus.to});
    EXPECT_EQ(named, rejected);
    // Two empty sets would also be equal and prove nothing.
    EXPECT_FALSE(named.empty());
  }
}

}  // namespace
}  // namespace qv
