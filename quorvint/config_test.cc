/*
 * Exercises the reading of QUORVINT.CFG from the bottom up: first the reader that cuts the text
 * into significant lines, then the parsers that each take one line, then read_config() over a
 * whole file. The files live in a MemoryFileOps, which can also shorten or fail a transfer, so a
 * test sees both the settings and what a reading did to the files. Most inputs stand in tables of
 * cases, and the texts of whole configurations come from ConfigText, where a test sets just the
 * fields it is about. One fixture looks at the settings, the files handed on and the message of
 * the fatal error exit; the other looks at the text on standard error and the list of lines with
 * the directive each was taken as. Within a test the file system carries over from one reading to
 * the next, while the results start afresh.
 */
#include "quorvint/config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"
#include "common/screen.h"
#include "tests/support/config_text.h"
#include "tests/support/memory_file_ops.h"

namespace qv {
namespace {

using testing::ConfigText;
using testing::FileCall;
using testing::MemoryFileOps;

// Opens the file anew and drains it through a reader of its own, so two calls on the same path
// give the same lines unless the settings of `ops` change in between. The one call after the loop
// shows that the end is lasting: a caller may ask again and still gets false.
std::vector<std::string> significant_lines(MemoryFileOps& ops, const std::string& path) {
  int error = 0;
  const FileHandle file = ops.open(path, OpenMode::read_only, &error);
  EXPECT_NE(file, kNoFile);
  ConfigLineReader reader(ops, file);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next_config_line(line))
    lines.push_back(line);
  EXPECT_FALSE(reader.next_config_line(line));  // stays at the end
  ops.close(file);
  return lines;
}

// Each text is read twice, in transfers as large as `ops` gives by default and then byte by byte,
// and both must give the same lines.
TEST(ConfigLineReaderTest, DeliversSignificantLinesInTextMode) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // 300 characters make two pieces, 254 and 46.
  const std::string long_line(300, 'x');
  // The two texts with a zero byte state their lengths, 9 and 7, because a string built from the
  // bare literal would stop at that byte. In the texts with Ctrl-Z, the character after \x1A must
  // not be a hexadecimal digit, or it would become part of the escape.
  const Case cases[] = {
      {"bare line feeds", "one\ntwo\n", {"one", "two"}},
      {"CR LF line ends", "one\r\ntwo\r\n", {"one", "two"}},
      {"carriage returns anywhere are dropped", "o\rne\r\r\ntwo", {"one", "two"}},
      {"last line without line feed", "one\ntwo", {"one", "two"}},
      {"comments and empty lines", "; note\n\none\n;\n\n\ntwo\n; end", {"one", "two"}},
      {"a blank before the semicolon is no comment", " ; not a comment\n", {" ; not a comment"}},
      {"blanks are kept", "  one  \n", {"  one  "}},
      {"a line of blanks is significant", "   \n", {"   "}},
      {"Ctrl-Z ends the text", "one\ntwo\x1Athree\nfour\n", {"one", "two"}},
      {"Ctrl-Z at the start", "\x1Aone\n", {}},
      {"Ctrl-Z after CR LF", "one\r\n\x1A\r\ntwo\r\n", {"one"}},
      {"only comments", ";a\n;b\n\n", {}},
      {"empty file", "", {}},
      {"a zero byte ends the line's text", std::string("ab\0cd\nef\n", 9), {"ab", "ef"}},
      {"a zero byte first makes an empty line", std::string("\0cd\nef\n", 7), {"ef"}},
      {"254 characters fit one line",
       std::string(254, 'y') + "\nz\n",
       {std::string(254, 'y'), "z"}},
      {"a longer line comes in pieces of 254",
       long_line + "\n",
       {std::string(254, 'x'), std::string(46, 'x')}},
      {"a piece that starts with a semicolon is a comment",
       std::string(254, 'a') + ";rest\nb\n",
       {std::string(254, 'a'), "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps ops;
    ops.files["QUORVINT.CFG"] = c.bytes;
    EXPECT_EQ(significant_lines(ops, "QUORVINT.CFG"), c.lines);
    // A carriage return and its line feed, or the 254th character and the one after it, now arrive
    // in different reads, so the result depends on the reader keeping its state across a refill of
    // its buffer.
    ops.max_transfer = 1;  // the same text, one byte per read
    EXPECT_EQ(significant_lines(ops, "QUORVINT.CFG"), c.lines);
  }
}

// A line that arrived before the failure is still delivered, and the text then ends as it would at
// the end of the file. The lines alone do not tell the two apart; that is what read_failed() is
// for, and AReadThatFailsIsNoShorterConfiguration covers its effect on read_config().
TEST(ConfigLineReaderTest, AFailingReadEndsTheText) {
  MemoryFileOps ops;
  ops.files["QUORVINT.CFG"] = "one\ntwo\n";
  ops.max_transfer = 4;  // "one\n" arrives, then the next read fails
  int reads = 0;
  // The hook returns the error a call is to fail with, or 0 to let it through. The count rises on
  // read_at calls alone, because && stops before it for the others, so the first read passes and
  // each later one fails.
  ops.fault = [&reads](FileCall call, const std::string&) {
    return call == FileCall::read_at && ++reads > 1 ? EIO : 0;
  };
  EXPECT_EQ(significant_lines(ops, "QUORVINT.CFG"), std::vector<std::string>{"one"});
}

// Goes through rungs(), so it returns level_count entries and not the unused rest of the array.
std::vector<std::int16_t> ladder_levels(const Settings& settings) {
  std::vector<std::int16_t> levels;
  for (const Rung& rung : settings.rungs())
    levels.push_back(rung.level);
  return levels;
}

// A value starts at the first character and after each space, and each start is read as an integer
// that skips blanks before it. In "10  20" the starts are "10  20", " 20" and "20", which gives
// 10, 20, 20. In "10 20  " the start after the first trailing space is a lone blank and gives 0,
// while the start after the second is the end of the line and gives nothing.
TEST(ParseLevelsTest, ValuesStartAtTheLineAndAfterEverySpace) {
  struct Case {
    std::string line;
    bool ok;
    std::vector<std::int16_t> levels;
  };
  // Levels keep the low 16 bits as a signed number: 65535 becomes -1, and 65546, which is 65536 +
  // 10, becomes 10. The limit of 10 counts the repeated and the zero values too, so ten numbers
  // with one space before them are already 11 values: 1, 1, 2 and so on to 10.
  const Case cases[] = {
      {"10 20 30", true, {10, 20, 30}},
      {"10", true, {10}},
      {"10  20", true, {10, 20, 20}},  // the value after a run of spaces is read again
      {" 10 20", true, {10, 10, 20}},  // so is a run that begins the line
      {"10 20 ", true, {10, 20}},      // one trailing space adds nothing
      {"10 20  ", true, {10, 20, 0}},  // each further one adds a 0
      {"10 20   ", true, {10, 20, 0, 0}},
      {"10\t20", true, {10}},       // only the space separates
      {"10 \t20", true, {10, 20}},  // the integer text skips the tab
      {"x 20", true, {0, 20}},
      {"-5 65535 65546", true, {-5, -1, 10}},
      {"1 2 3 4 5 6 7 8 9 10", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"1 2 3 4 5 6 7 8 9 10 ", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"1 2 3 4 5 6 7 8 9 10 11", false, {}},
      {"1 2 3 4 5 6 7 8 9 10  ", false, {}},  // the second trailing space is an 11th value
      {"1 2 3 4 5 6 7 8 9  ", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
      {" 1 2 3 4 5 6 7 8 9 10", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.line + "\"");
    Settings settings;
    EXPECT_EQ(parse_levels(c.line, settings), c.ok);
    // After a refusal the contents of the settings are left open: no case says what a failed line
    // leaves in the ladder.
    if (c.ok) {
      EXPECT_EQ(ladder_levels(settings), c.levels);
    }
  }
}

TEST(ParseLevelsTest, ALongLineIsReadWhole) {
  // Far past 126 characters, padded with leading zeros (extra spaces would repeat values).
  const std::string line = "10 " + std::string(200, '0') + "20";
  Settings settings;
  ASSERT_TRUE(parse_levels(line, settings));
  EXPECT_EQ(ladder_levels(settings), (std::vector<std::int16_t>{10, 20}));
}

// Indexes the ladder directly instead of using rungs(), so `count` must not exceed kMaxLevels;
// callers pass the number of levels they set or read.
std::vector<double> ratio_limits(const Settings& settings, int count) {
  std::vector<double> limits;
  for (int i = 0; i < count; ++i)
    limits.push_back(settings.ladder[static_cast<std::size_t>(i)].ratio_limit);
  return limits;
}

// Unlike the levels line, a run of spaces separates once here, and spaces at either end add
// nothing. Each run gives the number it begins with, so "2x" is 2. The expected limits are all
// exact in binary, which is why comparing doubles for equality works.
TEST(ParseRatioLimitsTest, ValuesAreTheRunsOfNonSpaceCharacters) {
  struct Case {
    std::string line;
    int level_count;
    bool ok;
    std::vector<double> limits;
  };
  const Case cases[] = {
      {"0.25 0.5 1 2", 4, true, {0.25, 0.5, 1, 2}},
      {"   0.25    0.5  ", 2, true, {0.25, 0.5}},
      {"1e1 .5 -2", 3, true, {10, 0.5, -2}},
      {"abc 2x", 2, true, {0, 2}},  // a run without a number reads as 0
      {"1\t2 3", 2, true, {1, 3}},  // only the space separates: "1\t2" is the value 1
      {"0.25 0.5", 3, false, {}},
      {"0.25 0.5 1", 2, false, {}},
      {"", 1, false, {}},
      {"1 2 3 4 5 6 7 8 9 10", 10, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"1 2 3 4 5 6 7 8 9 10 11", 10, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.line + "\"");
    Settings settings;
    // In a configuration the levels line comes first and sets this count. The parser checks the
    // number of limits against it, so a test that calls the parser alone has to set it, or even a
    // good line would be refused.
    settings.level_count = c.level_count;
    EXPECT_EQ(parse_ratio_limits(c.line, settings), c.ok);
    if (c.ok) {
      EXPECT_EQ(ratio_limits(settings, c.level_count), c.limits);
    }
  }
}

// The line has 304 characters, more than the 254 the line reader delivers at once, so the parser
// has no limit of its own on length.
TEST(ParseRatioLimitsTest, ALongLineIsReadWhole) {
  const std::string line = std::string(150, ' ') + "0.5" + std::string(150, ' ') + "2";
  Settings settings;
  settings.level_count = 2;
  ASSERT_TRUE(parse_ratio_limits(line, settings));
  EXPECT_EQ(ratio_limits(settings, 2), (std::vector<double>{0.5, 2}));
}

// A rule is a number at the start of the line, after optional blanks or tabs, and then a whole
// number other than 0; whatever follows is ignored. A line that lacks either one, or starts with a
// word, stores nothing and leaves the count alone. 65536 is refused as a bonus of 0, since the
// check sees the value after it is cut to 16 bits.
TEST(ParseMsgCallRuleTest, KeepsValidRulesInFileOrder) {
  struct Case {
    std::string line;
    bool stored;
    double bound;
    std::int16_t bonus;
  };
  const Case cases[] = {
      {"2 10", true, 2.0, 10},  {"  1.5\t-5 words after", true, 1.5, -5},
      {"0.5 +3", true, 0.5, 3}, {"2 0", false, 0, 0},
      {"2 65536", false, 0, 0},  // the low 16 bits are 0
      {"2", false, 0, 0},       {"bonus 2 10", false, 0, 0},
      {"2 ten", false, 0, 0},   {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.line + "\"");
    Settings settings;
    parse_msgcall_rule(c.line, settings);
    ASSERT_EQ(settings.msgcall_rule_count, c.stored ? 1 : 0);
    if (c.stored) {
      EXPECT_EQ(settings.msgcall_rules[0].ratio_bound, c.bound);
      EXPECT_EQ(settings.msgcall_rules[0].bonus, c.bonus);
    }
  }
}

// Twelve valid rules are offered, 1:10 to 12:120. The last two are dropped without disturbing the
// ten already stored, so a full table keeps the earliest rules and does not overwrite any.
TEST(ParseMsgCallRuleTest, StoresTheFirstTenRules) {
  Settings settings;
  for (int i = 1; i <= 12; ++i)
    parse_msgcall_rule(std::to_string(i) + " " + std::to_string(i * 10), settings);
  ASSERT_EQ(settings.msgcall_rule_count, 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(settings.msgcall_rules[static_cast<std::size_t>(i)].ratio_bound, i + 1);
    EXPECT_EQ(settings.msgcall_rules[static_cast<std::size_t>(i)].bonus, (i + 1) * 10);
  }
}

class ReadConfigTest : public ::testing::Test {
 protected:
  ReadConfigTest() { ops.files["USERS.BBS"] = ""; }

  // Reads `config` as QUORVINT.CFG into new settings and files; the message of the fatal
  // error exit, or nothing.
  std::optional<std::string> read(const ConfigText& config) {
    ops.files["QUORVINT.CFG"] = config.text();
    return read_again();
  }
  // Reads whatever `ops` holds now, which lets a test read with no QUORVINT.CFG at all. Settings
  // and files are replaced first, so that a value left by the reading before cannot pass for one
  // set by this reading.
  std::optional<std::string> read_again() {
    settings = Settings{};
    files = ConfigFiles{};
    const std::optional<Failure> fault = read_config(ops, ConfigRequest{}, settings, files);
    if (!fault) return std::nullopt;
    // Checked here for each fault, so no test of this fixture can meet one that lacks the
    // reference to the manual.
    EXPECT_TRUE(fault->refers_to_manual);
    return fault->what;
  }

  // Declared before `files` and so destroyed after it: `files` may still hold a users file that
  // was opened through `ops`.
  MemoryFileOps ops;
  Settings settings;
  ConfigFiles files;
};

TEST_F(ReadConfigTest, FillsEverySetting) {
  // Comments and an empty line are scattered between the directives to show that they take no
  // directive's place. The line "not a rule" leaves no gap in the table, so "1.5 5" becomes entry
  // 1. "0.5 1" after the Ctrl-Z would be a valid third rule if it were read. Its literal is kept
  // apart from "\x1A" because a 0 directly after the escape would be taken into it.
  const auto fault = read({.mode = "AUTOLOG ON",
                           .lottery = "LOTTERY 3 500",
                           .top = "TOP GRAPH.BBS PLAIN.BBS",
                           .default_level = "15 trailing text",
                           .levels = "10 20 30",
                           .ratios = "0.5 1 2.5",
                           .ratio_type = "RATIO K",
                           .rules = {"3 10", "not a rule", "1.5 5"},
                           .lines_before = {{Directive::users_file, {"; the board's users"}},
                                            {Directive::lottery, {""}},
                                            {Directive::ratio_type, {"; rules"}}},
                           .line_end = testing::kDosLineEnd,
                           .after_text = "\x1A"
                                         "0.5 1\r\n"});
  ASSERT_EQ(fault, std::nullopt);
  EXPECT_EQ(settings.users_path, "USERS.BBS");
  EXPECT_TRUE(settings.auto_adjust);
  EXPECT_TRUE(settings.log_enabled);
  EXPECT_TRUE(settings.lottery_enabled);
  EXPECT_EQ(settings.lottery_winners, 3);
  EXPECT_EQ(settings.lottery_level, 500);
  EXPECT_TRUE(settings.top_enabled);
  EXPECT_EQ(settings.bulletin_paths[kGraphicsBulletin], "GRAPH.BBS");
  EXPECT_EQ(settings.bulletin_paths[kAsciiBulletin], "PLAIN.BBS");
  EXPECT_EQ(settings.default_level, 15);
  EXPECT_EQ(ladder_levels(settings), (std::vector<std::int16_t>{10, 20, 30}));
  EXPECT_EQ(ratio_limits(settings, 3), (std::vector<double>{0.5, 1, 2.5}));
  EXPECT_TRUE(settings.ratio_in_kb);
  ASSERT_EQ(settings.msgcall_rule_count, 2);  // the rule after the Ctrl-Z is never read
  EXPECT_EQ(settings.msgcall_rules[0].ratio_bound, 3.0);
  EXPECT_EQ(settings.msgcall_rules[0].bonus, 10);
  EXPECT_EQ(settings.msgcall_rules[1].ratio_bound, 1.5);
  EXPECT_EQ(settings.msgcall_rules[1].bonus, 5);
  EXPECT_TRUE(files.users_file.is_open());
  EXPECT_EQ(files.bulletin_targets[kGraphicsBulletin].temporary, "GRAPH.BBS.qvtmp");
  EXPECT_EQ(files.bulletin_targets[kAsciiBulletin].target, "PLAIN.BBS");
  // Checked, not created: the old bulletins stay until the run commits.
  EXPECT_EQ(ops.files.count("GRAPH.BBS"), 0u);
  EXPECT_EQ(ops.files.count("PLAIN.BBS"), 0u);
}

// The last line has no line feed and must still count; if it were lost, the reading would end with
// the message for a missing directive. With TOP off no bulletin is checked, so its target stays
// empty.
TEST_F(ReadConfigTest, OffSwitchesAndNoRules) {
  ASSERT_EQ(read({.default_level = "-20", .last_line_ended = false}), std::nullopt);
  EXPECT_TRUE(settings.auto_adjust);
  EXPECT_FALSE(settings.log_enabled);
  EXPECT_FALSE(settings.lottery_enabled);
  EXPECT_FALSE(settings.top_enabled);
  EXPECT_FALSE(settings.ratio_in_kb);
  EXPECT_EQ(settings.default_level, -20);  // a negative default level is accepted
  EXPECT_EQ(settings.msgcall_rule_count, 0);
  EXPECT_EQ(files.bulletin_targets[kGraphicsBulletin].target, "");
}

// Each line after NOAUTO would be a fault if it were parsed: 99 winners, one bulletin path, a
// default level of 0. Success therefore proves that reading ended at the mode. The users file is
// open all the same, because its line comes before the mode.
TEST_F(ReadConfigTest, NoautoStopsReading) {
  ASSERT_EQ(
      read({.mode = "NOAUTO", .lottery = "LOTTERY 99 0", .top = "TOP X.BBS", .default_level = "0"}),
      std::nullopt);
  EXPECT_FALSE(settings.auto_adjust);
  EXPECT_FALSE(settings.log_enabled);
  EXPECT_FALSE(settings.lottery_enabled);
  EXPECT_FALSE(settings.top_enabled);
  EXPECT_EQ(ops.files.count("X.BBS"), 0u);
  EXPECT_TRUE(files.users_file.is_open());
}

// The file exists only under the name with its blanks, so a reader that trimmed the line would
// fail to open it.
TEST_F(ReadConfigTest, UsersPathIsTheWholeLine) {
  ops.files[" my users.bbs "] = "";
  ASSERT_EQ(read({.users = " my users.bbs ", .mode = "NOAUTO"}), std::nullopt);
  EXPECT_EQ(settings.users_path, " my users.bbs ");
  EXPECT_TRUE(files.users_file.is_open());
}

TEST_F(ReadConfigTest, TheUsersFileMustBeAnExistingRegularFile) {
  ops.directories.insert("USERSDIR");
  for (const char* path : {"MISSING.BBS", "USERSDIR"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read({.users = path, .mode = "NOAUTO"}),
              "Unable to open USERS.BBS file specified in QUORVINT.CFG");
    EXPECT_EQ(ops.files.count("MISSING.BBS"), 0u);  // never created
  }
}

// Taking a failed read for the end of the file would give a complete configuration that has merely
// lost its rules, and the run would then set levels by the wrong figures. The cut falls right
// before the rule for this reason: all the placed directives have arrived, so nothing but the read
// error can make the reading fail.
TEST_F(ReadConfigTest, AReadThatFailsIsNoShorterConfiguration) {
  const ConfigText config{.rules = {"3 10"}};
  ops.max_transfer = config.text().find("3 10");  // everything but the rule line arrives
  int reads = 0;
  ops.fault = [&reads](FileCall call, const std::string& path) {
    // The path is tested before the count rises, so reads of other files do not use up the one
    // read that is to pass.
    return call == FileCall::read_at && path == "QUORVINT.CFG" && ++reads == 2 ? EIO : 0;
  };
  EXPECT_EQ(read(config), "Unable to read QUORVINT.CFG");
}

// Uses read_again() because read() would write the file first.
TEST_F(ReadConfigTest, MissingConfigurationFile) {
  EXPECT_EQ(read_again(), "QUORVINT.CFG missing");
}

// In most lines the first path is good and the second is at fault, so a reader that emptied or
// created the first bulletin before it checked the second would be caught. All lines run on the
// same `ops`, and damage done by one would also show in the checks after the next.
TEST_F(ReadConfigTest, TopLineFaultsCreateAndEmptyNothing) {
  ops.files["GRAPH.BBS"] = "yesterday's bulletin";
  ops.directories.insert("PLAINDIR");
  ops.links["LINK.BBS"] = "USERS.BBS";
  ops.read_only.insert("LOCKED.BBS");
  ops.files["LOCKED.BBS"] = "read-only";
  ops.read_only.insert("NOWRITE");
  ops.directories.insert("NOWRITE");
  // The pair with .qvtmp clashes because a bulletin is written under its target's name plus that
  // ending: the temporary file for TOPS.BBS would be TOPS.BBS.qvtmp, which is the other bulletin
  // itself.
  const char* const lines[] = {
      "TOP GRAPH.BBS",                // one path only
      "TOPS GRAPH.BBS PLAIN.BBS",     // not the keyword
      "TOP GRAPH.BBS PLAINDIR",       // a directory
      "TOP GRAPH.BBS USERS.BBS",      // the users file
      "TOP GRAPH.BBS ./USERS.BBS",    // the users file by another path
      "TOP LINK.BBS PLAIN.BBS",       // a link to the users file
      "TOP GRAPH.BBS QUORVINT.CFG",   // the configuration itself
      "TOP GRAPH.BBS LOCKED.BBS",     // a file this run may not write
      "TOP GRAPH.BBS NOWRITE/P.BBS",  // a directory this run may not create files in
      "TOP GRAPH.BBS MISSING/P.BBS",  // a directory that is not there
      "TOP GRAPH.BBS GRAPH.BBS",      // both bulletins in one file
      "TOP TOPS.BBS.qvtmp TOPS.BBS",  // one bulletin named like the other's temporary file
      "TOP QUORVINT.JNL PLAIN.BBS",   // the journal
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(read({.top = line}), "Error in TOP line of QUORVINT.CFG");
    EXPECT_EQ(ops.files["GRAPH.BBS"], "yesterday's bulletin");
    EXPECT_EQ(ops.files["USERS.BBS"], "");
    EXPECT_EQ(ops.files["LOCKED.BBS"], "read-only");
    // Asked with count(), since looking the name up with [] would itself add the file.
    EXPECT_EQ(ops.files.count("PLAIN.BBS"), 0u);
  }
}

// `written` keeps the path of the TOP line, while `target` and `temporary` follow the link. The
// temporary file thus lies beside the real file in TXT, and putting it in place there leaves the
// link as it is.
TEST_F(ReadConfigTest, ABulletinThatIsALinkIsReplacedWhereTheLinkPoints) {
  ops.files["TXT/TOP.ANS"] = "old";
  ops.links["TOP.ANS"] = "TXT/TOP.ANS";
  ASSERT_EQ(read({.top = "TOP TOP.ANS PLAIN.BBS"}), std::nullopt);
  const OutputTarget& target = files.bulletin_targets[kGraphicsBulletin];
  EXPECT_EQ(target.written, "TOP.ANS");
  EXPECT_EQ(target.target, "TXT/TOP.ANS");
  EXPECT_EQ(target.temporary, "TXT/TOP.ANS.qvtmp");
  ASSERT_TRUE(target.existing);
}

TEST_F(ReadConfigTest, TopLineKeepsExistingBulletinsAndAcceptsLongPaths) {
  const std::string long_path = std::string(100, 'g') + ".BBS";
  ops.files["PLAIN.BBS"] = "old contents";
  ASSERT_EQ(read({.top = "TOP " + long_path + " PLAIN.BBS"}), std::nullopt);
  EXPECT_EQ(settings.bulletin_paths[kGraphicsBulletin], long_path);
  EXPECT_EQ(ops.files.count(long_path), 0u);
  EXPECT_EQ(ops.files["PLAIN.BBS"], "old contents");
}

// Winners run from 1 to 10 and the level from 1 to 32000, with the cases placed on both sides of
// the limits. 65538 winners pass because the range is checked after the cut to 16 bits: 65538 -
// 65536 is 2. OFF must be the exact line: with a blank after it, the line is read as one that
// should hold numbers, and it fails.
TEST_F(ReadConfigTest, LotteryLineLimits) {
  struct Case {
    std::string line;
    bool ok;
    int winners;
    std::int16_t level;
  };
  const Case cases[] = {
      {"LOTTERY 10 32000", true, 10, 32000},
      {"  LOTTERY 1 1", true, 1, 1},
      {"LOTTERY 2 100 words after", true, 2, 100},
      {"LOTTERY\t2\t100", true, 2, 100},
      {"LOTTERY 0 100", false, 0, 0},
      {"LOTTERY 11 100", false, 0, 0},
      {"LOTTERY 2 0", false, 0, 0},
      {"LOTTERY 2 32001", false, 0, 0},
      {"LOTTERY 2 -5", false, 0, 0},
      {"LOTTERY 2", false, 0, 0},
      {"LOTTERY OFF ", false, 0, 0},
      {"lottery 2 100", false, 0, 0},
      {"LOTTERYX 2 100", false, 0, 0},
      {"LOTTERY 65538 100", true, 2, 100},  // the winners count keeps its low 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto fault = read({.lottery = c.line});
    if (c.ok) {
      ASSERT_EQ(fault, std::nullopt);
      EXPECT_TRUE(settings.lottery_enabled);
      EXPECT_EQ(settings.lottery_winners, c.winners);
      EXPECT_EQ(settings.lottery_level, c.level);
    } else {
      EXPECT_EQ(fault, "Error in LOTTERY line of QUORVINT.CFG");
    }
  }
}

// The messages come from the table of directives, which a new directive joins.
TEST_F(ReadConfigTest, AFileThatEndsBeforeADirectiveGivesItsMessage) {
  // Place 0 gives a file without any directive, and the last place one that lacks only the ratio
  // type. The expected text is taken from the table itself, so the test ties each directive to its
  // own entry and leaves the wording free to change.
  for (std::size_t place = 0; place < kPlacedDirectives; ++place) {
    const auto directive = static_cast<Directive>(place);
    SCOPED_TRACE(directive_name(directive));
    EXPECT_EQ(read({.ends_before = directive}), directive_texts(directive).missing_message);
  }
}

// One open handle after a successful reading means that QUORVINT.CFG was closed and that the users
// file was opened just once. Whoever receives ConfigFiles has to close it.
TEST_F(ReadConfigTest, EveryFileOpenedForReadingIsClosed) {
  ASSERT_EQ(read({}), std::nullopt);
  EXPECT_EQ(ops.open_handles(), 1);  // only the users file, handed on open
  files.users_file.close();
  EXPECT_EQ(ops.open_handles(), 0);
}

// A reading that says what it finds on standard error, and lists the lines it read.
class ReadConfigDiagnosticsTest : public ::testing::Test {
 protected:
  ReadConfigDiagnosticsTest() { ops.files["USERS.BBS"] = ""; }

  // The text, the counts and the list are all cleared, so that they describe this reading alone; a
  // new Diagnostics starts its counts at zero. Settings and files are local and gone on return, as
  // the tests here judge a reading by what it said.
  std::optional<Failure> read(const std::string& text) {
    ops.files["QUORVINT.CFG"] = text;
    errors.text.clear();
    diagnostics.emplace(errors, "quorvint");
    lines.clear();
    ConfigRequest request;
    request.diagnostics = &*diagnostics;
    request.lines_read = &lines;
    Settings settings;
    ConfigFiles files;
    return read_config(ops, request, settings, files);
  }

  MemoryFileOps ops;
  // Declared before `diagnostics`, which writes into it, and so destroyed after it.
  StringSink errors;
  std::optional<Diagnostics> diagnostics;
  std::vector<LineTakenAs> lines;
};

// The builder's directive lines, on a ladder of two rungs, from `from` on and before `to`.
std::string directive_lines(Directive from, std::size_t to = kPlacedDirectives) {
  const ConfigText config{.levels = "10 20", .ratios = "1 2"};
  std::string text;
  // `to` is excluded. With `to` equal to `from` the text is empty, so after_directives(0, line)
  // puts its line first in the file.
  for (auto place = static_cast<std::size_t>(from); place < to; ++place)
    text += *config.directive_lines()[place] + "\n";
  return text;
}

// The first `count` directive lines, then `line`.
std::string after_directives(std::size_t count, const std::string& line) {
  return directive_lines(Directive::users_file, count) + line + "\n";
}

TEST_F(ReadConfigDiagnosticsTest, AFaultNamesTheDirectiveItsLineWasTakenAs) {
  struct Case {
    std::size_t place;  // counted from 0
    std::string line;
    std::string taken_as;
  };
  // The file may stop after the faulty line because the first fault ends the reading. The ratio
  // case gets its "for 2" from the two rungs that directive_lines() writes at place 5.
  const Case cases[] = {
      {0, "MISSING.BBS", "the users file (the 1st directive) and cannot be opened: "},
      {1, "autolog off", "the mode (the 2nd directive) and is none of "},
      {2, "LOTTERY 0 5", "the LOTTERY line (the 3rd directive): the number of winners "},
      {3, "TOP ONE.BBS", "the TOP line (the 4th directive): the line names one bulletin"},
      {4, "0", "the default level (the 5th directive) and reads as the level 0"},
      {5, "1 2 3 4 5 6 7 8 9 10 11", "the levels (the 6th directive) and holds more than"},
      {6, "1 2 3", "the ratio limits (the 7th directive) and holds 3 ratio limits for 2"},
      {7, "RATIO", "the ratio type (the 8th directive) and is neither"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(read(after_directives(c.place, c.line)));
    // The configuration has no comments, so the directive at place n stands on line n + 1.
    // Checking the start of the text also shows that no warning came before the fault; the end of
    // the message is left open.
    EXPECT_TRUE(errors.text.starts_with("quorvint: QUORVINT.CFG line " +
                                        std::to_string(c.place + 1) + ": \"" + c.line +
                                        "\" was taken as " + c.taken_as))
        << errors.text;
    EXPECT_EQ(diagnostics->warnings(), 0);
  }
}

// Without the default level's line, every line after the TOP line is read as the directive
// before its own, and each says so.
TEST_F(ReadConfigDiagnosticsTest, AMissingLineShiftsTheDirectivesAndEachLineSaysWhatItWasTakenAs) {
  // "10 20 30 40" passes as a default level of 10, and "0.25 0.5 1 2" passes as the four levels 0
  // 0 1 2. The first line that cannot pass is "RATIO TIMES": two runs of characters where four
  // limits are due. The fault thus appears two lines below the place of the missing line, which is
  // why the two lines that passed need their warnings.
  EXPECT_EQ(read("USERS.BBS\nAUTOLOG OFF\nLOTTERY OFF\nTOP OFF\n; the ladder\n10 20 30 40\n"
                 "0.25 0.5 1 2\nRATIO TIMES\n4 20\n")
                ->what,
            "Unable to parse UL:DL ratios from QUORVINT.CFG");
  EXPECT_EQ(errors.text,
            "quorvint: warning: QUORVINT.CFG line 6: \"10 20 30 40\" was taken as the default "
            "level (the 5th directive) and reads as the level 10; the rest of the line, "
            "\"20 30 40\", is not read\n"
            "quorvint: warning: QUORVINT.CFG line 7: \"0.25 0.5 1 2\" was taken as the levels "
            "(the 6th directive) and reads as 0 0 1 2 (levels are whole numbers of 16 bits, "
            "separated by single spaces)\n"
            "quorvint: QUORVINT.CFG line 8: \"RATIO TIMES\" was taken as the ratio limits (the "
            "7th directive) and holds 2 ratio limits for 4 levels (only spaces separate them)\n"
            "quorvint: QUORVINT.CFG: a line may be missing above line 6: from there on, each line "
            "reads as the directive after the one it was taken as\n");
  const std::vector<std::pair<int, Directive>> read_as = {
      {1, Directive::users_file}, {2, Directive::mode},          {3, Directive::lottery},
      {4, Directive::top},        {6, Directive::default_level}, {7, Directive::levels},
      {8, Directive::ratios},
  };
  ASSERT_EQ(lines.size(), read_as.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].number, read_as[i].first);
    EXPECT_EQ(lines[i].directive, read_as[i].second) << lines[i].text;
  }
  EXPECT_EQ(lines[4].text, "10 20 30 40");
}

// Each directive left out, as an empty line: the lines after it read one place later, and the
// first of them is named. A fault of the line's own, or a line too many, points nowhere.
TEST_F(ReadConfigDiagnosticsTest, SaysAboveWhichLineOneSeemsToBeMissing) {
  struct Case {
    const char* what;
    ConfigText config;
    int missing_above;  // 0: no line seems missing
  };
  const Case cases[] = {
      {"the users file", {.users = ""}, 2},
      {"the users file, before NOAUTO", {.users = "", .mode = "NOAUTO", .lottery = "junk"}, 2},
      {"the mode", {.mode = ""}, 3},
      {"the LOTTERY line", {.lottery = ""}, 4},
      {"the TOP line", {.top = ""}, 5},
      {"the default level", {.default_level = ""}, 6},
      {"the levels", {.levels = ""}, 7},
      {"the ratio limits", {.ratios = ""}, 8},
      {"the ratio type, before a rule", {.ratio_type = "", .rules = {"4 20"}}, 9},
      {"nothing: a fault of the line's own", {.lottery = "LOTTERY 0 5"}, 0},
      {"nothing: the ratio type is wrong", {.ratio_type = "RATIO"}, 0},
      {"nothing: the default level is 0", {.default_level = "0"}, 0},
      {"nothing: a line too many", {.lottery = "AUTOLOG OFF"}, 0},
      {"nothing: the file ends early", {.ends_before = Directive::ratios}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(read(c.config.text()));
    const std::size_t at = errors.text.find("a line may be missing above line ");
    if (c.missing_above == 0) {
      EXPECT_EQ(at, std::string::npos) << errors.text;
      continue;
    }
    // The hint must be the last thing said, after the fault that ended the reading.
    EXPECT_TRUE(errors.text.ends_with(
        "quorvint: QUORVINT.CFG: a line may be missing above line " +
        std::to_string(c.missing_above) +
        ": from there on, each line reads as the directive after the one it was taken as\n"))
        << errors.text;
  }
}

TEST_F(ReadConfigDiagnosticsTest, ListsTheRulesThatCountAndThoseThatDoNot) {
  std::string rules = "4 20\nnot a rule\n";
  // With "4 20" already stored, nine of these ten fill the table and the last is the eleventh
  // valid rule. In `rule_lines` the tenth rule is therefore at index 10, after the line that is no
  // rule at index 1, and the one too many is at index 11. Both ignored lines count as misreadings.
  for (int i = 0; i < 10; ++i)
    rules += "2 10\n";
  ASSERT_EQ(read(directive_lines(Directive::users_file) + rules), std::nullopt);
  ASSERT_EQ(lines.size(), kPlacedDirectives + 12);
  const LineTakenAs* rule_lines = &lines[kPlacedDirectives];
  EXPECT_EQ(directive_name(rule_lines[0].directive), "rule");
  EXPECT_EQ(directive_name(rule_lines[1].directive), "rule (ignored)");
  EXPECT_EQ(directive_name(rule_lines[10].directive), "rule");  // the tenth rule
  EXPECT_EQ(directive_name(rule_lines[11].directive), "rule (ignored)");
  EXPECT_EQ(diagnostics->misreadings(), 2);
}

TEST_F(ReadConfigDiagnosticsTest, EachWarningHasItsKind) {
  struct Case {
    const char* what;
    std::string config;
    int misreadings;
    int others;
  };
  const std::string good = directive_lines(Directive::users_file);
  // Both are for texts that write the lines before them by hand: `tail` follows a users line, and
  // `after_default` a default level.
  const std::string tail = directive_lines(Directive::mode);
  const std::string after_default = directive_lines(Directive::levels);
  const auto place = [](Directive directive) { return static_cast<std::size_t>(directive); };
  // A comment whose every piece of 254 characters is a comment again.
  const std::string comment_pieces = std::string(";") + std::string(253, '-') + ";" +
                                     std::string(253, '-') + ";" + std::string(91, '-');
  // A misreading is a line that may have been read otherwise than it was meant. "0,5 1" still
  // gives two limits for two levels, the first of them 0. "10  20" gives three levels, so its
  // ratio line needs three limits. A default level of 15 is read correctly but is not one of the
  // levels 10 and 20, so it counts among the others. The long comment has 254 + 254 + 92
  // characters; it is cut twice, but the warning is given once for the line.
  const Case cases[] = {
      {"a good configuration", good, 0, 0},
      {"a decimal comma",
       after_directives(place(Directive::ratios), "0,5 1") + directive_lines(Directive::ratio_type),
       1, 0},
      {"two blanks in the ladder",
       after_directives(place(Directive::levels), "10  20") + "1 2 3\n" +
           directive_lines(Directive::ratio_type),
       1, 0},
      {"text after the default level",
       after_directives(place(Directive::default_level), "20 levels") + after_default, 1, 0},
      {"blanks after the default level",
       after_directives(place(Directive::default_level), "20 \t") + after_default, 0, 0},
      {"words after the lottery level",
       after_directives(place(Directive::lottery), "LOTTERY 2 99 a day") +
           directive_lines(Directive::top),
       1, 0},
      {"a rule dropped", good + "4 twenty\n", 1, 0},
      {"a byte-order mark", "\xEF\xBB\xBF;\nUSERS.BBS\n" + tail, 1, 0},
      {"a comment of 254 characters", ";" + std::string(253, '-') + "\nUSERS.BBS\n" + tail, 0, 0},
      {"a comment of 600 characters is named once", comment_pieces + "\nUSERS.BBS\n" + tail, 1, 0},
      {"a default level off the ladder",
       after_directives(place(Directive::default_level), "15") + after_default, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is not looked at, because the cases are about the warnings alone.
    read(c.config);
    EXPECT_EQ(diagnostics->misreadings(), c.misreadings) << errors.text;
    EXPECT_EQ(diagnostics->warnings() - diagnostics->misreadings(), c.others) << errors.text;
  }
}

// The rest of a long line comes as the next line, with the line's own number, and the warning
// says which line it is.
TEST_F(ReadConfigDiagnosticsTest, TheRestOfALongLineIsReadAsTheNextLine) {
  EXPECT_EQ(read("; the users file\n;" + std::string(253, '-') + "USERS.BBS\nNOAUTO\n"),
            std::nullopt);
  EXPECT_EQ(errors.text,
            "quorvint: warning: QUORVINT.CFG line 2 is longer than 254 characters; its rest, "
            "from the 255th character on, is read as the next line\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].number, 2);
  EXPECT_EQ(lines[0].text, "USERS.BBS");
  EXPECT_EQ(lines[1].number, 3);
}

// The request is built by hand because read() would create QUORVINT.CFG. The returned message
// stays the short fixed one; the directory and the system's reason go to standard error only.
TEST_F(ReadConfigDiagnosticsTest, AMissingConfigurationNamesTheDirectory) {
  ops.working_directory = "/srv/bbs";
  ops.files.erase("QUORVINT.CFG");
  diagnostics.emplace(errors, "quorvint");
  Settings settings;
  ConfigFiles files;
  ConfigRequest request;
  request.diagnostics = &*diagnostics;
  EXPECT_EQ(read_config(ops, request, settings, files)->what, "QUORVINT.CFG missing");
  EXPECT_EQ(errors.text,
            "quorvint: cannot open QUORVINT.CFG in /srv/bbs: No such file or directory\n");
}

}  // namespace
}  // namespace qv
