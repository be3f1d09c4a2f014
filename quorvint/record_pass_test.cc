#include "quorvint/record_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "quorvint/record_check.h"
#include "tests/support/expected_texts.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::UserSpec;

// One run's state around the pass: levels 10, 20, 30, 40 with limits 0.25, 0.5, 1, 2, default
// level 20, no rules, and everything else off until a test turns it on.
struct PassRun {
  PassRun() {
    Settings& s = run.settings;
    // Must agree with the rungs filled in below, since the histogram count walks only the first
    // level_count entries of the ladder.
    s.level_count = 4;
    s.ladder = {{{10, 0.25}, {20, 0.5}, {30, 1}, {40, 2}}};
    // A rung of the ladder, so a record with no transfers can take it without the configuration
    // warning. The lottery's reset lands here too.
    s.default_level = 20;
  }

  void mass_edit(std::vector<std::string> arguments) {
    // A failed ASSERT leaves only this helper, not the test: the edit then stays unrequested and
    // the pass runs without it.
    ASSERT_EQ(parse_edit_rule(arguments, &run.edit_rule), EditRequest::edit);
    run.mass_edit_requested = true;
  }

  void draw(std::int16_t lottery_level, std::vector<std::int64_t> winners) {
    // Two switches with different effects: lottery_enabled feeds the winners list, while
    // drawn_this_run lets the lottery change levels. A draw needs both.
    run.settings.lottery_enabled = true;
    run.settings.lottery_winners = static_cast<int>(winners.size());
    run.settings.lottery_level = lottery_level;
    run.lottery_draw.drawn_this_run = true;
    run.lottery_draw.winner_count = static_cast<int>(winners.size());
    // The numbers are positions counted from 0, matched against the position that pass() hands on.
    for (std::size_t k = 0; k < winners.size(); ++k)
      run.lottery_draw.winner_numbers[k] = winners[k];
  }

  // The levels the records end with.
  std::vector<std::int16_t> pass(const std::vector<UserSpec>& users) {
    std::vector<std::int16_t> levels;
    // Restarts at 0 with each call, so winners are numbered within one call's users.
    std::int64_t position = 0;
    for (const UserSpec& user : users) {
      // A local copy that is dropped after its level is read; a test that wants the flags or the
      // name afterwards has to get them through a ChangeSink.
      UserRecord record = testing::record_of(user);
      record_pass(run, record, position++);
      levels.push_back(security_level(record));
    }
    // The screen is not line buffered, so text may still be held back; flushing here lets the
    // tests compare sink.text.
    screen.flush();
    return levels;
  }

  const RunCounters& counters() const { return run.counters; }

  std::vector<std::string> winners_listed() const {
    const TopList& winners = run.top_lists.lists[kLotteryWinners];
    std::vector<std::string> names;
    for (int row = 0; row < winners.count; ++row)
      names.emplace_back(winners.name(row));
    return names;
  }

  // Declaration order matters: members are built from top to bottom, the screen from the sink and
  // the run from both ops and the screen.
  testing::MemoryFileOps ops;
  StringSink sink;
  Screen screen{sink, /*line_buffered=*/false};
  qv::Run run{ops, screen};
};

// GoogleTest builds a new fixture for each TEST_F, so counters and settings start afresh.
// Protected inheritance still lets the test bodies, which are derived classes, use PassRun's
// members by name.
class RecordPassTest : public ::testing::Test, protected PassRun {};

// One run of the pass over a few records: how the run is set beyond PassRun's settings, and
// what the records and the counters show afterwards.
struct Case {
  // The cases use designated initializers, which must follow the order of declaration, so moving a
  // field here means reordering the cases too.
  const char* what;
  bool auto_adjust = true;
  std::int16_t default_level = 20;
  bool draws = false;                    // today's draw is made, at the lottery level 500...
  std::vector<std::int64_t> winners{};   // ...and these records win, counted from 0
  std::vector<std::string> mass_edit{};  // the command line's edit, if any
  std::vector<UserSpec> users;
  // One level per user, in the same order.
  std::vector<std::int16_t> levels;  // the levels afterwards
  std::int64_t auto_adjust_changes = 0;
  std::int64_t mass_edit_matches = 0;
  // Counts a record once however many steps touched it, so it need not be the sum of the two
  // counts above: two edited records, one of them adjusted as well, give 2, not 3.
  std::int64_t records_altered = 0;
  std::string screen{};                       // what the pass printed
  std::vector<std::string> winners_listed{};  // the lottery winners list, in order
};

void check(const Case& c) {
  // Puts the case's name on each failure below, as the cases share these lines. The checks are
  // EXPECTs, so one mismatch does not hide the others.
  SCOPED_TRACE(c.what);
  // Built anew for each case; counters and lists from an earlier case would spoil the sums.
  PassRun walk;
  walk.run.settings.auto_adjust = c.auto_adjust;
  walk.run.settings.default_level = c.default_level;
  if (c.draws) walk.draw(/*lottery_level=*/500, c.winners);
  if (!c.mass_edit.empty()) walk.mass_edit(c.mass_edit);
  EXPECT_EQ(walk.pass(c.users), c.levels);
  const RunCounters& counters = walk.counters();
  EXPECT_EQ(counters.records_seen, static_cast<std::int64_t>(c.users.size()));
  EXPECT_EQ(counters.auto_adjust_changes, c.auto_adjust_changes);
  EXPECT_EQ(counters.mass_edit_matches, c.mass_edit_matches);
  EXPECT_EQ(counters.records_altered, c.records_altered);
  EXPECT_EQ(walk.sink.text, c.screen);
  EXPECT_EQ(walk.winners_listed(), c.winners_listed);
}

// The ladder's limits are exclusive upper bounds: 1:10 is 0.1, below 0.25, and gives 10; 3:10 is
// 0.3 and gives 20; 5:10 is 0.5, no longer below 0.5, and gives 30. Lottery level 500 is off the
// ladder, so the auto-adjust leaves a holder alone unless the draw resets it first. In the last
// case the default level 15 is no rung, so each user without transfers brings one warning and
// keeps its level.
TEST(RecordPassCountsTest, EachStepChangesAndCountsInItsTurn) {
  const Case cases[] = {
      {.what = "without draw or edit, altered equals the auto-adjust's changes",
       .users = {{.name = "", .level = 20, .uploads = 1, .downloads = 10},  // to 10
                 {.name = "", .level = 20, .uploads = 5, .downloads = 10},  // to 30
                 {.name = "", .level = 30, .uploads = 5, .downloads = 10},  // stays
                 {.name = "", .level = 20},                 // no transfers: stays at the default
                 {.name = "", .level = 99, .uploads = 1}},  // off the ladder
       .levels = {10, 30, 30, 20, 99},
       .auto_adjust_changes = 2,
       .records_altered = 2},
      {.what = "without the auto-adjust, altered equals the edit's matches",
       .auto_adjust = false,
       .mass_edit = {"IF", "L30", "SL=20"},
       .users = {{.name = "", .level = 10, .uploads = 1},
                 {.name = "", .level = 20, .uploads = 1},  // matches, already at 20: counted
                 {.name = "", .level = 30, .uploads = 1},
                 {.name = "", .level = 65535}},  // -1 is less than 30
       .levels = {20, 20, 30, 20},
       .mass_edit_matches = 3,
       .records_altered = 3},
      {.what = "a flag edit that changes nothing still counts",
       .auto_adjust = false,
       .mass_edit = {"IF", "A1=1", "B8=1"},
       .users = {{.name = "", .level = 10, .flags = {0x01, 0x80, 0, 0}},
                 {.name = "", .level = 10, .flags = {0x00, 0, 0, 0}}},
       .levels = {10, 10},
       .mass_edit_matches = 1,
       .records_altered = 1},
      {.what = "a lottery reset, then adjusted, counts once",
       .draws = true,
       .users = {{.name = "", .level = 500, .uploads = 1, .downloads = 10}},
       .levels = {10},  // 500 -> 20 by the reset, then 10
       .auto_adjust_changes = 1,
       .records_altered = 1},
      // Reset to 20, and the ratio 0.3 gives 20 again: the level is unchanged from saved_level,
      // but the record was touched.
      {.what = "a lottery reset that the auto-adjust undoes still counts as altered",
       .draws = true,
       .users = {{.name = "", .level = 500, .uploads = 3, .downloads = 10}},
       .levels = {20},
       .records_altered = 1},
      {.what = "a mass edit's level is adjusted again",
       .mass_edit = {"IF", "=20", "SL=30"},
       .users = {{.name = "", .level = 20, .uploads = 1, .downloads = 10},   // 30, then 10
                 {.name = "", .level = 20, .uploads = 5, .downloads = 10}},  // 30, then 30
       .levels = {10, 30},
       .auto_adjust_changes = 1,
       .mass_edit_matches = 2,
       .records_altered = 2},
      {.what = "a mass edit's level off the ladder is left alone",
       .mass_edit = {"IF", "=20", "SL=0"},
       .users = {{.name = "", .level = 20, .uploads = 1, .downloads = 10}},
       .levels = {0},
       .mass_edit_matches = 1,
       .records_altered = 1},
      // The winners list sees the level after the lottery and before the edit.
      {.what = "the lottery comes before the edit and numbers from 0",
       .auto_adjust = false,
       .draws = true,
       .winners = {0, 2},
       .mass_edit = {"IF", "=20", "SL=40"},
       .users = {{.name = "First", .level = 10},     // position 0 wins: 500; not 20, not edited
                 {.name = "Second", .level = 20},    // edited to 40
                 {.name = "Third", .level = 20},     // wins: 500 before the edit sees it
                 {.name = "Fourth", .level = 500}},  // reset to 20, then edited
       .levels = {500, 40, 500, 40},
       .mass_edit_matches = 2,
       .records_altered = 4,
       .screen = "    First\n    Third\n",
       .winners_listed = {"First", "Third"}},
      {.what = "the configuration warning keeps the saved level",
       .default_level = 15,
       .users = {{.name = "", .level = 30}, {.name = "", .level = 40}},
       .levels = {30, 40},
       .screen = testing::kConfigWarning + testing::kConfigWarning},
  };
  for (const Case& c : cases)
    check(c);
}

// The report and standard error learn from the pass who won and which drawn record did not.
TEST_F(RecordPassTest, DrawnRecordsThatWinNothingAreKeptBesideTheWinners) {
  run.settings.default_level = 15;  // off the ladder
  draw(/*lottery_level=*/500, {3, 1, 2});
  pass({{.name = "Sysop", .level = 20},
        {.name = "Held", .level = 500},  // reset to 15, and stays there
        {.name = "Off", .level = 99},
        {.name = "On", .level = 30}});
  ASSERT_EQ(run.winners.size(), 1u);
  EXPECT_EQ(run.winners[0].record, 3);
  EXPECT_EQ(run.winners[0].name, "On");
  ASSERT_EQ(run.draws_without_winner.size(), 2u);
  const DrawWithoutWinner& held = run.draws_without_winner[0];
  EXPECT_EQ(std::tuple(held.draw, held.record, held.name, held.level, held.reset),
            std::tuple(2, 1, "Held", 15, true));
  const DrawWithoutWinner& off = run.draws_without_winner[1];
  EXPECT_EQ(std::tuple(off.draw, off.record, off.name, off.level, off.reset),
            std::tuple(3, 2, "Off", 99, false));
}

// The winners list depends on lottery_enabled, not on top_enabled or on a draw, so a holder is
// listed while totals and top lists stay empty.
TEST_F(RecordPassTest, WithoutTopListsTotalsStayZeroButWinnersAreListed) {
  run.settings.lottery_enabled = true;
  run.settings.lottery_level = 500;
  // 7:3 is about 2.33, above the last limit of 2, and still gives the top level, 40.
  pass({{.name = "Held", .level = 500, .uploads = 7, .downloads = 3, .msgs = 4, .calls = 9},
        {.name = "Other", .level = 20, .uploads = 7, .downloads = 3, .msgs = 4, .calls = 9}});
  EXPECT_EQ(counters().total_uploads, 0);
  EXPECT_EQ(counters().total_downloads, 0);
  EXPECT_EQ(counters().total_upload_kb, 0);
  EXPECT_EQ(counters().total_download_kb, 0);
  // The range must leave out kLotteryWinners, which holds one name here.
  for (int list = kTopCallers; list <= kTopDownloaders; ++list)
    EXPECT_EQ(run.top_lists.lists[static_cast<std::size_t>(list)].count, 0);
  // Fatal, because the next line reads row 0.
  ASSERT_EQ(run.top_lists.lists[kLotteryWinners].count, 1);
  EXPECT_EQ(run.top_lists.lists[kLotteryWinners].name(0), "Held");
  // Not a draw run: the holder keeps the lottery level, off the ladder, and is not altered.
  EXPECT_EQ(counters().records_altered, 1);  // "Other": ratio 7:3 gives 40
}

// Totals take the signed counts as they stand, with no clamping at zero. With a single record each
// total equals that record's field, so -2 uploads give a total of -2.
TEST_F(RecordPassTest, TopListsSeeTheStoredCounts) {
  run.settings.top_enabled = true;
  pass({{.name = "A",
         .level = 20,
         .uploads = -2,
         .downloads = 3,
         .upload_kb = 100,
         .download_kb = -1}});
  EXPECT_EQ(counters().total_uploads, -2);
  EXPECT_EQ(counters().total_downloads, 3);
  EXPECT_EQ(counters().total_upload_kb, 100);
  EXPECT_EQ(counters().total_download_kb, -1);
  EXPECT_EQ(run.top_lists.lists[kTopDownloaders].count, 1);
}

TEST_F(RecordPassTest, WithoutTheLogTheHistogramStaysZero) {
  // The first record does move from 10's own ratio check and the second rests on the default; both
  // end on a rung, so only the log switch keeps the histogram at zero.
  pass({{.name = "", .level = 10, .uploads = 1, .downloads = 10}, {.name = "", .level = 20}});
  for (const std::int64_t count : counters().level_histogram)
    EXPECT_EQ(count, 0);
}

TEST_F(RecordPassTest, WithTheLogFinalLevelsAreCountedOnEveryEqualRung) {
  run.settings.log_enabled = true;
  run.settings.ladder[3].level = 20;  // 10, 20, 30, 20: a level listed twice counts twice
  // Ends at 10, 20 and 99. The 20 counts on two rungs and the 99 on none, so the histogram's sum
  // of 3 matches the three records only by coincidence.
  pass({{.name = "", .level = 20, .uploads = 1, .downloads = 10},
        {.name = "", .level = 20},
        {.name = "", .level = 99}});
  EXPECT_EQ(counters().level_histogram[0], 1);  // 10
  EXPECT_EQ(counters().level_histogram[1], 1);  // 20
  EXPECT_EQ(counters().level_histogram[2], 0);
  EXPECT_EQ(counters().level_histogram[3], 1);  // 20 again
}

// Records the changes the pass hands on.
class RecordingSink final : public ChangeSink {
 public:
  std::optional<Failure> add(const ChangeEntry& entry, const UserRecord& after) override {
    entries.push_back(entry);
    names.emplace_back(user_display_name(after));
    fingerprints_match.push_back(entry.fingerprint == user_fingerprint(after));
    return std::nullopt;
  }
  std::vector<ChangeEntry> entries;
  std::vector<std::string> names;
  std::vector<bool> fingerprints_match;
};

TEST_F(RecordPassTest, HandsOnOnlyTheRecordsItChangesWithWhatTheyHeldBeforeAndAfter) {
  RecordingSink handed_on;
  run.changes = &handed_on;
  mass_edit({"IF", "A1=1", "C3=1"});
  pass({{.name = "Same", .level = 20},                                  // unchanged
        {.name = "Level", .level = 20, .uploads = 1, .downloads = 10},  // 20 -> 10
        {.name = "Flag", .level = 20, .flags = {0x01, 0, 0x04, 0}},     // C3 already set
        {.name = "Both", .level = 40, .uploads = 1, .downloads = 10, .flags = {0x81, 0, 0x10, 0}}});
  EXPECT_EQ(handed_on.names, (std::vector<std::string>{"Level", "Both"}));
  EXPECT_EQ(handed_on.fingerprints_match, (std::vector<bool>{true, true}));
  ASSERT_EQ(handed_on.entries.size(), 2u);

  const ChangeEntry& level = handed_on.entries[0];
  EXPECT_EQ(level.record, 1u);
  EXPECT_EQ(level.before.level, 20);
  EXPECT_EQ(level.after.level, 10);
  EXPECT_EQ(level.before.flags, level.after.flags);

  const ChangeEntry& both = handed_on.entries[1];
  EXPECT_EQ(both.record, 3u);
  EXPECT_EQ(both.before.level, 40);
  EXPECT_EQ(both.after.level, 10);
  EXPECT_EQ(both.before.flags, (std::array<std::uint8_t, 4>{0x81, 0, 0x10, 0}));
  EXPECT_EQ(both.after.flags, (std::array<std::uint8_t, 4>{0x81, 0, 0x14, 0}));
}

// What the decision reads of a record is its name field, its counts, its level and its flags.
// Two records equal in all of those get the same change, whatever their other bytes hold, so
// either change may be written into either record: the commit's check (the fingerprints and the
// values before) lets a swap of the two through, and it is harmless.
TEST_F(RecordPassTest, RecordsEqualInEveryByteTheDecisionReadsGetTheSameChange) {
  RecordingSink handed_on;
  run.changes = &handed_on;
  run.settings.auto_adjust = true;
  mass_edit({"IF", "A1=0", "B2=1"});
  const UserSpec twin = {.name = "Twin", .level = 20, .uploads = 1, .downloads = 9, .calls = 7};
  UserRecord first = testing::record_of(twin);
  UserRecord second = first;
  for (const std::size_t opaque : {36, 100, 124, 130, 131, 144, 157})
    second.bytes[opaque] ^= 0x5A;
  record_pass(run, first, 0);
  record_pass(run, second, 1);
  ASSERT_EQ(handed_on.entries.size(), 2u);
  ChangeEntry moved = handed_on.entries[1];
  moved.record = 0;
  EXPECT_EQ(moved, handed_on.entries[0]);
  EXPECT_EQ(moved.after.level, 10);
  EXPECT_EQ(moved.after.flags[1], 0x02);
  EXPECT_EQ(check_record(handed_on.entries[0], testing::record_of(twin)).standing,
            RecordStanding::to_write);
}

// A run that only adjusts walks the file by a pass of its own: over a block boundary it must
// leave every record, counter, warning and change as the full pass does record by record, and
// stop where keep_going() says.
TEST(PassUsersFileTest, AnAdjustOnlyWalkEndsAsTheFullPassDoes) {
  std::vector<UserSpec> users;
  for (int i = 0; i < 450; ++i) {
    const auto n = static_cast<std::int16_t>(i);
    users.push_back({.name = "U" + std::to_string(i),
                     .level = static_cast<std::uint16_t>(i % 7 == 0 ? 15 : 10 * (1 + i % 4)),
                     .uploads = static_cast<std::int16_t>(i % 5),
                     .downloads = static_cast<std::int16_t>(i % 3),
                     .msgs = static_cast<std::int16_t>(i % 11),
                     .calls = static_cast<std::int16_t>(n % 4),
                     .flags = {static_cast<std::uint8_t>(i), 0, 0, 0}});
  }
  const std::string file = testing::make_users_file(users);
  // A bonus of 5 leads off the ladder (a configuration warning); one of 20 stays on it.
  const auto configure = [](PassRun& r, RecordingSink& sink) {
    r.run.settings.msgcall_rule_count = 2;
    r.run.settings.msgcall_rules[0] = {.ratio_bound = 2, .bonus = 20};
    r.run.settings.msgcall_rules[1] = {.ratio_bound = 1, .bonus = 5};
    r.run.changes = &sink;
  };

  PassRun by_record;
  RecordingSink by_record_changes;
  configure(by_record, by_record_changes);
  std::string expected_file;
  for (std::size_t i = 0; i < users.size(); ++i) {
    UserRecord record = testing::record_from(file.substr(i * kUserRecordSize, kUserRecordSize));
    record_pass(by_record.run, record, static_cast<std::int64_t>(i));
    expected_file.append(reinterpret_cast<const char*>(record.bytes.data()), kUserRecordSize);
  }
  by_record.screen.flush();

  PassRun walked;
  RecordingSink walked_changes;
  configure(walked, walked_changes);
  walked.ops.files["USERS.BBS"] = file;
  UsersFile users_file;
  ASSERT_FALSE(users_file.open(walked.ops, "USERS.BBS", OpenMode::read_only));
  int blocks = 0;
  const WalkResult walk = pass_users_file(walked.run, users_file, [&] {
    ++blocks;
    return true;
  });
  walked.screen.flush();
  EXPECT_EQ(walk.records, 450);
  EXPECT_EQ(blocks, 1);
  EXPECT_NE(by_record.sink.text.find(kConfigWarning), std::string::npos);
  EXPECT_EQ(walked.sink.text, by_record.sink.text);
  EXPECT_EQ(walked.counters().records_seen, 450);
  EXPECT_EQ(walked.counters().auto_adjust_changes, by_record.counters().auto_adjust_changes);
  EXPECT_EQ(walked.counters().records_altered, by_record.counters().records_altered);
  ASSERT_EQ(walked_changes.entries.size(), by_record_changes.entries.size());
  for (std::size_t i = 0; i < walked_changes.entries.size(); ++i) {
    const ChangeEntry& a = walked_changes.entries[i];
    const ChangeEntry& b = by_record_changes.entries[i];
    EXPECT_EQ(a.record, b.record);
    EXPECT_EQ(a.fingerprint, b.fingerprint);
    EXPECT_EQ(a.before, b.before);
    EXPECT_EQ(a.after, b.after);
  }
  // The walk only reads: what the pass did to each record is what it handed on.
  for (const ChangeEntry& entry : walked_changes.entries) {
    EXPECT_EQ(entry.after.level,
              get_field_unsigned(testing::record_from(expected_file.substr(
                                     entry.record * kUserRecordSize, kUserRecordSize)),
                                 Field::security_level));
  }

  PassRun stopped;
  UsersFile again;
  stopped.ops.files["USERS.BBS"] = file;
  ASSERT_FALSE(again.open(stopped.ops, "USERS.BBS", OpenMode::read_only));
  const WalkResult stop = pass_users_file(stopped.run, again, [] { return false; });
  EXPECT_TRUE(stop.stopped);
  EXPECT_EQ(stop.records, static_cast<std::int64_t>(kRecordsPerBlock));
  EXPECT_EQ(stopped.counters().records_seen, static_cast<std::int64_t>(kRecordsPerBlock));
}

}  // namespace
}  // namespace qv
