// QUORVINT.CFG as the real program reads it: every fatal message with the files a failed run
// leaves, the text-mode reading of the file, and the quirks of the levels line.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

// Runs quorvint on a temporary board and checks how the directives of QUORVINT.CFG are read. The
// parameterized suite takes one Failure at a time, writes its configuration beside a users file, a
// state file and a directory, and expects a fatal message, a diagnostic and untouched files. For
// automatic runs that succeed, run_board() returns the screen, the users file and the log as a
// Board, from which the tests read the resulting levels. A record takes 158 bytes, so the first
// 158 bytes of kUsers are Ann and the rest is Bob.
const std::string kUsers = make_users_file(
    {{.name = "Ann", .level = 10, .uploads = 5}, {.name = "Bob", .level = 20, .downloads = 5}});

// One row of the table: a configuration with a fault and the two texts that report it. The short
// name in what becomes part of the test's name, where GoogleTest allows only letters, digits and
// underscores, and it has to be unique in the table.
struct Failure {
  const char* what;
  std::optional<std::string> config;  // nothing: no QUORVINT.CFG at all
  std::string message;
  // What standard error says: which file, which line, and why; "<dir>" stands for the run's
  // directory.
  std::string diagnostics;

  // GoogleTest finds this by argument-dependent lookup and prints the short name for a failing
  // row; without it, the struct would be shown as raw bytes.
  friend void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.what; }
};

class QuorvintConfigFailureTest : public ::testing::TestWithParam<Failure> {};

// `text` with "<dir>" replaced by the path of `dir` as the program finds it, links resolved.
std::string in_directory(std::string text, const TempDir& dir) {
  // The program reports its directory with links resolved, so the path is resolved here as well;
  // if the temporary directory is reached through a link, dir.path() itself would not match.
  const std::string path = std::filesystem::canonical(dir.path()).string();
  // The search starts from the beginning again after each replacement, so it ends only if the path
  // put in does not itself contain the marker. The 5 is the marker's length; a text without it
  // comes back unchanged.
  for (std::size_t at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>"))
    text.replace(at, 5, path);
  return text;
}

TEST_P(QuorvintConfigFailureTest, EndsWithTheMessageAndTouchesNothing) {
  const Failure& c = GetParam();
  TempDir dir;
  // NoConfiguration has no value and leaves the file out, while EmptyFile has an empty string and
  // writes a file of no bytes; the two must give different messages.
  if (c.config) dir.write("QUORVINT.CFG", *c.config);
  dir.write("USERS.BBS", kUsers);
  dir.write("QUORVINT.BBS", lottery_state_file(7));
  // SOMEDIR serves the rows that name a directory where a users file or a bulletin is expected: it
  // exists but cannot be used as either.
  ASSERT_TRUE(std::filesystem::create_directory(dir.file_path("SOMEDIR")));
  // A bad command line too: the configuration is read first, so its fault is the one reported.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"IF"}}) {
    const RunResult run = run_program(quorvint_binary(), dir.path(), arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, kBanner + fatal_error_text(c.message));
    EXPECT_EQ(run.error_output, in_directory(c.diagnostics, dir));
  }
  EXPECT_EQ(dir.read("USERS.BBS"), kUsers);
  EXPECT_EQ(dir.read("QUORVINT.BBS"), lottery_state_file(7));
  EXPECT_FALSE(dir.exists("quorvint.log"));
  // The TOP line only checks the bulletins: none is created or emptied, whatever ends the run.
  for (const std::string name : {"GRAPH.BBS", "PLAIN.BBS", "OFF", "QUORVINT.JNL"}) {
    // OFF is in the list for the row whose TOP OFF has a blank after it: taken as a file name, it
    // would leave a bulletin called OFF.
    EXPECT_FALSE(dir.exists(name)) << name;
  }
}

// The screen names only the directive at fault, so several rows share each of these texts. The
// diagnostics carry the detail: which line, what was read there and why it was refused. Messages
// that a single row uses are written out in the table.
const std::string kUsersMissing = "USERS.BBS must be specified in QUORVINT.CFG";
const std::string kUsersUnopened = "Unable to open USERS.BBS file specified in QUORVINT.CFG";
const std::string kMode = "either AUTOLOG or NOAUTO must be specified in QUORVINT.CFG";
const std::string kLottery = "Error in LOTTERY line of QUORVINT.CFG";
const std::string kTop = "Error in TOP line of QUORVINT.CFG";
const std::string kDefault = "Unable to parse default security level from QUORVINT.CFG";
const std::string kLevels = "Unable to parse security levels from QUORVINT.CFG";
const std::string kRatios = "Unable to parse UL:DL ratios from QUORVINT.CFG";
const std::string kRatioType = "Invalid ratio type specified in QUORVINT.CFG";

// Rows start from the default ConfigText and replace a line or two, or cut the file off at a
// directive with ends_before. Limits are tried just outside their range, as 0 and 11 winners for 1
// to 10. A level is kept in 16 bits, so 65536 becomes 0 and is refused. Each single space starts
// another level, while a run of spaces separates ratio limits only once: two spaces between 10 and
// 20 give three levels, too many for two limits. Position decides what a line is taken as, so a
// line left out can surface as a fault further down.
INSTANTIATE_TEST_SUITE_P(
    Messages, QuorvintConfigFailureTest,
    ::testing::Values(
        Failure{"NoConfiguration", std::nullopt, "QUORVINT.CFG missing",
                "quorvint: cannot open QUORVINT.CFG in <dir>: No such file or directory\n"},
        Failure{"EmptyFile", "", kUsersMissing,
                "quorvint: QUORVINT.CFG ends before its first significant line\n"},
        Failure{"OnlyCommentsAndEmptyLines", "; users\n\n;\n\r\n", kUsersMissing,
                "quorvint: QUORVINT.CFG ends before its first significant line\n"},
        Failure{"UsersFileMissing", ConfigText{.users = "NOUSERS.BBS"}.text(), kUsersUnopened,
                "quorvint: QUORVINT.CFG line 1: \"NOUSERS.BBS\" was taken as the users file (the "
                "1st directive) and cannot be opened: No such file or directory\n"},
        Failure{"UsersFileIsADirectory", ConfigText{.users = "SOMEDIR"}.text(), kUsersUnopened,
                "quorvint: QUORVINT.CFG line 1: \"SOMEDIR\" was taken as the users file (the 1st "
                "directive) and cannot be opened: Is a directory\n"},
        Failure{"UsersPathWithTrailingBlank", ConfigText{.users = "USERS.BBS "}.text(),
                kUsersUnopened,
                "quorvint: QUORVINT.CFG line 1: \"USERS.BBS \" was taken as the users file (the "
                "1st directive) and cannot be opened: No such file or directory (the line has a "
                "blank at its end, which is part of the path)\n"},
        Failure{"NoModeLine", ConfigText{.ends_before = Directive::mode}.text(), kMode,
                "quorvint: QUORVINT.CFG ends before its mode line\n"},
        Failure{"ModeInLowerCase", ConfigText{.mode = "autolog on"}.text(), kMode,
                "quorvint: QUORVINT.CFG line 2: \"autolog on\" was taken as the mode (the 2nd "
                "directive) and is none of NOAUTO, AUTOLOG ON and AUTOLOG OFF (upper case, one "
                "space, nothing before or after)\n"},
        Failure{"BlankBeforeMode", ConfigText{.mode = " AUTOLOG ON"}.text(), kMode,
                "quorvint: QUORVINT.CFG line 2: \" AUTOLOG ON\" was taken as the mode (the 2nd "
                "directive) and is none of NOAUTO, AUTOLOG ON and AUTOLOG OFF (upper case, one "
                "space, nothing before or after)\n"},
        Failure{"BlankAfterMode", ConfigText{.mode = "NOAUTO "}.text(), kMode,
                "quorvint: QUORVINT.CFG line 2: \"NOAUTO \" was taken as the mode (the 2nd "
                "directive) and is none of NOAUTO, AUTOLOG ON and AUTOLOG OFF (upper case, one "
                "space, nothing before or after)\n"},
        Failure{"ModeWithoutSwitch", ConfigText{.mode = "AUTOLOG"}.text(), kMode,
                "quorvint: QUORVINT.CFG line 2: \"AUTOLOG\" was taken as the mode (the 2nd "
                "directive) and is none of NOAUTO, AUTOLOG ON and AUTOLOG OFF (upper case, one "
                "space, nothing before or after)\n"},
        Failure{"BlankThenSemicolonIsNoComment", ConfigText{.mode = " ; a comment?"}.text(), kMode,
                "quorvint: QUORVINT.CFG line 2: \" ; a comment?\" was taken as the mode (the 2nd "
                "directive) and is none of NOAUTO, AUTOLOG ON and AUTOLOG OFF (upper case, one "
                "space, nothing before or after)\n"},
        Failure{"NoLotteryLine", ConfigText{.ends_before = Directive::lottery}.text(),
                "LOTTERY line missing from QUORVINT.CFG",
                "quorvint: QUORVINT.CFG ends before its LOTTERY line\n"},
        Failure{"NoWinners", ConfigText{.lottery = "LOTTERY 0 100"}.text(), kLottery,
                "quorvint: QUORVINT.CFG line 3: \"LOTTERY 0 100\" was taken as the LOTTERY line "
                "(the 3rd directive): the number of winners must be 1 to 10\n"},
        Failure{"ElevenWinners", ConfigText{.lottery = "LOTTERY 11 100"}.text(), kLottery,
                "quorvint: QUORVINT.CFG line 3: \"LOTTERY 11 100\" was taken as the LOTTERY line "
                "(the 3rd directive): the number of winners must be 1 to 10\n"},
        Failure{"LotteryLevelZero", ConfigText{.lottery = "LOTTERY 2 0"}.text(), kLottery,
                "quorvint: QUORVINT.CFG line 3: \"LOTTERY 2 0\" was taken as the LOTTERY line (the "
                "3rd directive): the lottery level must be 1 to 32000\n"},
        Failure{"LotteryLevel32001", ConfigText{.lottery = "LOTTERY 2 32001"}.text(), kLottery,
                "quorvint: QUORVINT.CFG line 3: \"LOTTERY 2 32001\" was taken as the LOTTERY line "
                "(the 3rd directive): the lottery level must be 1 to 32000\n"},
        Failure{"LotteryLevelMissing", ConfigText{.lottery = "LOTTERY 2"}.text(), kLottery,
                "quorvint: QUORVINT.CFG line 3: \"LOTTERY 2\" was taken as the LOTTERY line (the "
                "3rd directive): the lottery level must be 1 to 32000\n"},
        Failure{
            "LotteryOffAndABlank", ConfigText{.lottery = "LOTTERY OFF "}.text(), kLottery,
            "quorvint: QUORVINT.CFG line 3: \"LOTTERY OFF \" was taken as the LOTTERY line (the "
            "3rd directive): LOTTERY OFF must stand alone, with no blank before or after it\n"},
        Failure{"LotteryKeywordWrong", ConfigText{.lottery = "LOTTO 2 100"}.text(), kLottery,
                "quorvint: QUORVINT.CFG line 3: \"LOTTO 2 100\" was taken as the LOTTERY line (the "
                "3rd directive): the line is neither LOTTERY OFF nor LOTTERY <winners> <level>\n"},
        Failure{"NoTopLine", ConfigText{.ends_before = Directive::top}.text(),
                "TOP line missing from QUORVINT.CFG",
                "quorvint: QUORVINT.CFG ends before its TOP line\n"},
        Failure{"TopWithOnePath", ConfigText{.top = "TOP GRAPH.BBS"}.text(), kTop,
                "quorvint: QUORVINT.CFG line 4: \"TOP GRAPH.BBS\" was taken as the TOP line (the "
                "4th directive): the line names one bulletin; it needs the graphics one and the "
                "ASCII one\n"},
        Failure{"TopKeywordWrong", ConfigText{.top = "TOPS GRAPH.BBS PLAIN.BBS"}.text(), kTop,
                "quorvint: QUORVINT.CFG line 4: \"TOPS GRAPH.BBS PLAIN.BBS\" was taken as the TOP "
                "line (the 4th directive): the line is neither TOP OFF nor TOP <graphics file> "
                "<ASCII file>\n"},
        Failure{"TopOffAndABlank", ConfigText{.top = "TOP OFF "}.text(), kTop,
                "quorvint: QUORVINT.CFG line 4: \"TOP OFF \" was taken as the TOP line (the 4th "
                "directive): TOP OFF must stand alone, with no blank before or after it\n"},
        Failure{"AsciiBulletinIsADirectory", ConfigText{.top = "TOP GRAPH.BBS SOMEDIR"}.text(),
                kTop,
                "quorvint: QUORVINT.CFG line 4: \"TOP GRAPH.BBS SOMEDIR\" was taken as the TOP "
                "line (the 4th directive): cannot replace the bulletin \"SOMEDIR\": it is not a "
                "regular file: Is a directory\n"},
        Failure{"LaterFaultCreatesNoBulletin",
                ConfigText{.top = "TOP GRAPH.BBS PLAIN.BBS", .default_level = "0"}.text(), kDefault,
                "quorvint: QUORVINT.CFG line 5: \"0\" was taken as the default level (the 5th "
                "directive) and reads as the level 0, which is not allowed\n"},
        Failure{"NoDefaultLevel", ConfigText{.ends_before = Directive::default_level}.text(),
                "Default security level not specified in QUORVINT.CFG",
                "quorvint: QUORVINT.CFG ends before its default level line\n"},
        Failure{"DefaultLevelZero", ConfigText{.default_level = "0"}.text(), kDefault,
                "quorvint: QUORVINT.CFG line 5: \"0\" was taken as the default level (the 5th "
                "directive) and reads as the level 0, which is not allowed\n"},
        Failure{
            "DefaultLevel65536", ConfigText{.default_level = "65536"}.text(), kDefault,
            "quorvint: QUORVINT.CFG line 5: \"65536\" was taken as the default level (the 5th "
            "directive) and is beyond 16 bits: it reads as the level 0, which is not allowed\n"},
        Failure{"DefaultLevelNotANumber", ConfigText{.default_level = "level 20"}.text(), kDefault,
                "quorvint: QUORVINT.CFG line 5: \"level 20\" was taken as the default level (the "
                "5th directive) and does not begin with a number\n"},
        Failure{"NoLevels", ConfigText{.ends_before = Directive::levels}.text(),
                "Security levels to auto-adjust not specified in QUORVINT.CFG",
                "quorvint: QUORVINT.CFG ends before its levels line\n"},
        Failure{"ElevenLevels", ConfigText{.levels = "1 2 3 4 5 6 7 8 9 10 11"}.text(), kLevels,
                "quorvint: QUORVINT.CFG line 6: \"1 2 3 4 5 6 7 8 9 10 11\" was taken as the "
                "levels (the 6th directive) and holds more than 10 levels (each space starts "
                "another value)\n"},
        Failure{"TenLevelsAndTwoTrailingSpaces",
                ConfigText{.levels = "1 2 3 4 5 6 7 8 9 10  "}.text(), kLevels,
                "quorvint: QUORVINT.CFG line 6: \"1 2 3 4 5 6 7 8 9 10  \" was taken as the levels "
                "(the 6th directive) and holds more than 10 levels (each space starts another "
                "value)\n"},
        Failure{"NoRatios", ConfigText{.ends_before = Directive::ratios}.text(),
                "UL:DL ratios not specified in QUORVINT.CFG",
                "quorvint: QUORVINT.CFG ends before its ratios line\n"},
        Failure{"TooFewRatios", ConfigText{.levels = "10 20", .ratios = "1"}.text(), kRatios,
                "quorvint: QUORVINT.CFG line 7: \"1\" was taken as the ratio limits (the 7th "
                "directive) and holds 1 ratio limit for 2 levels (only spaces separate them)\n"},
        Failure{"TooManyRatios", ConfigText{.levels = "10 20", .ratios = "1 2 3"}.text(), kRatios,
                "quorvint: QUORVINT.CFG line 7: \"1 2 3\" was taken as the ratio limits (the 7th "
                "directive) and holds 3 ratio limits for 2 levels (only spaces separate them)\n"},
        Failure{"ElevenRatios",
                ConfigText{.levels = "1 2 3 4 5 6 7 8 9 10", .ratios = "1 2 3 4 5 6 7 8 9 10 11"}
                    .text(),
                kRatios,
                "quorvint: QUORVINT.CFG line 7: \"1 2 3 4 5 6 7 8 9 10 11\" was taken as the ratio "
                "limits (the 7th directive) and holds 11 ratio limits for 10 levels (only spaces "
                "separate them)\n"},
        Failure{"LevelsWithTwoSpacesNeedThreeRatios",
                ConfigText{.levels = "10  20", .ratios = "1 2"}.text(), kRatios,
                "quorvint: warning: QUORVINT.CFG line 6: \"10  20\" was taken as the levels (the "
                "6th directive) and reads as 10 20 20 (levels are whole numbers of 16 bits, "
                "separated by single spaces)\nquorvint: QUORVINT.CFG line 7: \"1 2\" was taken as "
                "the ratio limits (the 7th directive) and holds 2 ratio limits for 3 levels (only "
                "spaces separate them)\n"},
        // Each line after the empty one is read as the directive before its own.
        Failure{"DefaultLevelLeftOut", ConfigText{.default_level = ""}.text(), kRatios,
                "quorvint: warning: QUORVINT.CFG line 6: \"10 20 30 40\" was taken as the default "
                "level (the 5th directive) and reads as the level 10; the rest of the line, \"20 "
                "30 40\", is not read\n"
                "quorvint: warning: QUORVINT.CFG line 7: \"0.25 0.5 1 2\" was taken as the levels "
                "(the 6th directive) and reads as 0 0 1 2 (levels are whole numbers of 16 bits, "
                "separated by single spaces)\n"
                "quorvint: QUORVINT.CFG line 8: \"RATIO TIMES\" was taken as the ratio limits (the "
                "7th directive) and holds 2 ratio limits for 4 levels (only spaces separate them)\n"
                "quorvint: QUORVINT.CFG: a line may be missing above line 6: from there on, each "
                "line reads as the directive after the one it was taken as\n"},
        Failure{"NoRatioType", ConfigText{.ends_before = Directive::ratio_type}.text(),
                "Ratio type not specified in QUORVINT.CFG",
                "quorvint: QUORVINT.CFG ends before its ratio type line\n"},
        Failure{"RatioTypeInLowerCase", ConfigText{.ratio_type = "ratio k"}.text(), kRatioType,
                "quorvint: QUORVINT.CFG line 8: \"ratio k\" was taken as the ratio type (the 8th "
                "directive) and is neither RATIO K nor RATIO TIMES\n"},
        Failure{"RatioTypeWithTwoSpaces", ConfigText{.ratio_type = "RATIO  K"}.text(), kRatioType,
                "quorvint: QUORVINT.CFG line 8: \"RATIO  K\" was taken as the ratio type (the 8th "
                "directive) and is neither RATIO K nor RATIO TIMES\n"},
        Failure{"RatioTypeWithTrailingBlank", ConfigText{.ratio_type = "RATIO TIMES "}.text(),
                kRatioType,
                "quorvint: QUORVINT.CFG line 8: \"RATIO TIMES \" was taken as the ratio type (the "
                "8th directive) and is neither RATIO K nor RATIO TIMES\n"},
        Failure{"RatioTypeAlone", ConfigText{.ratio_type = "RATIO"}.text(), kRatioType,
                "quorvint: QUORVINT.CFG line 8: \"RATIO\" was taken as the ratio type (the 8th "
                "directive) and is neither RATIO K nor RATIO TIMES\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// LOTTERY 99 0, a TOP line with one path and a default level of 0 are each fatal when they are
// read, as the table above shows, so status 0 proves that reading stopped at NOAUTO.
TEST(QuorvintConfigTest, NoautoReadsNothingAfterItsLine) {
  TempDir dir;
  dir.write("QUORVINT.CFG", ConfigText{.mode = "NOAUTO",
                                       .lottery = "LOTTERY 99 0",
                                       .top = "TOP GRAPH.BBS",
                                       .default_level = "0",
                                       .levels = "nonsense"}
                                .text());
  dir.write("USERS.BBS", kUsers);
  dir.write("QUORVINT.BBS", lottery_state_file(7));
  // The command line asks for users at level 10 to be set to 30, which fits Ann and not Bob at 20.
  const RunResult run = run_program(quorvint_binary(), dir.path(), {"IF", "=10", "SL=30"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            kBanner + kProcessing + mass_edit_summary(1) + altered_summary(1, 2) + kFinished);
  EXPECT_EQ(dir.read("USERS.BBS"), with_level(kUsers.substr(0, 158), 30) + kUsers.substr(158));
  EXPECT_FALSE(dir.exists("GRAPH.BBS"));
  EXPECT_FALSE(dir.exists("quorvint.log"));
}

// Runs a board on `config` and returns the screen, the users file and the log.
struct Board {
  RunResult run;
  std::string users;
  std::string log;
};

// The run has no arguments, which makes it the automatic adjustment by levels and ratios instead
// of a mass edit. A test passes its own users when it needs other counts than those of Ann and
// Bob. What the run leaves is copied into the Board, since dir lives only until the return.
Board run_board(const std::string& config, const std::string& users = kUsers) {
  TempDir dir;
  dir.write("QUORVINT.CFG", config);
  dir.write("USERS.BBS", users);
  dir.write("QUORVINT.BBS", lottery_state_file(7));
  Board board;
  board.run = run_program(quorvint_binary(), dir.path(), {});
  // A file that is not there yields a marker instead of an empty string, so that a lost file and
  // an emptied one look different in a failure.
  board.users = dir.read("USERS.BBS").value_or("<missing>");
  board.log = dir.read("quorvint.log").value_or("<missing>");
  return board;
}

TEST(QuorvintConfigTest, DosTextReadsLikeUnixText) {
  // Ann has a ratio of 5000 and goes to 20; Bob's 0.0002 takes him to 10; the rule after the
  // Ctrl-Z would lift both by 100 and must never be read.
  ConfigText config{.mode = "AUTOLOG ON",
                    .levels = "10 20",
                    .ratios = "1 2",
                    .lines_before = {{Directive::users_file, {"; the users"}},
                                     {Directive::lottery, {""}},
                                     {Directive::top, {"; no bulletins"}}},
                    .last_line_ended = false};
  // The text has to be taken before config is altered below, because the same object then produces
  // the DOS form.
  const std::string unix_text = config.text();
  config.line_end = kDosLineEnd;
  config.last_line_ended = true;
  // The literal is split after 1A because a hex escape takes in as many hex digits as follow:
  // joined, the 0 of the rule would become part of the escape. The rule itself has the limit 0,
  // which both ratios exceed.
  config.after_text =
      "\x1A"
      "0 100\r\n";
  const std::string dos_text = config.text();
  const Board unix_board = run_board(unix_text);
  const Board dos_board = run_board(dos_text);
  EXPECT_EQ(unix_board.run.status, 0);
  EXPECT_EQ(unix_board.run.output, auto_run_screen(2, 2, 2));
  // Ann's 5000 exceeds both limits, 1 and 2, and earns the last level; Bob's 0.0002 exceeds
  // neither and leaves him on the first. The figures fit a zero count taken as 0.001: 5 / 0.001 is
  // 5000 and 0.001 / 5 is 0.0002.
  EXPECT_EQ(unix_board.users,
            with_level(kUsers.substr(0, 158), 20) + with_level(kUsers.substr(158), 10));
  EXPECT_EQ(dos_board.run.status, unix_board.run.status);
  EXPECT_EQ(dos_board.run.output, unix_board.run.output);
  EXPECT_EQ(dos_board.users, unix_board.users);
  EXPECT_EQ(dos_board.log, unix_board.log);
}

TEST(QuorvintConfigTest, ALongLineIsReadInPiecesOf254) {
  // The comment's first 254 characters are one line; what follows is the next line, here the
  // users file's path.
  const std::string config = ConfigText{.users = ";" + std::string(253, '-') + "USERS.BBS"}.text();
  const Board board = run_board(config);
  EXPECT_EQ(board.run.status, 0);
  EXPECT_EQ(board.run.output, auto_run_screen(2, 2, 2));
}

// The level-table rows of a log: the level column of each row after the rule.
std::vector<std::string> table_levels(const std::string& log) {
  const std::string rule = std::string(76, '\xC4') + "\r\n";
  std::vector<std::string> levels;
  std::size_t p = log.find(rule);
  // A log without the rule, or no log at all, gives an empty ladder, which matches none of the
  // expected ones.
  if (p == std::string::npos) return levels;
  p += rule.size();
  while (p < log.size()) {
    // Each row ends with an empty line, so the search is for two line ends together, 4 bytes, and
    // p moves past them to the next row. Later text that also ends in an empty line would be taken
    // for a row, so the table has to be the last such block in the log.
    const std::size_t end = log.find("\r\n\r\n", p);
    if (end == std::string::npos) break;
    // The level is the text up to the row's first space; a row must hold one, or the search would
    // run on into the next row.
    levels.push_back(log.substr(p, log.find(' ', p) - p));
    p = end + 4;
  }
  return levels;
}

TEST(QuorvintConfigTest, LevelsLineQuirks) {
  struct Case {
    const char* what;
    // The last case is 155 characters long, 3 before the zeros, 150 zeros and the final 20; the
    // zeros only pad the number, which still reads as 20.
    std::string levels;
    std::string ratios;
    std::vector<std::string> ladder;  // as the level table lists it
    std::uint16_t ann_level;          // Ann: 10 before, ratio 5000
  };
  // Each space starts a value, and reading a value skips the blanks before it. With two spaces
  // between 10 and 20, values start at 10, at the second space and at 20, which reads as 10 20 20.
  // With two spaces at the end, the third value finds no number and becomes 0. A tab starts no
  // value and the number ends there, so only 10 is read. The ratios need as many limits as there
  // are levels read, or the run would fail.
  const Case cases[] = {
      {"single spaces", "10 20", "1 2", {"10", "20"}, 20},
      {"two spaces read the next value twice", "10  20", "1 2 3", {"10", "20", "20"}, 20},
      {"a leading space reads the first value twice", " 10 20", "1 2 3", {"10", "10", "20"}, 20},
      {"one trailing space adds nothing", "10 20 ", "1 2", {"10", "20"}, 20},
      // The ladder 10 20 0 ends at 0, so the clamp takes every user down to it.
      {"two trailing spaces add a 0", "10 20  ", "1 2 3", {"10", "20", "0"}, 0},
      {"a tab does not separate", "10\t20", "1", {"10"}, 10},
      {"ratios with extra spaces", "10 20", "   1    2  ", {"10", "20"}, 20},
      {"a line past 126 characters",
       "10 " + std::string(150, '0') + "20",
       std::string(130, ' ') + "1 2",
       {"10", "20"},
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board board =
        run_board(ConfigText{.mode = "AUTOLOG ON", .levels = c.levels, .ratios = c.ratios}.text(),
                  make_users_file({{.name = "Ann", .level = 10, .uploads = 5}}));
    EXPECT_EQ(board.run.status, 0) << board.run.output;
    // The ladder shows how the line was split, and Ann's level shows that the run used it: her
    // ratio exceeds every limit here, so she ends on the last level listed.
    EXPECT_EQ(table_levels(board.log), c.ladder);
    EXPECT_EQ(record_level(board.users, 0), c.ann_level);
  }
}

TEST(QuorvintConfigTest, RuleLines) {
  // Three lines that are no rule, nine rules that nobody's ratio exceeds, a tenth that Bob's
  // 30 messages a call exceed, and an eleventh that would catch Ann's 1 a call if it were kept.
  std::vector<std::string> rules = {"2 0", "bonus 5", "0.1"};
  // The limits run from 100 to 108, above Bob's 30, and fill nine of the ten places. The words
  // after the numbers must not stop a line from counting: if they did, the eleventh rule would
  // find a place and lower Ann.
  for (int i = 0; i < 9; ++i)
    rules.push_back(std::to_string(100 + i) + " -20 words after");
  // The order matters: 20 -10 must be the tenth rule, the last one kept. If a line that is no rule
  // took a place, it would be pushed out and Bob would stay at 30.
  rules.insert(rules.end(), {"20 -10", "0.5 -20"});
  // Both have 5 uploads to 1 download, a ratio of 5 above the top limit of 3, so the levels take
  // both to 30. What sets them apart is messages per call: 1 / 1 for Ann and 30 / 1 for Bob.
  const std::string users = make_users_file(
      {{.name = "Ann", .level = 10, .uploads = 5, .downloads = 1, .msgs = 1, .calls = 1},
       {.name = "Bob", .level = 10, .uploads = 5, .downloads = 1, .msgs = 30, .calls = 1}});
  const Board board =
      run_board(ConfigText{.levels = "10 20 30", .ratios = "1 2 3", .rules = rules}.text(), users);
  EXPECT_EQ(board.run.status, 0);
  // Were the eleventh rule kept, Ann's 1 would exceed 0.5 and she would end at 30 - 20 = 10.
  EXPECT_EQ(record_level(board.users, 0), 30);  // ratio 5, no rule
  EXPECT_EQ(record_level(board.users, 1), 20);  // ratio 5, then the tenth rule's -10
}

}  // namespace
}  // namespace qv::testing
