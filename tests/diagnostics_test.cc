// What the level manager says on standard error: a configuration that is legal but likely a
// mistake gets a warning naming the line and what was read, and the screen stays exactly as it
// is without it. And the board's own DOS paths find the files an emulator stored in any case.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

// Ann has uploads and no downloads, Bob nothing at all, Cy one upload and ten downloads.
const std::string kUsers =
    make_users_file({{.name = "Ann", .level = 20, .uploads = 5},
                     {.name = "Bob", .level = 20},
                     {.name = "Cy", .level = 20, .uploads = 1, .downloads = 10}});

// The builder's default configuration, for cases whose doubt lies in the arguments or the
// environment. It must raise no warning of its own: EditLevelOf40000 uses it and expects an empty
// standard error.
const std::string kGood = ConfigText{}.text();

// "QUORVINT.CFG line 7: ", for the line the builder writes `line` on (for the rules, `after`
// the first rule line).
std::string at_line(Directive line, int after = 0) {
  return "QUORVINT.CFG line " + std::to_string(ConfigText{}.line_of(line) + after) + ": ";
}

// The cases fill this by position, so the order of the fields is part of each case: swapping
// `arguments` and `environment` would still compile.
struct Doubt {
  // Doubles as the test's name, so it must be unique in the suite and made of letters and digits,
  // as GoogleTest requires.
  const char* what;
  // The file's bytes as they are written, which lets a case hold a byte-order mark, zero bytes or
  // lone carriage returns.
  std::string config;
  // The words of a mass edit, or empty for a run without one.
  std::vector<std::string> arguments;
  // Entries of the form NAME=value.
  std::vector<std::string> environment;
  // An empty string means that the run must say nothing. With several messages, their order counts
  // too.
  std::string warnings;  // standard error, whole
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Doubt.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const Doubt& c, std::ostream* os) {
  *os << c.what;
}

class WarningTest : public ::testing::TestWithParam<Doubt> {};

TEST_P(WarningTest, NamesTheLineAndWhatWasReadAndLeavesTheScreenAlone) {
  const Doubt& c = GetParam();
  // A fresh directory for each case, so no log, bulletin or changed users file from one case
  // reaches the next.
  TempDir dir;
  dir.write("QUORVINT.CFG", c.config);
  dir.write("USERS.BBS", kUsers);
  // With the state file in place, the run does not have to create one and announce that on the
  // screen.
  dir.write("QUORVINT.BBS", lottery_state_file(7));
  // No time is set, because none of the expected messages holds a date.
  RunOptions options;
  options.environment = c.environment;
  const RunResult run = run_program(quorvint_binary(), dir.path(), c.arguments, options);
  // Compared whole, so an extra, missing or reordered message fails as well as a wrong word. The
  // exit status is not compared: ByteOrderMark, Utf16 and CarriageReturnsOnly expect an error
  // after their warning, since the users file cannot be opened.
  EXPECT_EQ(run.error_output, c.warnings);
  // Standard output is what it would be without the warnings: none of their words are there.
  EXPECT_EQ(run.output.find("quorvint:"), std::string::npos) << run.output;
}

// Numbers beyond 16 bits lose multiples of 65536: 65566 reads as 30, 65556 as 20, 65538 and 65636
// as 2 and 100, 70000 as 4464. The condition L99999 is signed: 99999 - 65536 = 34463, which is
// past 32767, so another 65536 comes off and leaves -31073. Cases that set levels give as many
// ratios as levels are read: three for "10  20", which reads as 10 20 20. The UTF-16 text needs
// its explicit length of 12, or the string would end at its first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Doubts, WarningTest,
    ::testing::Values(
        Doubt{"DecimalComma",
              ConfigText{.ratios = "0,25 0,5 1 2"}.text(),
              {},
              {},
              "quorvint: warning: " + at_line(Directive::ratios) +
                  "\"0,25 0,5 1 2\" was taken as the ratio limits (the 7th directive) and reads "
                  "as 0 0 1 2: a comma ends the number before it, and ratio limits take \".\" as "
                  "the decimal point\n"},
        Doubt{"RuleThatDoesNotScan",
              ConfigText{.rules = {"4:20", "4 twenty", "1.5 10"}}.text(),
              {},
              {},
              "quorvint: warning: " + at_line(Directive::rule) +
                  "\"4:20\" is no message:call rule (a ratio and a bonus other than 0, as \"4 "
                  "20\"); it is ignored\n"
                  "quorvint: warning: " +
                  at_line(Directive::rule, 1) +
                  "\"4 twenty\" is no message:call rule (a ratio and a bonus other than 0, as \"4 "
                  "20\"); it is ignored\n"},
        Doubt{"LevelsWithATab",
              ConfigText{.default_level = "10", .levels = "10\t20 30", .ratios = "1 2"}.text(),
              {},
              {},
              "quorvint: warning: " + at_line(Directive::levels) +
                  "\"10\\t20 30\" was taken as the levels (the 6th directive) and reads as 10 30 "
                  "(levels are whole numbers of 16 bits, separated by single spaces)\n"},
        Doubt{"LevelsWithTwoSpaces",
              ConfigText{.levels = "10  20", .ratios = "1 2 3"}.text(),
              {},
              {},
              "quorvint: warning: " + at_line(Directive::levels) +
                  "\"10  20\" was taken as the levels (the 6th directive) and reads as 10 20 20 "
                  "(levels are whole numbers of 16 bits, separated by single spaces)\n"},
        Doubt{"RatioWithMoreThanANumber",
              ConfigText{.levels = "10 20", .ratios = "0.5x 2"}.text(),
              {},
              {},
              "quorvint: warning: " + at_line(Directive::ratios) +
                  "\"0.5x 2\" was taken as the ratio limits (the 7th directive) and reads as 0.5 "
                  "2 (each value is the number at the start of its word)\n"},
        Doubt{"LevelBeyond16Bits",
              ConfigText{.levels = "10 20 65566", .ratios = "1 2 3"}.text(),
              {},
              {},
              "quorvint: warning: " + at_line(Directive::levels) +
                  "\"10 20 65566\" was taken as the levels (the 6th directive) and reads as 10 20 "
                  "30 (levels are whole numbers of 16 bits, separated by single spaces)\n"},
        Doubt{"DefaultLevelBeyond16Bits",
              ConfigText{.default_level = "65556"}.text(),
              {},
              {},
              "quorvint: warning: " + at_line(Directive::default_level) +
                  "\"65556\" was taken as the default level (the 5th directive) and is beyond 16 "
                  "bits: it reads as the level 20\n"},
        // Bob has no transfers and would get level 15, which is no rung.
        Doubt{"DefaultLevelOffTheLadder",
              ConfigText{.default_level = "15"}.text(),
              {},
              {},
              "quorvint: warning: " + at_line(Directive::default_level) +
                  "\"15\" was taken as the default level (the 5th directive): the level 15 is not "
                  "one of the levels; a user without uploads and downloads keeps the level the "
                  "record has, with a warning\n"
                  "quorvint: warning: record 2 (Bob): the new level 15 is not one of the levels; "
                  "the record keeps level 20\n"},
        Doubt{"EditLevelWithoutDigits",
              kGood,
              {"IF", "A1=0", "SL="},
              {},
              "quorvint: warning: \"SL=\" holds no number, which reads as 0\n"},
        Doubt{"EditLevelNotANumber",
              kGood,
              {"IF", "A1=0", "sl=abc"},
              {},
              "quorvint: warning: \"SL=ABC\" holds no number, which reads as 0\n"},
        Doubt{"EditConditionBeyond16Bits",
              kGood,
              {"IF", "L99999", "SL=10"},
              {},
              "quorvint: warning: \"L99999\" is beyond 16 signed bits and reads as -31073\n"},
        Doubt{"EditLevelBeyond16Bits",
              kGood,
              {"IF", "A1=0", "SL=70000"},
              {},
              "quorvint: warning: \"SL=70000\" is beyond 16 bits and sets the level 4464\n"},
        // A stored level of 40000 is what mirelund lists: no doubt there.
        Doubt{"EditLevelOf40000", kGood, {"IF", "A1=0", "SL=40000"}, {}, ""},
        Doubt{"LotteryBeyond16Bits",
              ConfigText{.lottery = "LOTTERY 65538 65636"}.text(),
              {},
              {},
              "quorvint: warning: " + at_line(Directive::lottery) +
                  "\"LOTTERY 65538 65636\" was taken as the LOTTERY line (the 3rd directive) and "
                  "reads as 2 winners at the level 100 (a number beyond 16 bits keeps its low 16 "
                  "bits)\n"},
        Doubt{"RuleWithADecimalComma",
              ConfigText{.rules = {"1,5 10"}}.text(),
              {},
              {},
              "quorvint: warning: " + at_line(Directive::rule) +
                  "\"1,5 10\" is no message:call rule (a ratio and a bonus other than 0, as \"4 "
                  "20\"): a comma ends the number before it, and a ratio takes \".\" as the "
                  "decimal point; it is ignored\n"},
        Doubt{"UnknownScreenForm",
              kGood,
              {},
              {"QUORVINT_SCREEN=latin1"},
              "quorvint: warning: QUORVINT_SCREEN=\"latin1\" is none of utf8, utf-8 and cp437; "
              "the screen's form is chosen as without it\n"},
        Doubt{"ByteOrderMark",
              "\xEF\xBB\xBF" + kGood,
              {},
              {},
              "quorvint: warning: QUORVINT.CFG begins with a UTF-8 byte-order mark, which "
              "becomes part of line 1; save it as plain text\n"
              "quorvint: " +
                  at_line(Directive::users_file) +
                  "\"\xEF\xBB\xBFUSERS.BBS\" was taken as the users file (the 1st directive) and "
                  "cannot be opened: No such file or directory\n"},
        Doubt{"Utf16",
              std::string("\xFF\xFEU\0S\0E\0R\0S\0", 12),
              {},
              {},
              "quorvint: warning: QUORVINT.CFG looks like UTF-16 text; save it as plain text "
              "(ASCII or code page 437)\n"
              "quorvint: QUORVINT.CFG line 1: \"\xFF\xFEU\" was taken as the users file (the 1st "
              "directive) and cannot be opened: No such file or directory\n"},
        Doubt{"CarriageReturnsOnly",
              ConfigText{.mode = "NOAUTO", .ends_before = Directive::lottery, .line_end = "\r"}
                  .text(),
              {"IF", "L5", "SL=5"},
              {},
              "quorvint: warning: QUORVINT.CFG has carriage returns but no line feeds, so it "
              "reads as one long line; save it with DOS or Unix line ends\n"
              "quorvint: QUORVINT.CFG line 1: \"USERS.BBSNOAUTO\" was taken as the users file (the "
              "1st directive) and cannot be opened: No such file or directory\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// A board under a DOS emulator names its files as DOS does, and the emulator may have stored
// them in another case: the run finds them, and everything it does is what it does with plain
// paths.
TEST(BoardPathTest, DosPathsFindTheFilesTheEmulatorStored) {
  // All runs here share one fixed time, so that screens, logs and state files can be compared byte
  // for byte.
  const RunOptions at_noon = at_time("2026-12-23 12:00:00");

  // The reference board: whatever this run leaves is what the DOS board must show.
  TempDir plain;
  // Log, lottery and both bulletins are switched on, so that the comparisons below have a file
  // from each to look at.
  const ConfigText plain_config{
      .mode = "AUTOLOG ON", .lottery = "LOTTERY 1 99", .top = "TOP TOP.ANS TOP.ASC"};
  plain.write("QUORVINT.CFG", plain_config.text());
  plain.write("USERS.BBS", kUsers);
  plain.write("QUORVINT.BBS", lottery_state_file(7));
  const RunResult plain_run = run_program(quorvint_binary(), plain.path(), {}, at_noon);
  // Stops here on failure, since two runs that failed alike would also compare equal.
  ASSERT_EQ(plain_run.status, 0) << plain_run.output;

  // The configuration, state file and log stay in the run's own directory; the users file and the
  // bulletins lie below drive_c.
  TempDir dos;
  ASSERT_TRUE(std::filesystem::create_directories(dos.file_path("drive_c/bbs/txt")));
  // A copy in which just the paths change, so any difference between the boards comes from them.
  ConfigText dos_config = plain_config;
  dos_config.users = "C:\\BBS\\USERS.BBS";
  // The two names differ in case on purpose: the first must match the stored Top.ans, the second
  // has no file yet.
  dos_config.top = "TOP C:\\BBS\\TXT\\TOP.ANS c:\\bbs\\txt\\top.asc";
  dos.write("QUORVINT.CFG", dos_config.text());
  dos.write("drive_c/bbs/users.bbs", kUsers);
  // Old contents under a name in mixed case: the run has to replace this file, not make a TOP.ANS
  // beside it.
  dos.write("drive_c/bbs/txt/Top.ans", "yesterday's bulletin");
  dos.write("QUORVINT.BBS", lottery_state_file(7));
  RunOptions options = at_noon;
  // The variable stands for "C:\", so C:\BBS\USERS.BBS is looked for below drive_c and found as
  // bbs/users.bbs.
  options.environment = {"QUORVINT_DRIVE_C=" + dos.file_path("drive_c")};
  const RunResult dos_run = run_program(quorvint_binary(), dos.path(), {}, options);
  EXPECT_EQ(dos_run.status, 0) << dos_run.error_output;
  // Holds only if the screen does not show the configured paths in full, as they differ between
  // the boards.
  EXPECT_EQ(dos_run.output, plain_run.output);
  // Finding a file in another case is no doubt, so it brings no warning.
  EXPECT_EQ(dos_run.error_output, "");
  EXPECT_EQ(dos.read("drive_c/bbs/users.bbs"), plain.read("USERS.BBS"));
  // A file missing on one board compares unequal to the one present on the other, so this also
  // checks that the stored name was kept.
  EXPECT_EQ(dos.read("drive_c/bbs/txt/Top.ans"), plain.read("TOP.ANS"));
  // A bulletin not there yet is made in the case the configuration writes.
  EXPECT_EQ(dos.read("drive_c/bbs/txt/top.asc"), plain.read("TOP.ASC"));
  // This log and the state file below have relative names, which the drive's variable does not
  // affect.
  EXPECT_EQ(dos.read("quorvint.log"), plain.read("quorvint.log"));
  EXPECT_EQ(dos.read("QUORVINT.BBS"), plain.read("QUORVINT.BBS"));

  // Without the drive's variable the run cannot know where C: is, and says what to set.
  const RunResult unset = run_program(quorvint_binary(), dos.path(), {}, at_noon);
  EXPECT_EQ(unset.status, 1);
  // The screen keeps its fixed text with the plain file name; the path as configured and the
  // remedy go to standard error.
  EXPECT_EQ(unset.output,
            kBanner + fatal_error_text("Unable to open USERS.BBS file specified in QUORVINT.CFG"));
  // An error rather than a warning, hence no "warning:" after the program's name.
  EXPECT_EQ(unset.error_output,
            "quorvint: " + at_line(Directive::users_file) +
                "\"C:\\BBS\\USERS.BBS\" was taken as the users file (the 1st directive) and "
                "cannot be opened: set QUORVINT_DRIVE_C to the directory the emulator mounts as "
                "drive C:\n");
}

}  // namespace
}  // namespace qv::testing
