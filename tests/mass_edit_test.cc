// The mass user edit run for real: the command line's grammar, what a rule does to the users
// file, and how the edit meets the lottery, the auto-adjust and the other ends of a run.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

const std::string kUsage =
    " \xFE ERROR: Bad command line\n\n\n"
    " \xFE Format \xFE For Auto-Update only:\n\n"
    "                QUORVINT\n\n\n"
    "          \xFE For Mass-User-Edit:\n\n"
    "                QUORVINT IF <L|G|=|flag=><value> <SL=|flag=><value>\n\n\n";

// Levels 10 20 30 40 with limits 0.25 0.5 1 2, default level 20, ratios in files.
std::string config(const std::string& mode, const std::string& lottery = "LOTTERY OFF",
                   const std::string& top = "TOP OFF") {
  return ConfigText{.mode = mode, .lottery = lottery, .top = top}.text();
}

std::string processed(const std::string& lines) {
  return kBanner + kProcessing + lines + kFinished;
}

// Runs quorvint in a directory holding the users file, the configuration and a state file.
struct Board {
  TempDir dir;

  Board(const std::string& users, const std::string& cfg) {
    dir.write("USERS.BBS", users);
    dir.write("QUORVINT.CFG", cfg);
    dir.write("QUORVINT.BBS", lottery_state_file(0));
  }

  RunResult run(const std::vector<std::string>& arguments, const RunOptions& options = {}) const {
    return run_program(quorvint_binary(), dir.path(), arguments, options);
  }
  std::string users() const { return dir.read("USERS.BBS").value_or("<missing>"); }
};

TEST(MassEditEndToEndTest, EveryDepartureFromTheGrammarPrintsTheUsageAndChangesNothing) {
  const std::vector<std::vector<std::string>> bad_command_lines = {
      {"IF"},
      {"if"},
      {"L10"},
      {"IF", "L10"},
      {"IF", "L10", "SL=5", "SL=6"},
      {"IF", "L10", "SL=5", ""},
      {"IFF", "L10", "SL=5"},
      {"WHEN", "L10", "SL=5"},
      {"", "L10", "SL=5"},
      // Conditions.
      {"IF", "", "SL=5"},
      {"IF", "X10", "SL=5"},
      {"IF", "E1=1", "SL=5"},
      {"IF", "A0=1", "SL=5"},
      {"IF", "A9=1", "SL=5"},
      {"IF", "A1=2", "SL=5"},
      {"IF", "a1=2", "sl=5"},
      {"IF", "A11", "SL=5"},
      {"IF", "A1", "SL=5"},
      {"IF", "A", "SL=5"},
      // Actions.
      {"IF", "L10", ""},
      {"IF", "L10", "S"},
      {"IF", "L10", "SL"},
      {"IF", "L10", "SL5"},
      {"IF", "L10", "sl5"},
      {"IF", "L10", "XL=5"},
      {"IF", "L10", "E1=1"},
      {"IF", "L10", "A0=1"},
      {"IF", "L10", "A9=1"},
      {"IF", "L10", "A1=2"},
      {"IF", "L10", "A11"},
      {"IF", "L10", "A1"},
      {"IF", "L10", "A"},
  };
  // With a log configured and records the auto-adjust would change, an accepted command line
  // would leave traces.
  const std::string users = make_users_file(
      {{.name = "Ann", .level = 20, .uploads = 30, .downloads = 1}, {.name = "Bob", .level = 5}});
  for (const std::vector<std::string>& arguments : bad_command_lines) {
    std::string shown;
    for (const std::string& a : arguments)
      shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const Board board(users, config("AUTOLOG ON"));
    const RunResult run = board.run(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, kBanner + kUsage);
    EXPECT_EQ(board.users(), users);
    EXPECT_FALSE(board.dir.exists("quorvint.log"));
  }
}

// A mistyped edit leaves the board as it was: only a state file that was missing is made.
TEST(MassEditEndToEndTest, UsageLeavesTheNewStateFileAndTheOldBulletinsBehind) {
  TempDir dir;
  const std::string users = make_users_file({{.name = "Ann", .level = 20, .uploads = 9}});
  dir.write("USERS.BBS", users);
  dir.write("QUORVINT.CFG", config("AUTOLOG ON", "LOTTERY 2 100", "TOP graphics.txt ascii.txt"));
  dir.write("graphics.txt", "old bulletin");
  const RunResult run = run_program(quorvint_binary(), dir.path(), {"IF", "L10"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, kBanner + " \xFE QUORVINT.BBS not found, creating...\n" + kUsage);
  EXPECT_EQ(dir.read("QUORVINT.BBS"), lottery_state_file(0));
  EXPECT_EQ(dir.read("graphics.txt"), "old bulletin");
  EXPECT_FALSE(dir.exists("ascii.txt"));
  EXPECT_EQ(dir.read("USERS.BBS"), users);
  EXPECT_FALSE(dir.exists("quorvint.log"));
  EXPECT_FALSE(dir.exists("QUORVINT.JNL"));
}

TEST(MassEditEndToEndTest, ConfigurationErrorComesBeforeABadCommandLine) {
  const std::string users = make_users_file({{.name = "Ann", .level = 20}});
  const Board board(users, config("AUTOLOG MAYBE"));
  const RunResult run = board.run({"IF"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, kBanner +
                            " \xFE ERROR: either AUTOLOG or NOAUTO must be specified in "
                            "QUORVINT.CFG\n"
                            "          Please refer to QUORVINT.DOC.\n\n");
  EXPECT_EQ(board.users(), users);
}

TEST(MassEditEndToEndTest, BadCommandLineComesBeforeNothingToDo) {
  const std::string users = make_users_file({{.name = "Ann", .level = 20}});
  const Board board(users, config("NOAUTO"));
  const RunResult run = board.run({"IF", "L10"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, kBanner + kUsage);
  EXPECT_EQ(board.users(), users);
}

struct EditCase {
  std::vector<std::string> arguments;
  std::array<std::uint16_t, 3> levels;
  std::array<std::array<std::uint8_t, 4>, 3> flags;
  int matches;
};

// Under NOAUTO only the edit changes records, so the users file shows exactly what it did.
TEST(MassEditEndToEndTest, EveryFormOfTheRuleEditsTheMatchingRecords) {
  const std::vector<UserSpec> rows = {
      {.name = "Ann", .level = 10, .flags = {0x01, 0, 0, 0}},
      {.name = "Bob", .level = 20, .flags = {0, 0x80, 0, 0}},
      {.name = "Cy", .level = 65535, .flags = {0, 0, 0x04, 0xFF}},
  };
  using F = std::array<std::uint8_t, 4>;
  const F ann{0x01, 0, 0, 0}, bob{0, 0x80, 0, 0}, cy{0, 0, 0x04, 0xFF};
  const std::vector<EditCase> cases = {
      {{"IF", "L20", "SL=5"}, {5, 20, 5}, {ann, bob, cy}, 2},
      {{"if", "=20", "sl=7"}, {10, 7, 65535}, {ann, bob, cy}, 1},
      {{"IF", "G10", "SL=-1"}, {10, 65535, 65535}, {ann, bob, cy}, 1},
      {{"IF", "G-2", "SL=-1"}, {65535, 65535, 65535}, {ann, bob, cy}, 3},
      {{"IF", "L", "SL="}, {10, 20, 0}, {ann, bob, cy}, 1},
      {{"IF", "A1=1", "B8=1"}, {10, 20, 65535}, {F{0x01, 0x80, 0, 0}, bob, cy}, 1},
      {{"IF", "A1=0", "A1=1"},
       {10, 20, 65535},
       {ann, F{0x01, 0x80, 0, 0}, F{0x01, 0, 0x04, 0xFF}},
       2},
      {{"if", "b8=1", "b8=0"}, {10, 20, 65535}, {ann, F{0, 0, 0, 0}, cy}, 1},
      {{"IF", "D8=0", "C3=1"}, {10, 20, 65535}, {F{0x01, 0, 0x04, 0}, F{0, 0x80, 0x04, 0}, cy}, 2},
      {{"IF", "C3=1", "SL=65537"}, {10, 20, 1}, {ann, bob, cy}, 1},
      {{"IF", "D1=1", "SL=4294967297"}, {10, 20, 1}, {ann, bob, cy}, 1},
      {{"IF", "=10", "SL=-1"}, {65535, 20, 65535}, {ann, bob, cy}, 1},
      {{"IF", "=-1", "SL=32768"}, {10, 20, 32768}, {ann, bob, cy}, 1},
      {{"IF", "G65535", "A2=1"}, {10, 20, 65535}, {F{0x03, 0, 0, 0}, F{0x02, 0x80, 0, 0}, cy}, 2},
      // Matches whose action changes nothing are still counted.
      {{"IF", "A1=1", "A1=1"}, {10, 20, 65535}, {ann, bob, cy}, 1},
      {{"IF", "=20", "SL=20"}, {10, 20, 65535}, {ann, bob, cy}, 1},
      {{"IF", "B1=", "D8="}, {10, 20, 65535}, {ann, bob, F{0, 0, 0x04, 0x7F}}, 3},
      {{"IF", "G100", "SL=1"}, {10, 20, 65535}, {ann, bob, cy}, 0},
  };
  const std::string users = make_users_file(rows);
  for (const EditCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments)
      shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const Board board(users, config("NOAUTO"));
    const RunResult run = board.run(c.arguments);
    EXPECT_EQ(run.status, 0);
    const std::string count = std::to_string(c.matches);
    EXPECT_EQ(run.output, processed(" \xFE done mass user edit, " + count +
                                    " records changed.\n"
                                    " \xFE " +
                                    count + " out of 3 records altered\n"));
    std::string expected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      expected += with_flags(with_level(make_record(rows[i]), c.levels[i]), c.flags[i]);
    }
    EXPECT_EQ(board.users(), expected);
  }
}

TEST(MassEditEndToEndTest, NoautoEditWritesNeitherLogNorBulletinsNorDrawsTheLottery) {
  const std::vector<UserSpec> rows = {{.name = "Ann", .level = 10, .uploads = 30},
                                      {.name = "Bob", .level = 100}};
  const std::string users = make_users_file(rows);
  // The lines after NOAUTO are never read, however they would configure the run.
  const Board board(users, config("NOAUTO", "LOTTERY 2 100", "TOP graphics.txt ascii.txt"));
  const RunResult run = board.run({"IF", "L50", "SL=30"}, at_time("2026-12-23 10:00:00"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, processed(" \xFE done mass user edit, 1 records changed.\n"
                                  " \xFE 1 out of 2 records altered\n"));
  EXPECT_EQ(board.users(), with_level(make_record(rows[0]), 30) + make_record(rows[1]));
  EXPECT_FALSE(board.dir.exists("quorvint.log"));
  EXPECT_FALSE(board.dir.exists("graphics.txt"));
  EXPECT_FALSE(board.dir.exists("ascii.txt"));
  EXPECT_EQ(board.dir.read("QUORVINT.BBS"), lottery_state_file(0));
}

TEST(MassEditEndToEndTest, WithoutArgumentsNoMassEditLineIsPrinted) {
  const std::vector<UserSpec> rows = {{.name = "Ann", .level = 20, .uploads = 30, .downloads = 10}};
  const Board board(make_users_file(rows), config("AUTOLOG OFF"));
  const RunResult run = board.run({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, processed(" \xFE done auto-adjusting security levels, 1 records changed.\n"
                                  " \xFE 1 out of 1 records altered\n"));
  EXPECT_EQ(board.users(), with_level(make_record(rows[0]), 40));
}

struct AdjustAgainCase {
  std::string action;
  std::uint16_t ann_level;  // ratio 3: the top of the ladder
  std::uint16_t bob_level;  // ratio 0.1: the bottom
  int auto_adjust_changes;
};

// The auto-adjust sees the level the edit set: a ladder level is recomputed, any other level
// is left alone. Either way the edit's own change is no auto-adjust change.
TEST(MassEditEndToEndTest, LevelSetByTheEditIsAdjustedAgainWhenOnTheLadder) {
  const std::vector<UserSpec> rows = {
      {.name = "Ann", .level = 50, .uploads = 30, .downloads = 10},
      {.name = "Bob", .level = 50, .uploads = 1, .downloads = 10},
      {.name = "Cy", .level = 40, .uploads = 30, .downloads = 10},
  };
  const std::vector<AdjustAgainCase> cases = {
      {"SL=20", 40, 10, 2},
      {"SL=40", 40, 10, 1},
      {"SL=45", 45, 45, 0},
  };
  for (const AdjustAgainCase& c : cases) {
    SCOPED_TRACE(c.action);
    const Board board(make_users_file(rows), config("AUTOLOG OFF"));
    const RunResult run = board.run({"IF", "=50", c.action});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, processed(" \xFE done auto-adjusting security levels, " +
                                    std::to_string(c.auto_adjust_changes) +
                                    " records changed.\n"
                                    " \xFE done mass user edit, 2 records changed.\n"
                                    " \xFE 2 out of 3 records altered\n"));
    EXPECT_EQ(board.users(), with_level(make_record(rows[0]), c.ann_level) +
                                 with_level(make_record(rows[1]), c.bob_level) +
                                 make_record(rows[2]));
  }
}

// Ann holds the lottery level without winning (record 0 never wins) and goes back to the
// default level; Bob wins. The edit tests the levels the lottery left: Bob matches, Ann,
// touched by the lottery, does not and is not counted as a match.
TEST(MassEditEndToEndTest, EditSeesTheLevelAfterTheLottery) {
  const std::vector<UserSpec> rows = {
      {.name = "Ann", .level = 100},
      {.name = "Bob", .level = 20},
      {.name = "Cy", .level = 50},
  };
  const Board board(make_users_file(rows), config("AUTOLOG OFF", "LOTTERY 10 100"));
  const RunResult run = board.run({"IF", "=100", "SL=77"}, at_time("2026-12-23 10:00:00"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, processed(" \xFE Drawing today's lottery winner(s):\n"
                                  "    Bob\n"
                                  " \xFE done auto-adjusting security levels, 0 records changed.\n"
                                  " \xFE done mass user edit, 1 records changed.\n"
                                  " \xFE 2 out of 3 records altered\n"));
  EXPECT_EQ(board.users(), with_level(make_record(rows[0]), 20) +
                               with_level(make_record(rows[1]), 77) + make_record(rows[2]));
}

// The screen counts matches, as the system does; standard error counts changes. A second run
// of the same edit matches the same users and changes none of them, since the automatic update
// puts each back where the first run left it.
TEST(MassEditEndToEndTest, AnEditThatChangesNothingIsCountedOnTheScreenAndSaidOnStandardError) {
  // Levels 10 and 40 with ratios that keep them there; the edit moves the 10s to 20, and the
  // automatic update moves them back.
  const std::string users = make_users_file({{.name = "Low", .level = 10, .downloads = 10},
                                             {.name = "Also low", .level = 10, .downloads = 10},
                                             {.name = "High", .level = 40, .uploads = 40}});
  Board board(users, config("AUTOLOG OFF"));
  for (int night = 1; night <= 2; ++night) {
    SCOPED_TRACE("run " + std::to_string(night));
    const RunResult run = board.run({"IF", "L20", "SL=20"});
    ASSERT_EQ(run.status, 0) << run.error_output;
    EXPECT_EQ(run.output,
              processed(auto_adjust_summary(2) + " \xFE done mass user edit, 2 records changed.\n" +
                        " \xFE 2 out of 3 records altered\n"));
    EXPECT_EQ(
        run.error_output,
        "quorvint: 0 records changed in the users file, where the screen counts 2 records "
        "altered: 2 records came out of the run with the level and flags they went in with\n");
    EXPECT_EQ(board.users(), users);
  }
}

}  // namespace
}  // namespace qv::testing
