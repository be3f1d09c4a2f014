// The daily lottery run for real under a frozen clock: when a run draws, what the state file
// holds afterwards, and what the reset and the award do to the users file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

// Levels 10 20 30 40, default level 20, lottery level 100 (off the ladder, so the auto-adjust
// leaves winners alone).
std::string config(int winners) {
  return ConfigText{.lottery = "LOTTERY " + std::to_string(winners) + " 100"}.text();
}

// The two summary lines of a run with the auto-adjust on, no mass edit and no level changed
// by the auto-adjust.
std::string summary(int altered, int seen) {
  return auto_adjust_summary(0) + altered_summary(altered, seen);
}

std::string winner_lines(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names)
    lines += "    " + name + "\n";
  return lines;
}

std::string users_file(const std::vector<UserSpec>& rows,
                       const std::vector<std::uint16_t>& levels) {
  std::string file;
  for (std::size_t i = 0; i < rows.size(); ++i)
    file += with_level(make_record(rows[i]), levels[i]);
  return file;
}

class LotteryEndToEndTest : public ::testing::Test {
 protected:
  void set_up_board(const std::vector<UserSpec>& rows, int winners) {
    dir.write("USERS.BBS", make_users_file(rows));
    dir.write("QUORVINT.CFG", config(winners));
  }

  RunResult run_at(const std::string& local_time) const {
    return run_program(quorvint_binary(), dir.path(), {}, at_time(local_time));
  }

  std::string users() const { return dir.read("USERS.BBS").value_or("<missing>"); }
  std::optional<std::string> state() const { return dir.read("QUORVINT.BBS"); }

  TempDir dir;
};

// Six users at the default level, and ten winners a day: records 1 to 5 are drawn every time.
const std::vector<UserSpec> kSixUsers = {
    {.name = "Ann", .level = 20}, {.name = "Bob", .level = 20}, {.name = "Cy", .level = 20},
    {.name = "Dee", .level = 20}, {.name = "Eve", .level = 20}, {.name = "Fay", .level = 20},
};
const std::vector<std::string> kSixWinners = {"Bob", "Cy", "Dee", "Eve", "Fay"};

TEST_F(LotteryEndToEndTest, DrawsOnlyOnTheFirstRunOfANewDayOfTheMonth) {
  set_up_board(kSixUsers, 10);
  const std::string drawn = users_file(kSixUsers, {20, 100, 100, 100, 100, 100});

  // The first run ever creates the state file, then draws and stores the day.
  RunResult run = run_at("2026-12-23 10:00:00");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, kBanner + kStateFileNotice + kProcessing + kDrawingHeading +
                            winner_lines(kSixWinners) + summary(5, 6) + kFinished);
  EXPECT_EQ(state(), lottery_state_file(23));
  EXPECT_EQ(users(), drawn);

  // Later that day, and on the same day of the next month: no draw, no reset, no award.
  for (const char* time : {"2026-12-23 23:59:59", "2027-01-23 00:00:00"}) {
    SCOPED_TRACE(time);
    run = run_at(time);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, kBanner + kProcessing + summary(0, 6) + kFinished);
    EXPECT_EQ(state(), lottery_state_file(23));
    EXPECT_EQ(users(), drawn);
  }

  // The next day draws again: yesterday's winners are reset and, drawn again, win again.
  run = run_at("2027-01-24 00:00:01");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, kBanner + kProcessing + kDrawingHeading + winner_lines(kSixWinners) +
                            summary(5, 6) + kFinished);
  EXPECT_EQ(state(), lottery_state_file(24));
  EXPECT_EQ(users(), drawn);
}

// All of records 1 to 5 are drawn. Ann holds the lottery level but, as the first record, can
// never win: she goes back to the default level. Bob held it too and wins again after his
// reset. Cy and Dee are drawn but are not on the ladder, so they win nothing and nobody takes
// their place.
TEST_F(LotteryEndToEndTest, ResetThenAwardOnlyToDrawnRecordsOnTheLadder) {
  const std::vector<UserSpec> rows = {
      {.name = "Ann", .level = 100},   {.name = "Bob", .level = 100}, {.name = "Cy", .level = 50},
      {.name = "Dee", .level = 65535}, {.name = "Eve", .level = 30},  {.name = "Fay", .level = 10},
  };
  set_up_board(rows, 10);
  dir.write("QUORVINT.BBS", lottery_state_file(22));
  const RunResult run = run_at("2026-12-23 10:00:00");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, kBanner + kProcessing + kDrawingHeading +
                            winner_lines({"Bob", "Eve", "Fay"}) + summary(4, 6) + kFinished);
  EXPECT_EQ(users(), users_file(rows, {20, 100, 50, 65535, 100, 100}));
  // Standard error says why the day has three winners, not ten: Cy's and Dee's draws, in the
  // order the numbers were drawn, which the generator decides.
  std::smatch found;
  const std::regex notes(
      "quorvint: the lottery drew 5 numbers where QUORVINT.CFG asks for 10 winners: the users "
      "file holds 6 records, and its first is never drawn\n"
      "quorvint: lottery draw ([1-5]) of 5 gave no winner: record ([34]) \\((Cy|Dee)\\) is at "
      "level (50|-1), which is not one of the levels\n"
      "quorvint: lottery draw ([1-5]) of 5 gave no winner: record ([34]) \\((Cy|Dee)\\) is at "
      "level (50|-1), which is not one of the levels\n"
      // Bob won back the level the reset took: touched, but not changed.
      "quorvint: 3 records changed in the users file, where the screen counts 4 records "
      "altered[^\n]*\n");
  ASSERT_TRUE(std::regex_match(run.error_output, found, notes)) << run.error_output;
  EXPECT_LT(found[1].str(), found[5].str());
  const std::set<std::string> lines = {found[2].str() + found[3].str() + found[4].str(),
                                       found[6].str() + found[7].str() + found[8].str()};
  EXPECT_EQ(lines, (std::set<std::string>{"3Cy50", "4Dee-1"}));
}

TEST_F(LotteryEndToEndTest, BoardsWithoutADrawableRecordStillReset) {
  struct Case {
    const char* what;
    std::vector<UserSpec> rows;
    int winners;
    std::vector<std::uint16_t> levels_after;
    int altered;
    std::string why;  // standard error
  };
  const std::vector<Case> cases = {
      {"empty",
       {},
       10,
       {},
       0,
       "quorvint: the lottery drew no number where QUORVINT.CFG asks for 10 winners: the users "
       "file is empty\n"},
      {"one record",
       {{.name = "Ann", .level = 100}},
       10,
       {20},
       1,
       "quorvint: the lottery drew no number where QUORVINT.CFG asks for 10 winners: the users "
       "file holds 1 record, and its first is never drawn\n"},
      {"drawn record off the ladder",
       {{.name = "Ann", .level = 20}, {.name = "Bob", .level = 50}},
       1,
       {20, 50},
       0,
       "quorvint: lottery draw 1 of 1 gave no winner: record 2 (Bob) is at level 50, which is "
       "not one of the levels\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir board;
    board.write("USERS.BBS", make_users_file(c.rows));
    board.write("QUORVINT.CFG", config(c.winners));
    board.write("QUORVINT.BBS", lottery_state_file(22));
    const RunResult run =
        run_program(quorvint_binary(), board.path(), {}, at_time("2026-12-23 10:00:00"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, kBanner + kProcessing + kDrawingHeading +
                              summary(c.altered, static_cast<int>(c.rows.size())) + kFinished);
    EXPECT_EQ(board.read("USERS.BBS"), users_file(c.rows, c.levels_after));
    EXPECT_EQ(board.read("QUORVINT.BBS"), lottery_state_file(23));
    EXPECT_EQ(run.error_output, c.why);
  }
}

TEST_F(LotteryEndToEndTest, ShortStateFileIsReadAsFarAsItGoesAndRewrittenWhole) {
  set_up_board(kSixUsers, 10);
  const std::string short_state = "\x34\x12\x05";  // mark 0x1234, day 5 (its high byte missing)
  dir.write("QUORVINT.BBS", short_state);

  RunResult run = run_at("2026-12-05 10:00:00");
  EXPECT_EQ(run.output, kBanner + kProcessing + summary(0, 6) + kFinished);
  EXPECT_EQ(state(), short_state);

  run = run_at("2026-12-23 10:00:00");
  EXPECT_EQ(run.output, kBanner + kProcessing + kDrawingHeading + winner_lines(kSixWinners) +
                            summary(5, 6) + kFinished);
  EXPECT_EQ(state(), std::string("\x34\x12\x17", 3) + std::string(1021, '\0'));
}

TEST_F(LotteryEndToEndTest, SaveKeepsTheReservedBytesAndAnythingAfterTheFirst1024) {
  set_up_board(kSixUsers, 10);
  std::string long_state(1100, '\0');
  for (std::size_t i = 0; i < long_state.size(); ++i)
    long_state[i] = static_cast<char>(0x21 + i % 90);
  long_state[2] = 22;
  long_state[3] = 0;
  dir.write("QUORVINT.BBS", long_state);

  const RunResult run = run_at("2026-12-23 10:00:00");
  EXPECT_EQ(run.output, kBanner + kProcessing + kDrawingHeading + winner_lines(kSixWinners) +
                            summary(5, 6) + kFinished);
  std::string expected = long_state;
  expected[2] = 23;
  EXPECT_EQ(state(), expected);
}

// A state file that cannot be read and written, or cannot be made where it is missing, would
// let every run of the day draw again: the run stops at once and changes nothing.
TEST_F(LotteryEndToEndTest, StateFileThatCannotBeUsedStopsTheRun) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
    std::string screen_after_banner;
  };
  std::vector<Case> cases = {
      {"directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
       " \xFE ERROR: QUORVINT.BBS is not a regular file\n"},
      {"link into a missing directory",
       [](const std::string& path) { ASSERT_EQ(symlink("missing/QUORVINT.BBS", path.c_str()), 0); },
       kStateFileNotice +
           " \xFE ERROR: Unable to create QUORVINT.BBS: No such file or directory\n"},
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
       " \xFE ERROR: QUORVINT.BBS is not a regular file\n"},
  };
  if (geteuid() != 0) {  // the superuser writes to a read-only file all the same
    cases.push_back({"read-only file",
                     [](const std::string& path) {
                       std::FILE* f = std::fopen(path.c_str(), "wb");
                       ASSERT_NE(f, nullptr);
                       const std::string state = lottery_state_file(22);
                       std::fwrite(state.data(), 1, state.size(), f);
                       std::fclose(f);
                       ASSERT_EQ(chmod(path.c_str(), 0444), 0);
                     },
                     " \xFE ERROR: Unable to open QUORVINT.BBS: Permission denied\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir board;
    board.write("USERS.BBS", make_users_file(kSixUsers));
    board.write("QUORVINT.CFG", config(10));
    const std::string state_path = board.file_path("QUORVINT.BBS");
    c.make(state_path);
    struct stat before;
    ASSERT_EQ(lstat(state_path.c_str(), &before), 0);
    const RunResult run =
        run_program(quorvint_binary(), board.path(), {}, at_time("2026-12-23 10:00:00"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, kBanner + c.screen_after_banner);
    EXPECT_EQ(board.read("USERS.BBS"), make_users_file(kSixUsers));
    struct stat after;
    ASSERT_EQ(lstat(state_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_FALSE(board.exists("QUORVINT.JNL"));
  }
}

// On a board of 300 users the ten winners lie anywhere after the first record, and their
// lines come in file order, as the record loop meets them.
TEST_F(LotteryEndToEndTest, WinnersOfALargeBoardAreAnnouncedInFileOrder) {
  std::vector<UserSpec> rows;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "User %03d", i);
    rows.push_back({.name = name, .level = 20});
  }
  set_up_board(rows, 10);
  dir.write("QUORVINT.BBS", lottery_state_file(22));
  const RunResult run = run_at("2026-12-23 10:00:00");
  ASSERT_EQ(run.status, 0);

  const std::string after = users();
  ASSERT_EQ(after.size(), 300u * 158u);
  std::vector<std::string> winners;
  std::vector<std::uint16_t> levels;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    levels.push_back(record_level(after, i));
    if (levels.back() == 100) winners.push_back(rows[i].name);
  }
  EXPECT_EQ(winners.size(), 10u);
  EXPECT_EQ(levels[0], 20);
  EXPECT_EQ(after, users_file(rows, levels));  // nothing but the levels changed
  EXPECT_EQ(run.output, kBanner + kProcessing + kDrawingHeading + winner_lines(winners) +
                            summary(10, 300) + kFinished);
}

}  // namespace
}  // namespace qv::testing
