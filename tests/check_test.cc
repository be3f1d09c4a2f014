// A wrong configuration caught before it runs: quorvint --check shows what each line was taken
// as and which files a run would open, and changes nothing; quorvint --strict stops, changing
// nothing, where a run would only warn; and the command line's options are answered before
// anything is opened or created.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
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

// The board's configuration: a log, a lottery, the bulletins and a rule.
ConfigText board_config() {
  return {.mode = "AUTOLOG ON",
          .lottery = "LOTTERY 1 99",
          .top = "TOP TOPG.BBS TOPA.BBS",
          .rules = {"4 20"}};
}

// The board's configuration as `change` leaves it.
template <typename Change>
ConfigText board_config(Change change) {
  ConfigText config = board_config();
  change(config);
  return config;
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
// And when it stopped at the users file.
const std::string kStateFileOnly = "state file: <dir>/QUORVINT.BBS\n";

struct Mistake {
  const char* what;
  ConfigText config;
  std::vector<std::string> environment;
  // --check's standard output: check_listing(config, listed_to, left_out), then the files.
  Directive listed_to;
  std::optional<Directive> left_out;
  std::string named;          // what standard error must say of the line
  std::string strict_screen;  // the message --strict stops with
  std::string verdict;        // the check's last line, after "check: "
};

void PrintTo(const Mistake& mistake, std::ostream* out) {
  *out << mistake.what;
}

class MistakeTest : public ::testing::TestWithParam<Mistake> {};

TEST_P(MistakeTest, CheckShowsItAndStrictStopsWithTheBoardUnchanged) {
  const Mistake& c = GetParam();
  TempDir dir;
  write_board(dir, busy_board(c.config.text(), kUsers));
  const Board before = board_in(dir);
  RunOptions options = kOnThe23rd;
  options.environment = c.environment;

  const RunResult check = run_program(quorvint_binary(), dir.path(), {"--check"}, options);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.output,
            in_directory(check_listing(c.config, c.listed_to, c.left_out) +
                             (c.listed_to == Directive::users_file ? kStateFileOnly : kAllFiles) +
                             "check: " + c.verdict + "\n",
                         dir));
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
const std::string kRatiosFault = "Unable to parse UL:DL ratios from QUORVINT.CFG";
const std::string kUsersFault = "Unable to open USERS.BBS file specified in QUORVINT.CFG";

// "QUORVINT.CFG line 7: " for the builder's `line` of `config`.
std::string at_line(const ConfigText& config, Directive line) {
  return "QUORVINT.CFG line " + std::to_string(config.line_of(line)) + ": ";
}

const ConfigText kDecimalComma = board_config([](ConfigText& c) { c.ratios = "0,25 0,5 1 2"; });
const ConfigText kDoubleBlank = board_config([](ConfigText& c) { c.levels = "10  20 30"; });
const ConfigText kTabs = board_config([](ConfigText& c) { c.levels = "10\t20\t30\t40"; });
const ConfigText kNoDefaultLevel = board_config([](ConfigText& c) { c.default_level = ""; });
const ConfigText kNoRatios = board_config([](ConfigText& c) { c.ratios = ""; });
const ConfigText kByteOrderMark =
    board_config([](ConfigText& c) { c.users = "\xEF\xBB\xBFUSERS.BBS"; });
const ConfigText kDosPath = board_config([](ConfigText& c) { c.users = "C:\\BBS\\USERS.BBS"; });

INSTANTIATE_TEST_SUITE_P(
    Mistakes, MistakeTest,
    ::testing::Values(
        Mistake{"DecimalComma",
                kDecimalComma,
                {},
                Directive::rule,
                {},
                at_line(kDecimalComma, Directive::ratios) +
                    "\"0,25 0,5 1 2\" was taken as the ratio limits (the 7th directive) and reads "
                    "as 0 0 1 2",
                kMadeErrors,
                "1 warning"},
        Mistake{"DoubleBlankInTheLadder",
                kDoubleBlank,
                {},
                Directive::rule,
                {},
                at_line(kDoubleBlank, Directive::levels) +
                    "\"10  20 30\" was taken as the levels (the 6th directive) and reads as 10 20 "
                    "20 30",
                kMadeErrors,
                "1 warning"},
        // The tab joins the levels into one, so the four ratio limits are too many.
        Mistake{"LadderWithTabs",
                kTabs,
                {},
                Directive::ratios,
                {},
                at_line(kTabs, Directive::levels) +
                    "\"10\\t20\\t30\\t40\" was taken as the levels (the 6th directive) and reads "
                    "as 10 (",
                kRatiosFault,
                "1 error and 1 warning"},
        Mistake{"NoDefaultLevelLine",
                kNoDefaultLevel,
                {},
                Directive::ratio_type,
                Directive::default_level,
                at_line(kNoDefaultLevel, Directive::levels) +
                    "\"10 20 30 40\" was taken as the default level (the 5th directive) and reads "
                    "as the level 10; the rest of the line, \"20 30 40\", is not read",
                kRatiosFault,
                "1 error and 2 warnings"},
        Mistake{"NoRatioLine",
                kNoRatios,
                {},
                Directive::ratio_type,
                Directive::ratios,
                at_line(kNoRatios, Directive::ratio_type) +
                    "\"RATIO TIMES\" was taken as the ratio limits (the 7th directive) and holds 2 "
                    "ratio limits for 4 levels",
                kRatiosFault,
                "1 error"},
        Mistake{"ByteOrderMark",
                kByteOrderMark,
                {},
                Directive::users_file,
                {},
                at_line(kByteOrderMark, Directive::users_file) +
                    "\"\xEF\xBB\xBFUSERS.BBS\" was taken as the users file (the 1st directive) "
                    "and cannot be opened",
                kUsersFault,
                "1 error and 1 warning"},
        Mistake{"DosPathWithoutItsDrive",
                kDosPath,
                {"QUORVINT_DRIVE_D=/srv/dos/d"},
                Directive::users_file,
                {},
                at_line(kDosPath, Directive::users_file) +
                    "\"C:\\BBS\\USERS.BBS\" was taken as the users file (the 1st directive) and "
                    "cannot be opened: set QUORVINT_DRIVE_C to the directory the emulator mounts "
                    "as drive C:",
                kUsersFault,
                "1 error"}),
    [](const auto& info) { return std::string(info.param.what); });

// The comment's last 46 characters are read as a line of their own: the users file's.
TEST(CheckTest, TheRestOfALongCommentIsReadAsTheUsersFile) {
  TempDir dir;
  write_board(dir, busy_board("; " + std::string(298, '=') + "\n" + board_config().text(), kUsers));
  const Board before = board_in(dir);
  const RunResult check = run_program(quorvint_binary(), dir.path(), {"--check"}, kOnThe23rd);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.output, in_directory("line 1    users file     " + std::string(46, '=') + "\n" +
                                           kStateFileOnly + "check: 1 error and 1 warning\n",
                                       dir));
  EXPECT_NE(check.error_output.find(
                "QUORVINT.CFG line 1 is longer than 254 characters; its rest, from the 255th "
                "character on, is read as the next line\nquorvint: QUORVINT.CFG line 1: \"" +
                std::string(46, '=') + "\" was taken as the users file (the 1st directive)"),
            std::string::npos)
      << check.error_output;
  EXPECT_EQ(board_in(dir), before);
}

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
                                       "ascii bulletin: <dir>/TOPUSERS.ASC\n"
                                       "check: no problems found\n",
                                       dir));
  // Not even the missing QUORVINT.BBS is created.
  EXPECT_EQ(board_in(dir), before);
}

// A bonus that cannot land on the ladder is named before any run, for each level it leads off
// from; the run says so only for each user it reaches, and keeps the user's level.
TEST(CheckTest, ABonusThatLeadsOffTheLadderIsNamedForEachLevel) {
  const ConfigText config = board_config([](ConfigText& c) { c.rules = {"4 20", "2 5"}; });
  TempDir dir;
  // Dee's ratio 0.3 gives her 20, and her 3 messages a call the second rule's 5.
  write_board(dir, busy_board(config.text(), make_users_file({{.name = "Dee",
                                                               .level = 20,
                                                               .uploads = 3,
                                                               .downloads = 10,
                                                               .msgs = 3,
                                                               .calls = 1}})));
  const RunResult check = run_program(quorvint_binary(), dir.path(), {"--check"}, kOnThe23rd);
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(check.output.ends_with("check: 3 warnings\n")) << check.output;
  const std::string rule = "quorvint: warning: QUORVINT.CFG line " +
                           std::to_string(config.line_of(Directive::rule) + 1) +
                           ": \"2 5\" was taken as a message:call rule: its bonus of 5 takes a "
                           "user at the level ";
  const std::string off =
      ", which is not one of the levels; such a user keeps the level the "
      "record has, with a warning\n";
  EXPECT_EQ(check.error_output,
            rule + "10 to 15" + off + rule + "20 to 25" + off + rule + "30 to 35" + off);

  const RunResult run = run_program(quorvint_binary(), dir.path(), {}, kOnThe23rd);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("Warning: Error in Configuration file"), std::string::npos);
  EXPECT_NE(run.error_output.find("record 1 (Dee): the new level 25 is not one of the levels"),
            std::string::npos)
      << run.error_output;
}

// A check finds what a run would stop at, and goes on to the other files.
TEST(CheckTest, AFileTheRunCouldNotOpenIsAFault) {
  TempDir dir;
  write_board(dir, busy_board(board_config().text(), kUsers));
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
  EXPECT_TRUE(check.output.ends_with(in_directory(kAllFiles + "check: 2 errors\n", dir)))
      << check.output;
}

// Without a warning, --strict is the run itself.
TEST(StrictTest, ACleanRunIsTheRunWithoutIt) {
  Board boards[2];
  RunResult runs[2];
  for (const bool strict : {false, true}) {
    TempDir dir;
    write_board(dir, busy_board(board_config().text(), kUsers));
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
  write_board(
      dir, busy_board(board_config([](ConfigText& c) { c.default_level = "15"; }).text(), kUsers));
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
// that has no QUORVINT.BBS, an unknown option (a start of a name among them) or an empty
// --report= gives the usage text and -h the help, and neither creates a file.
TEST(CommandLineFirstTest, OptionsAreAnsweredBeforeAnythingIsOpened) {
  TempDir dir;
  dir.write("QUORVINT.CFG", "NOUSERS.BBS\nAUTOLOG\n");
  const Board before = board_in(dir);
  // The system's own "Bad command line" screen, as a bad mass edit in a good board gets it.
  TempDir good;
  write_board(good, busy_board(board_config().text(), kUsers));
  const std::string usage_screen = run_program(quorvint_binary(), good.path(), {"IF"}).output;
  ASSERT_TRUE(usage_screen.starts_with(kBanner)) << usage_screen;

  const std::string options =
      "; the options are --check, --dry-run, --explain=WHO, --help, --json, --last, "
      "--report=FILE, --strict, --undo and --version\n";
  // A start of a name is no option either: "--u" must not take back the last run.
  const struct {
    std::string option;
    std::string error_output;
  } cases[] = {
      {"--bogus", "quorvint: unknown option \"--bogus\"" + options},
      {"-x", "quorvint: unknown option \"-x\"" + options},
      {"--dryrun",
       "quorvint: unknown option \"--dryrun\"" + options + "quorvint: did you mean --dry-run?\n"},
      {"--u", "quorvint: unknown option \"--u\"" + options + "quorvint: did you mean --undo?\n"},
      {"--rep=r.json",
       "quorvint: unknown option \"--rep\"" + options + "quorvint: did you mean --report?\n"},
      {"--report=",
       "quorvint: the option \"--report\" needs a value, as in --report=FILE" + options},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const RunResult run =
        run_program(quorvint_binary(), dir.path(), {c.option, "IF", "L5", "SL=5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, usage_screen);
    EXPECT_EQ(run.error_output, c.error_output);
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
