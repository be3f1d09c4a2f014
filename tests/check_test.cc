// A wrong configuration caught before it runs: quorvint --check shows what each line was taken
// as and which files a run would open, and changes nothing; quorvint --strict stops, changing
// nothing, where a run would only warn; and the command line's options are answered before
// anything is opened or created.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

// Ann uploads, Bob only downloads, Cy has no transfers: a run changes each of them.
const std::string kUsers =
    make_users_file({{.name = "Ann", .level = 10, .uploads = 9, .downloads = 1},
                     {.name = "Bob", .level = 40, .downloads = 9},
                     {.name = "Cy", .level = 30}});

// A run on the 23rd draws (the last draw was on the 22nd), and writes the log and bulletins.
const RunOptions kOnThe23rd = at_time("2026-12-23 04:05:00");

// The configuration's lines, with `replace` standing in for the line that begins like it (or
// for nothing, to leave that line out).
std::string config_with(const std::string& starts, const std::string& replace) {
  const std::vector<std::string> lines = {
      "USERS.BBS",    "AUTOLOG ON",  "LOTTERY 1 99", "TOP TOPG.BBS TOPA.BBS", "20", "10 20 30 40",
      "0.25 0.5 1 2", "RATIO TIMES", "4 20",
  };
  std::string text;
  bool replaced = starts.empty();
  for (const std::string& line : lines) {
    if (!replaced && line.starts_with(starts)) {
      if (!replace.empty()) text += replace + "\n";
      replaced = true;
      continue;
    }
    text += line + "\n";
  }
  return text;
}

// `text` with "<dir>" standing for the path of `dir` as the program finds it.
std::string in_directory(std::string text, const TempDir& dir) {
  const std::string path = std::filesystem::canonical(dir.path()).string();
  for (std::size_t at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>"))
    text.replace(at, 5, path);
  return text;
}

// The files a check shows for this board when the configuration got past its TOP line.
const std::string kAllFiles =
    "users file: <dir>/USERS.BBS\n"
    "records: 3\n"
    "state file: <dir>/QUORVINT.BBS\n"
    "log: <dir>/quorvint.log\n"
    "graphics bulletin: <dir>/TOPG.BBS\n"
    "ascii bulletin: <dir>/TOPA.BBS\n";

struct Mistake {
  const char* what;
  std::string config;
  std::vector<std::string> environment;
  std::string listing;        // --check's standard output
  std::string named;          // what standard error must say of the line
  std::string strict_screen;  // the message --strict stops with
};

void PrintTo(const Mistake& mistake, std::ostream* out) {
  *out << mistake.what;
}

class MistakeTest : public ::testing::TestWithParam<Mistake> {};

TEST_P(MistakeTest, CheckShowsItAndStrictStopsWithTheBoardUnchanged) {
  const Mistake& c = GetParam();
  TempDir dir;
  write_board(dir, busy_board(c.config, kUsers));
  const Board before = board_in(dir);
  RunOptions options = kOnThe23rd;
  options.environment = c.environment;

  const RunResult check = run_program(quorvint_binary(), dir.path(), {"--check"}, options);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.output, in_directory(c.listing, dir));
  EXPECT_NE(check.error_output.find(c.named), std::string::npos) << check.error_output;
  EXPECT_EQ(board_in(dir), before);

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--strict"}, std::vector<std::string>{"--strict", "--dry-run"}}) {
    SCOPED_TRACE(arguments.back());
    const RunResult strict = run_program(quorvint_binary(), dir.path(), arguments, options);
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.output, kBanner + fatal_error_text(c.strict_screen));
    EXPECT_NE(strict.error_output.find(c.named), std::string::npos) << strict.error_output;
    EXPECT_EQ(board_in(dir), before);
  }
}

const std::string kMadeErrors = "--strict made the warnings errors";

INSTANTIATE_TEST_SUITE_P(
    Mistakes, MistakeTest,
    ::testing::Values(
        Mistake{"DecimalComma",
                config_with("0.25", "0,25 0,5 1 2"),
                {},
                "line 1    users file     USERS.BBS\n"
                "line 2    mode           AUTOLOG ON\n"
                "line 3    lottery        LOTTERY 1 99\n"
                "line 4    top            TOP TOPG.BBS TOPA.BBS\n"
                "line 5    default level  20\n"
                "line 6    levels         10 20 30 40\n"
                "line 7    ratios         0,25 0,5 1 2\n"
                "line 8    ratio type     RATIO TIMES\n"
                "line 9    rule           4 20\n" +
                    kAllFiles,
                "QUORVINT.CFG line 7: \"0,25 0,5 1 2\" was taken as the ratio limits (the 7th "
                "directive) and reads as 0 0 1 2",
                kMadeErrors},
        Mistake{"DoubleBlankInTheLadder",
                config_with("10 20", "10  20 30"),
                {},
                "line 1    users file     USERS.BBS\n"
                "line 2    mode           AUTOLOG ON\n"
                "line 3    lottery        LOTTERY 1 99\n"
                "line 4    top            TOP TOPG.BBS TOPA.BBS\n"
                "line 5    default level  20\n"
                "line 6    levels         10  20 30\n"
                "line 7    ratios         0.25 0.5 1 2\n"
                "line 8    ratio type     RATIO TIMES\n"
                "line 9    rule           4 20\n" +
                    kAllFiles,
                "QUORVINT.CFG line 6: \"10  20 30\" was taken as the levels (the 6th directive) "
                "and reads as 10 20 20 30",
                kMadeErrors},
        // The tab joins the levels into one, so the four ratio limits are too many.
        Mistake{"LadderWithTabs",
                config_with("10 20", "10\t20\t30\t40"),
                {},
                "line 1    users file     USERS.BBS\n"
                "line 2    mode           AUTOLOG ON\n"
                "line 3    lottery        LOTTERY 1 99\n"
                "line 4    top            TOP TOPG.BBS TOPA.BBS\n"
                "line 5    default level  20\n"
                "line 6    levels         10\\t20\\t30\\t40\n"
                "line 7    ratios         0.25 0.5 1 2\n" +
                    kAllFiles,
                "QUORVINT.CFG line 6: \"10\\t20\\t30\\t40\" was taken as the levels (the 6th "
                "directive) and reads as 10 (",
                "Unable to parse UL:DL ratios from QUORVINT.CFG"},
        Mistake{"NoDefaultLevelLine",
                config_with("20", ""),
                {},
                "line 1    users file     USERS.BBS\n"
                "line 2    mode           AUTOLOG ON\n"
                "line 3    lottery        LOTTERY 1 99\n"
                "line 4    top            TOP TOPG.BBS TOPA.BBS\n"
                "line 5    default level  10 20 30 40\n"
                "line 6    levels         0.25 0.5 1 2\n"
                "line 7    ratios         RATIO TIMES\n" +
                    kAllFiles,
                "QUORVINT.CFG line 5: \"10 20 30 40\" was taken as the default level (the 5th "
                "directive) and reads as the level 10; the rest of the line, \"20 30 40\", is not "
                "read",
                "Unable to parse UL:DL ratios from QUORVINT.CFG"},
        Mistake{"NoRatioLine",
                config_with("0.25", ""),
                {},
                "line 1    users file     USERS.BBS\n"
                "line 2    mode           AUTOLOG ON\n"
                "line 3    lottery        LOTTERY 1 99\n"
                "line 4    top            TOP TOPG.BBS TOPA.BBS\n"
                "line 5    default level  20\n"
                "line 6    levels         10 20 30 40\n"
                "line 7    ratios         RATIO TIMES\n" +
                    kAllFiles,
                "QUORVINT.CFG line 7: \"RATIO TIMES\" was taken as the ratio limits (the 7th "
                "directive) and holds 2 ratio limits for 4 levels",
                "Unable to parse UL:DL ratios from QUORVINT.CFG"},
        // The comment's last 46 characters are read as a line of their own: the users file's.
        Mistake{"CommentOf300Characters",
                "; " + std::string(298, '=') + "\n" + config_with("", ""),
                {},
                "line 1    users file     " + std::string(46, '=') +
                    "\n"
                    "state file: <dir>/QUORVINT.BBS\n",
                "QUORVINT.CFG line 1 is longer than 254 characters; its rest, from the 255th "
                "character on, is read as the next line\nquorvint: QUORVINT.CFG line 1: \"" +
                    std::string(46, '=') + "\" was taken as the users file (the 1st directive)",
                "Unable to open USERS.BBS file specified in QUORVINT.CFG"},
        Mistake{"ByteOrderMark",
                "\xEF\xBB\xBF" + config_with("", ""),
                {},
                "line 1    users file     \xEF\xBB\xBFUSERS.BBS\n"
                "state file: <dir>/QUORVINT.BBS\n",
                "QUORVINT.CFG line 1: \"\xEF\xBB\xBFUSERS.BBS\" was taken as the users file (the "
                "1st directive) and cannot be opened",
                "Unable to open USERS.BBS file specified in QUORVINT.CFG"},
        Mistake{"DosPathWithoutItsDrive",
                config_with("USERS.BBS", "C:\\BBS\\USERS.BBS"),
                {"QUORVINT_DRIVE_D=/srv/dos/d"},
                "line 1    users file     C:\\BBS\\USERS.BBS\n"
                "state file: <dir>/QUORVINT.BBS\n",
                "QUORVINT.CFG line 1: \"C:\\BBS\\USERS.BBS\" was taken as the users file (the 1st "
                "directive) and cannot be opened: set QUORVINT_DRIVE_C to the directory the "
                "emulator mounts as drive C:",
                "Unable to open USERS.BBS file specified in QUORVINT.CFG"}),
    [](const auto& info) { return std::string(info.param.what); });

// The shipped example, checked: every line as read and every file, and nothing else at all.
TEST(CheckTest, TheExampleIsCleanAndItsCheckTouchesNothing) {
  TempDir dir;
  dir.write("QUORVINT.CFG",
            *read_file(std::string(QV_TEST_DATA_DIR) + "/../../examples/QUORVINT.CFG"));
  dir.write("USERS.BBS", kUsers + std::string(12, 'x'));  // and a piece of a record
  const Board before = board_in(dir);
  const RunResult check = run_program(quorvint_binary(), dir.path(), {"--check"}, kOnThe23rd);
  EXPECT_EQ(check.status, 0) << check.error_output;
  EXPECT_EQ(check.error_output, "");
  EXPECT_EQ(check.output, in_directory("line 11   users file     USERS.BBS\n"
                                       "line 16   mode           AUTOLOG ON\n"
                                       "line 20   lottery        LOTTERY 2 150\n"
                                       "line 24   top            TOP TOPUSERS.ANS TOPUSERS.ASC\n"
                                       "line 28   default level  20\n"
                                       "line 31   levels         10 20 30 40\n"
                                       "line 36   ratios         0.25 0.5 1 2\n"
                                       "line 39   ratio type     RATIO TIMES\n"
                                       "line 43   rule           4 20\n"
                                       "line 44   rule           2 10\n"
                                       "users file: <dir>/USERS.BBS\n"
                                       "records: 3 and a partial record of 12 bytes\n"
                                       "state file: <dir>/QUORVINT.BBS\n"
                                       "log: <dir>/quorvint.log\n"
                                       "graphics bulletin: <dir>/TOPUSERS.ANS\n"
                                       "ascii bulletin: <dir>/TOPUSERS.ASC\n",
                                       dir));
  // Not even the missing QUORVINT.BBS is created.
  EXPECT_EQ(board_in(dir), before);
}

// A check finds what a run would stop at, and goes on to the other files.
TEST(CheckTest, AFileTheRunCouldNotOpenIsAFault) {
  TempDir dir;
  write_board(dir, busy_board(config_with("", ""), kUsers));
  for (const char* name : {"QUORVINT.BBS", "quorvint.log"}) {
    std::filesystem::remove(dir.file_path(name));
    std::filesystem::create_directory(dir.file_path(name));
  }
  const RunResult check = run_program(quorvint_binary(), dir.path(), {"--check"}, kOnThe23rd);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.error_output,
            "quorvint: QUORVINT.BBS is not a regular file\n"
            "quorvint: cannot replace quorvint.log: it is not a regular file: Is a directory\n"
            "quorvint: Unable to create quorvint.log\n");
  EXPECT_TRUE(check.output.ends_with(in_directory(kAllFiles, dir))) << check.output;
}

// Without a warning, --strict is the run itself.
TEST(StrictTest, ACleanRunIsTheRunWithoutIt) {
  Board boards[2];
  RunResult runs[2];
  for (const bool strict : {false, true}) {
    TempDir dir;
    write_board(dir, busy_board(config_with("", ""), kUsers));
    runs[strict] = run_program(
        quorvint_binary(), dir.path(),
        strict ? std::vector<std::string>{"--strict"} : std::vector<std::string>{}, kOnThe23rd);
    boards[strict] = board_in(dir);
  }
  EXPECT_EQ(runs[1].status, 0);
  EXPECT_EQ(runs[1].output, runs[0].output);
  EXPECT_EQ(runs[1].error_output, "");
  EXPECT_EQ(boards[1], boards[0]);
}

// A warning about the board's data stays a warning under --strict; one about a word of the
// mass edit stops it, and standard error counts the warnings that did.
TEST(StrictTest, OnlyMisreadingsStopTheRun) {
  TempDir dir;
  write_board(dir, busy_board(config_with("20", "15"), kUsers));
  const Board before = board_in(dir);
  const RunResult edit =
      run_program(quorvint_binary(), dir.path(), {"--strict", "IF", "L99999", "SL="}, kOnThe23rd);
  EXPECT_EQ(edit.status, 1);
  EXPECT_EQ(edit.output, kBanner + fatal_error_text(kMadeErrors));
  EXPECT_TRUE(edit.error_output.ends_with(
      "quorvint: warning: \"SL=\" holds no number, which reads as 0\n"
      "quorvint: --strict made 2 of the 3 warnings above errors; nothing was changed\n"))
      << edit.error_output;
  EXPECT_EQ(board_in(dir), before);

  // The default level 15 is no ladder level: Cy keeps his level, with a warning, and the run
  // goes on.
  const RunResult run = run_program(quorvint_binary(), dir.path(), {"--strict"}, kOnThe23rd);
  EXPECT_EQ(run.status, 0) << run.error_output;
  EXPECT_TRUE(run.output.ends_with(kFinished));
  EXPECT_NE(board_in(dir), before);
}

// Options are read before anything is opened: in a directory whose configuration is broken and
// that has no QUORVINT.BBS, an unknown option gives the usage text and -h the help, and neither
// creates a file.
TEST(CommandLineFirstTest, OptionsAreAnsweredBeforeAnythingIsOpened) {
  TempDir dir;
  dir.write("QUORVINT.CFG", "NOUSERS.BBS\nAUTOLOG\n");
  const Board before = board_in(dir);
  // The system's own "Bad command line" screen, as a bad mass edit in a good board gets it.
  TempDir good;
  write_board(good, busy_board(config_with("", ""), kUsers));
  const std::string usage_screen = run_program(quorvint_binary(), good.path(), {"IF"}).output;
  ASSERT_TRUE(usage_screen.starts_with(kBanner)) << usage_screen;

  for (const std::string option : {"--bogus", "-x", "--dryrun"}) {
    SCOPED_TRACE(option);
    const RunResult run = run_program(quorvint_binary(), dir.path(), {option, "IF", "L5", "SL=5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, usage_screen);
    EXPECT_EQ(run.error_output, "quorvint: unknown option \"" + option +
                                    "\"; the options are --check, --dry-run, --explain=WHO, "
                                    "--help, --json, --last, --report=FILE, --strict, --undo "
                                    "and --version\n");
    EXPECT_EQ(board_in(dir), before);
  }
  for (const std::string option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    const RunResult run = run_program(quorvint_binary(), dir.path(), {option});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.starts_with("Usage: quorvint ")) << run.output;
    EXPECT_NE(run.output.find("--check"), std::string::npos);
    EXPECT_NE(run.output.find("--strict"), std::string::npos);
    EXPECT_EQ(run.error_output, "");
    EXPECT_EQ(board_in(dir), before);
  }
  // The configuration is still read where the system reads it: a run stops at it.
  const RunResult run = run_program(quorvint_binary(), dir.path(), {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, kBanner + kStateFileNotice +
                            fatal_error_text("Unable to open USERS.BBS file specified in "
                                             "QUORVINT.CFG"));
}

}  // namespace
}  // namespace qv::testing
