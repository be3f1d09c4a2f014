// quorvint --explain against the run itself: on boards of thousands of users, with the
// auto-adjust, message rules that lead off the ladder, the lottery and a mass edit, the level
// and the flags it predicts for each record are those the run that follows gives, every one,
// save the users the day's draw picks at random.

#include "quorvint/explain.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorvint/driver.h"
#include "tests/support/commit_board.h"
#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/memory_run.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

using Json = nlohmann::json;

// Explanations and runs share this one clock value, so the day they compare with the last draw
// cannot change between a prediction and the run that checks it.
constexpr std::int64_t kNow = kCommitRunTime;
// Large enough that a tenth of it, 300, serves below as the least number of users whose level must
// change on each board.
constexpr std::size_t kUsers = 3000;

using Outcome = MemoryRun;

// The files are taken by reference, so whatever one run writes is what the next one reads. The
// tests rely on this: they ask for every explanation first and then make the real run on the same
// board.
Outcome run(MemoryFileOps& files, const std::vector<std::string>& arguments) {
  // The data stream has to be there for --json, whose object the tests read back from the
  // outcome's data and not from its screen.
  return run_in_memory(files, arguments, MemoryWorld{.now = kNow, .data = true});
}

// The day of the month in local time, which depends on the time zone of the machine. Expected
// texts and lottery files are therefore built from this function and hold no fixed day.
int today() {
  const auto seconds = static_cast<std::time_t>(kNow);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local.tm_mday;
}

// Users on and off the ladder (the lottery's 99 among them), with counts of every kind: none,
// few, many, and past 32767, which reads as negative; and random flags in sets A and B.
std::string many_users() {
  // The fixed seed gives the same users on every call. The standard fixes the output of mt19937,
  // and the plain remainders used here avoid the distributions, whose results may differ between
  // libraries.
  std::mt19937 random(1990);
  // Five rungs of the longer ladder, the lottery's level, one level below the bottom rung, and
  // 65535, the largest a 16-bit level can hold.
  const std::uint16_t levels[] = {10, 20, 30, 40, 50, 99, 5, 65535};
  // One draw in six gives 0, one gives an overflowed count, and the other four give 0 to 79, so
  // that zero on either side of a ratio turns up often among the users.
  const auto count = [&]() -> std::int16_t {
    switch (random() % 6) {
      case 0:
        return 0;
      case 1:
        // The cast wraps modulo 65536: 40000 becomes -25536 and 40999 becomes -24537.
        return static_cast<std::int16_t>(40000 + random() % 1000);
      default:
        return static_cast<std::int16_t>(random() % 80);
    }
  };
  std::vector<UserSpec> users;
  for (std::size_t i = 0; i < kUsers; ++i) {
    UserSpec user{.name = "Caller " + std::to_string(i), .level = levels[random() % 8]};
    user.uploads = count();
    user.downloads = count();
    user.msgs = count();
    user.calls = count();
    user.upload_kb = count();
    user.download_kb = count();
    // Each cast keeps the low eight bits of a draw. A braced list is evaluated from left to right,
    // so set A always takes the earlier draw and the file stays the same from build to build.
    user.flags = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()), 0, 0};
    users.push_back(user);
  }
  return make_users_file(users);
}

// One board with the mass edit to try on it. The same edit words go to the explanation and to the
// run, since a prediction holds only for the command line it was asked with.
struct BoardCase {
  const char* name;
  std::string config;
  std::vector<std::string> edit;
  bool draw_due;
};

// Rules whose bonus leads between two rungs (the configuration warning), past the top (the
// clamp) and below the bottom (a negative bonus).
const std::vector<std::string> kRules = {"6 25", "3 10", "1.5 5", "0.2 -30"};

// With the ladder 10 to 50, the rules reach every odd landing place: 10 + 25 = 35 lies between
// rungs, 50 + 10 = 60 is past the top, and 10 - 30 = -20 is below the bottom. The order matters to
// the log test, which takes the front entry: it is the one with AUTOLOG ON, and no draw is due on
// it.
std::vector<BoardCase> board_cases() {
  return {
      {"file counts, a level edit, no draw due",
       ConfigText{.mode = "AUTOLOG ON",
                  .lottery = "LOTTERY 3 99",
                  .top = "TOP TOPG.BBS TOPA.BBS",
                  .levels = "10 20 30 40 50",
                  .ratios = "0.25 0.5 1 2 4",
                  .rules = kRules}
           .text(),
       {"IF", "L30", "SL=40"},
       false},
      {"kilobytes, a flag edit, a default level off the ladder, a draw due",
       ConfigText{.lottery = "LOTTERY 10 99",
                  .default_level = "15",
                  .levels = "10 20 30 40 50",
                  .ratios = "0.25 0.5 1 2 4",
                  .ratio_type = "RATIO K",
                  .rules = kRules}
           .text(),
       {"if", "b2=0", "b2=1"},
       true},
      {"NOAUTO, a level edit", ConfigText{.mode = "NOAUTO"}.text(), {"IF", "=99", "SL=10"}, true},
  };
}

MemoryFileOps board(const BoardCase& c) {
  MemoryFileOps files;
  files.files["QUORVINT.CFG"] = c.config;
  files.files["USERS.BBS"] = many_users();
  // A draw is due when the stored day differs from today. The remainder plus one always differs
  // and stays within 1 to 28: day 5 gives 6, day 28 gives 1 and day 31 gives 4.
  files.files["QUORVINT.BBS"] = lottery_state_file(c.draw_due ? today() % 28 + 1 : today());
  return files;
}

// The options come before the words of the mass edit, and the words keep their order, because IF,
// the condition and the action are read by position.
std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& words) {
  options.insert(options.end(), words.begin(), words.end());
  return options;
}

// The record is counted from 0 here. Its four flag bytes start at offset 120, one for each set,
// and go through flag_names so that they compare directly with the text in next_flags.
std::string flags_of(const std::string& users, std::size_t record) {
  FlagSets flags{};
  for (std::size_t set = 0; set < 4; ++set)
    flags[set] = static_cast<std::uint8_t>(users[record * kBoardRecord + 120 + set]);
  return flag_names(flags);
}

TEST(ExplainTest, PredictsTheLevelAndFlagsTheNextRunGivesEveryRecord) {
  for (const BoardCase& c : board_cases()) {
    SCOPED_TRACE(c.name);
    MemoryFileOps files = board(c);
    // Kept to show, once all the explanations are done, that the run starts from the very bytes
    // the predictions were made from.
    const std::string before = files.files.at("USERS.BBS");

    std::vector<Json> predicted;
    int changing_calls = 0;
    // The hook sees each file call by its kind. It counts those that would change a file or take a
    // lock, and returns 0 so that the call goes on without a fault.
    files.fault = [&](FileCall call, const std::string&) {
      changing_calls += call == FileCall::write_at || call == FileCall::lock ||
                        call == FileCall::rename || call == FileCall::remove ||
                        call == FileCall::open_anonymous;
      return 0;
    };
    // All records are explained before the run, because the run rewrites levels and flags, and an
    // explanation asked for afterwards would start from the new values.
    for (std::size_t i = 0; i < kUsers; ++i) {
      const Outcome explained =
          run(files, with({"--explain=#" + std::to_string(i + 1), "--json"}, c.edit));
      ASSERT_EQ(explained.status, 0) << explained.diagnostics;
      predicted.push_back(Json::parse(explained.data));
      // The option counts records from 1 and the JSON from 0, so asking for #1 must answer with
      // record 0.
      ASSERT_EQ(predicted.back()["record"], i);
    }
    // The run that follows may write and lock as it needs to, so its calls are not counted.
    files.fault = nullptr;
    EXPECT_EQ(changing_calls, 0);
    ASSERT_EQ(files.files.at("USERS.BBS"), before);

    // The report is asked for because it names the winners of the draw, which the users file alone
    // does not tell apart from users who already had level 99.
    const Outcome ran = run(files, with({"--report=r.json"}, c.edit));
    ASSERT_EQ(ran.status, 0) << ran.screen << ran.diagnostics;
    const std::string after = files.files.at("USERS.BBS");
    std::set<std::size_t> winners;
    const Json report = Json::parse(files.files.at("r.json"));
    for (const Json& winner : report["winners"])
      winners.insert(winner["record"].get<std::size_t>());
    // Winners must appear exactly when a draw is due and the mode is not NOAUTO. This holds the
    // second board to a real draw, and the third to none although its stored day makes one due.
    EXPECT_EQ(!winners.empty(), c.draw_due && c.config.find("NOAUTO") == std::string::npos);

    std::size_t moved = 0;
    for (std::size_t i = 0; i < kUsers; ++i) {
      SCOPED_TRACE(i);
      const Json& p = predicted[i];
      // A winner's level is chance, so the explanation can only be held to having said that the
      // record may be drawn. Without this skip the comparison below would fail for the drawn
      // users.
      if (winners.count(i) != 0) {
        EXPECT_TRUE(p["lottery"]["may_be_drawn"]) << p;
        continue;
      }
      // An ASSERT stops the test at the first wrong record, where an EXPECT could print thousands
      // of failures with one cause.
      ASSERT_EQ(p["next_level"], record_level(after, i)) << p;
      ASSERT_EQ(p["next_flags"], flags_of(after, i)) << p;
      moved += p["next_level"] != p["level"];
    }
    // Keeps the test from passing on a board where nothing happens. Each of the eight levels is
    // held by about 375 of the 3000 users, so even an edit that moves a single level clears the
    // bound of 300.
    EXPECT_GT(moved, kUsers / 10);
  }
}

// The reasons are the log's: the explanation of each record gives what its line in the log
// that the run writes says after the level.
TEST(ExplainTest, TheReasonsAreThoseOfTheLog) {
  // With no draw due, no reason depends on chance, and all 200 records can be compared without
  // leaving out winners.
  const BoardCase c = board_cases().front();
  MemoryFileOps files = board(c);
  std::vector<std::string> reasons;
  // The reasons are collected before the run changes the users. Starting at the first record lets
  // the log be read line by line from its beginning, in step with them.
  for (std::size_t i = 0; i < 200; ++i) {
    const Json p = Json::parse(
        run(files, with({"--explain=#" + std::to_string(i + 1), "--json"}, c.edit)).data);
    // The marks are joined by single spaces, as the log writes them: [UL:DL=1:40] [MSG:CALL not
    // used].
    std::string text;
    for (const Json& mark : p["reasons"])
      text += (text.empty() ? "" : " ") + mark.get<std::string>();
    reasons.push_back(text);
  }
  ASSERT_EQ(run(files, c.edit).status, 0);
  const std::string log = files.files.at("quorvint.log");
  std::size_t at = 0;
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    const std::size_t end = log.find("\r\n", at);
    const std::string line = log.substr(at, end - at);
    // The four spaces in front tie the match to the start of the reasons. If the explanation gave
    // only the last mark, the line would fail, since one space stands before that mark in the log.
    EXPECT_TRUE(line.ends_with("    " + reasons[i])) << line << " | " << reasons[i];
    at = end + 2;
  }
}

// ---- What the explanation says ----------------------------------------------------------

// The worked example's ladder (10 20 30 40 below 0.25 0.5 1 2, default level 20) with the
// rules "2 10" and "1 5", the lottery level 99, and a draw made today already.
MemoryFileOps small_board(const std::string& ratio_type = "RATIO TIMES", int last_draw = today()) {
  MemoryFileOps files;
  files.files["QUORVINT.CFG"] = ConfigText{
      .lottery = "LOTTERY 2 99",
      .ratio_type = ratio_type,
      .rules = {"2 10", "1 5"}}.text();
  // Record 1 is the one the lottery passes over. Records 2 and 5 share a name but for its case,
  // record 4 has messages without calls, and record 6 has a message ratio of 3 / 3 = 1, exactly
  // the bound of the second rule.
  files.files["USERS.BBS"] = make_users_file({
      {.name = "Sysop", .level = 255},
      {.name = "Ann Archer", .level = 20, .uploads = 5, .downloads = 10, .msgs = 30, .calls = 10},
      {.name = "Bob Baker", .level = 99, .uploads = 1, .downloads = 10},
      {.name = "Cy Cole", .level = 30, .msgs = 3, .calls = 0, .flags = {0x01, 0, 0, 0}},
      {.name = "ann archer", .level = 10, .uploads = 30, .downloads = 10, .msgs = 15, .calls = 10},
      {.name = "Dee Dunn",
       .level = 20,
       .uploads = 0,
       .downloads = 3,
       .msgs = 3,
       .calls = 3,
       .upload_kb = 0,
       .download_kb = 300},
  });
  files.files["QUORVINT.BBS"] = lottery_state_file(last_draw);
  return files;
}

std::string day_text(int day) {
  return std::to_string(day);
}

TEST(ExplainTest, SaysWhatEachStepOfThePassDidInTheOrderItDidIt) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string ratio_type = "RATIO TIMES";
    bool draw_due = false;
    std::string expected;
  };
  const std::string no_draw =
      "  lottery: no draw today (the last was on day " + day_text(today()) + ")";
  // Both comparisons are strict. A ratio of 0.5 is not below the limit 0.5, so Ann Archer gets the
  // rung with limit 1, level 30; a message ratio of 1 is not above the bound 1 and earns nothing.
  // The first rule that fits wins: her 30 / 10 = 3 exceeds both bounds but brings only +10, giving
  // 40.
  const Case cases[] = {
      {"a name in any case, each user of it; the ladder, a bonus, the clamp",
       {"--explain=ANN ARCHER"},
       "RATIO TIMES",
       false,
       "record 2 (Ann Archer): level 20, flags 00 00 00 00\n"
       "  counts: 5 uploads, 10 downloads, 0 KB up, 0 KB down, 30 messages, 10 calls\n" +
           no_draw +
           "\n"
           "  mass edit: none given\n"
           "  ladder: level 20 is on it (10 20 30 40)\n"
           "  ratio: 5 uploads / 10 downloads = 0.5 (RATIO TIMES)\n"
           "  rung: 3 of 4, level 30: the first whose limit, 1, lies above the ratio\n"
           "  message bonus: +10: 30 messages / 10 calls = 3, above 2, the bound of rule 1\n"
           "  a run now: level 20 -> 40 (auto-adjust), flags 00 00 00 00 as they are\n"
           "  log reasons: [UL:DL=5:10] [MSG:CALL=30:10]\n"
           "\n"
           "record 5 (ann archer): level 10, flags 00 00 00 00\n"
           "  counts: 30 uploads, 10 downloads, 0 KB up, 0 KB down, 15 messages, 10 calls\n" +
           no_draw +
           "\n"
           "  mass edit: none given\n"
           "  ladder: level 10 is on it (10 20 30 40)\n"
           "  ratio: 30 uploads / 10 downloads = 3 (RATIO TIMES)\n"
           "  rung: 4 of 4, level 40: no limit lies above the ratio, so the last rung\n"
           "  message bonus: +5: 15 messages / 10 calls = 1.5, above 1, the bound of rule 2\n"
           "  clamp: 45 is above the highest level 40: 40\n"
           "  a run now: level 10 -> 40 (auto-adjust), flags 00 00 00 00 as they are\n"
           "  log reasons: [UL:DL=30:10] [MSG:CALL=15:10]\n"},
      {"the lottery's level kept off the ladder; a mass edit that does not match",
       {"--explain=#3", "IF", "A1=1", "SL=10"},
       "RATIO TIMES",
       false,
       "record 3 (Bob Baker): level 99, flags 00 00 00 00\n"
       "  counts: 1 upload, 10 downloads, 0 KB up, 0 KB down, 0 messages, 0 calls\n" +
           no_draw +
           "; the user keeps the lottery level 99\n"
           "  mass edit IF A1=1 SL=10: does not match: flag A1 is clear\n"
           "  ladder: level 99 is not on it (10 20 30 40), so the auto-adjust leaves it\n"
           "  a run now: level 99 as it is, flags 00 00 00 00 as they are\n"
           "  log reasons: [security level didn't qualify]\n"},
      {"a draw due: the lottery's level goes back to the default level",
       {"--explain=#3"},
       "RATIO TIMES",
       true,
       "record 3 (Bob Baker): level 99, flags 00 00 00 00\n"
       "  counts: 1 upload, 10 downloads, 0 KB up, 0 KB down, 0 messages, 0 calls\n"
       "  lottery: a draw is due today (the last was on day " +
           day_text(today() % 28 + 1) +
           "); level 99 goes back to the default level 20; 2 of records 2 to 6 win level 99 at "
           "random: shown here not drawn\n"
           "  mass edit: none given\n"
           "  ladder: level 20 is on it (10 20 30 40)\n"
           "  ratio: 1 upload / 10 downloads = 0.1 (RATIO TIMES)\n"
           "  rung: 1 of 4, level 10: the first whose limit, 0.25, lies above the ratio\n"
           "  message bonus: none: no messages\n"
           "  a run now: level 99 -> 20 (lottery) -> 10 (auto-adjust), flags 00 00 00 00 as they "
           "are\n"
           "  log reasons: [UL:DL=1:10] [MSG:CALL not used]\n"},
      {"a mass edit that matches and sets a flag; no transfers; messages without calls",
       {"--explain=#4", "if", "a1=1", "c3=1"},
       "RATIO TIMES",
       false,
       "record 4 (Cy Cole): level 30, flags 01 00 00 00\n"
       "  counts: 0 uploads, 0 downloads, 0 KB up, 0 KB down, 3 messages, 0 calls\n" +
           no_draw +
           "\n"
           "  mass edit IF A1=1 C3=1: matches, flag A1 is set: flag C3 is set\n"
           "  ladder: level 30 is on it (10 20 30 40)\n"
           "  ratio: no uploads and no downloads: the default level 20\n"
           "  message bonus: none: no calls\n"
           "  a run now: level 30 -> 20 (auto-adjust), flags 01 00 00 00 -> 01 00 04 00 (mass "
           "edit)\n"
           "  log reasons: [no uploads/downloads] [MSG:CALL not used]\n"},
      {"kilobytes, a count of 0 taken as 0.001; a message ratio equal to a bound",
       {"--explain=#6"},
       "RATIO K",
       true,
       "record 6 (Dee Dunn): level 20, flags 00 00 00 00\n"
       "  counts: 0 uploads, 3 downloads, 0 KB up, 300 KB down, 3 messages, 3 calls\n"
       "  lottery: a draw is due today (the last was on day " +
           day_text(today() % 28 + 1) +
           "); 2 of records 2 to 6 win level 99 at random: shown here not drawn\n"
           "  mass edit: none given\n"
           "  ladder: level 20 is on it (10 20 30 40)\n"
           "  ratio: 0 KB (taken as 0.001) up / 300 KB down = 3.3333333333333333e-06 (RATIO K)\n"
           "  rung: 1 of 4, level 10: the first whose limit, 0.25, lies above the ratio\n"
           "  message bonus: none: 3 messages / 3 calls = 1, above none of the bounds 2 1\n"
           "  a run now: level 20 -> 10 (auto-adjust), flags 00 00 00 00 as they are\n"
           "  log reasons: [UK:DK=0:300] [MSG:CALL not used]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh board, so its ratio type and last draw day cannot carry over to the
    // next.
    MemoryFileOps files = small_board(c.ratio_type, c.draw_due ? today() % 28 + 1 : today());
    const Outcome outcome = run(files, c.arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.diagnostics;
    // The whole screen is compared, which also fixes the order of the steps and the blank line
    // between two users of one name.
    EXPECT_EQ(outcome.screen, c.expected);
    EXPECT_EQ(outcome.diagnostics, "");
  }
}

// Nothing is created either: a board without QUORVINT.BBS is explained as a run would find it,
// with a draw due, and still has none.
TEST(ExplainTest, CreatesNoFileAndSaysWhereItFindsNobody) {
  MemoryFileOps files = small_board();
  // Without the file there is no last draw day, so a draw counts as due and the lottery's line
  // says that none was made yet.
  files.files.erase("QUORVINT.BBS");
  const Outcome first = run(files, {"--explain=#1"});
  EXPECT_EQ(first.status, 0);
  EXPECT_NE(first.screen.find("  lottery: a draw is due today (none was made yet); record 1 is "
                              "never drawn\n"),
            std::string::npos)
      << first.screen;
  EXPECT_FALSE(files.files.get("QUORVINT.BBS"));

  struct Case {
    std::vector<std::string> arguments;
    std::string diagnostics;
  };
  // The ways to end with status 1: a record one past the six, a name nobody has, a number below
  // the first record, and a mass edit without its action, which is refused even though record 1
  // exists.
  const Case cases[] = {
      {{"--explain=#7"}, "quorvint: USERS.BBS holds 6 records: there is no record 7\n"},
      {{"--explain=Nobody"}, "quorvint: No user is named \"Nobody\" in USERS.BBS\n"},
      {{"--explain=#0"},
       "quorvint: --explain=WHO names a user: #12 for the 12th record, counted from 1, or a "
       "name\n"},
      {{"--explain=#1", "IF", "L5"},
       "quorvint: the command line is not a mass edit (IF, a condition and an action); quorvint "
       "--help shows the forms\n"
       "quorvint: Bad command line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const Outcome outcome = run(files, c.arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.diagnostics, c.diagnostics);
  }
}

}  // namespace
}  // namespace qv::testing
