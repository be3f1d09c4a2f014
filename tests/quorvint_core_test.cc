// Whole runs of the level manager's automatic update: the real program in a scratch directory,
// its screen, exit status, users file and run log compared byte for byte with what the system
// defines.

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

// A board directory: QUORVINT.CFG, USERS.BBS and a state file old enough that no creation
// notice is printed and, with the lottery off, never written.
class Board {
 public:
  // The program is not started here. A test can therefore still change the directory first, for
  // example by planting an old quorvint.log, and call run() afterwards.
  Board(const ConfigText& config, const std::string& users) {
    dir_.write("QUORVINT.CFG", config.text());
    dir_.write("USERS.BBS", users);
    dir_.write("QUORVINT.BBS", lottery_state_file(0));
  }

  // Const although the program rewrites the files: only the directory's contents change, not this
  // object. A second call would start from what the first one left on disk.
  RunResult run(const std::vector<std::string>& arguments = {}) const {
    return run_program(quorvint_binary(), dir_.path(), arguments);
  }

  // Reads the file anew on each call, so the result after run() is what the program left. A file
  // that is gone gives "<missing>", which makes a comparison fail with readable text instead of a
  // bad optional access.
  std::string users() const { return dir_.read("USERS.BBS").value_or("<missing>"); }
  // Stays an optional because having no log is an expected result in some tests, and differs from
  // an empty log.
  std::optional<std::string> log() const { return dir_.read("quorvint.log"); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// The worked example's ladder: 10 20 30 40 with limits 0.25 0.5 1 2, default level 20 and one
// rule with bound 2 and bonus 10.
ConfigText worked_example_config(const std::string& bonus = "10",
                                 const std::string& default_level = "20") {
  // The ladder and its limits are ConfigText's own defaults; only the mode, the default level and
  // the rule are set here. With the default argument the rule line becomes "2 10".
  return {.mode = "AUTOLOG ON", .default_level = default_level, .rules = {"2 " + bonus}};
}

// Builds one log line in fixed columns: the name padded to 25, two spaces, the level padded to 5,
// four spaces, the reason. With a short name the reason thus starts after 25 + 2 + 5 + 4 = 36
// characters. The line ends in a bare "\n"; callers pass the finished text through crlf().
std::string user_line(const std::string& name, int level, const std::string& reason) {
  std::string line = name;
  // Names are padded but never cut, so one of 30 or 35 characters pushes the later columns to the
  // right. Without the size check the unsigned subtraction would wrap round to a huge count.
  if (line.size() < 25) line.append(25 - line.size(), ' ');
  std::string level_text = std::to_string(level);
  if (level_text.size() < 5) level_text.append(5 - level_text.size(), ' ');
  return line + "  " + level_text + "    " + reason + "\n";
}

// The trailing space belongs to the text, because the message and call part follows directly:
// ratio(1, 10) + kNoBonus is "[UL:DL=1:10] [MSG:CALL not used]".
std::string ratio(int uploads, int downloads) {
  return "[UL:DL=" + std::to_string(uploads) + ":" + std::to_string(downloads) + "] ";
}

const std::string kNoBonus = "[MSG:CALL not used]";
// Stands alone as the whole reason. A user whose level is off the ladder gets neither a ratio part
// nor a message part.
const std::string kNotQualified = "[security level didn't qualify]";
const std::string kNoTransfers = "[no uploads/downloads] ";

// Expected whenever the rule applied, even if the level did not move in the end: 5 added to 30
// gives 35, which is no ladder level, yet the line still shows "[MSG:CALL=30:10]".
std::string bonus(int msgs, int calls) {
  return "[MSG:CALL=" + std::to_string(msgs) + ":" + std::to_string(calls) + "]";
}

struct Row {
  int level;
  // Text and not a number, since an empty share is written "00" with two digits. It is spelled out
  // in each test so that the rounding is checked, not recomputed.
  std::string percentage;
  // The lengths used in these tests equal half the unrounded share, cut to a whole number, plus
  // one: 44.4 percent gives 22 + 1 = 23, none gives 1 and 100 gives 51. For 87.5 percent it is 43
  // + 1 = 44, although the printed 88 would give 45.
  std::size_t bar;
};

// Builds the end of the log, after the user lines. The count of mass edit matches defaults to -1,
// meaning that the run had no mass edit and the line for it is left out.
std::string log_summary(std::int64_t changes, std::int64_t altered, std::int64_t seen,
                        const std::vector<Row>& rows, std::int64_t mass_edit_matches = -1) {
  std::string text =
      "\n\n" + std::to_string(changes) + " records altered from last run due to auto-adjust.\n";
  // Tests for at least 0 and not for a positive number, so a mass edit that matched nobody would
  // still have its line.
  if (mass_edit_matches >= 0) {
    text += std::to_string(mass_edit_matches) + " records altered due to mass user edit.\n";
  }
  text += std::to_string(altered) + " out of " + std::to_string(seen) +
          " records altered in total\n\nSecurity    Percentage\n" + std::string(76, '\xC4') + "\n";
  for (const Row& row : rows) {
    std::string level = std::to_string(row.level);
    if (level.size() < 5) level.append(5 - level.size(), ' ');
    // The percentage is not padded: "100" moves its bar one column to the right of the bars beside
    // two-digit shares. A blank line follows each row.
    text += level + "       " + row.percentage + "        " + std::string(row.bar, '\xB1') + "\n\n";
  }
  return text;
}

// One user of a table: the record, the level it must end with, and its log line's reason.
struct Outcome {
  UserSpec user;
  // Held as the unsigned 16-bit value that goes into the record, not as the signed number that the
  // log prints.
  std::uint16_t final_level;
  std::string reason;
};

std::string users_of(const std::vector<Outcome>& table) {
  std::string file;
  for (const Outcome& row : table)
    file += make_record(row.user);
  return file;
}

// Rebuilds the same records and replaces only the level. Comparing the whole file with this result
// therefore also proves that no other byte moved and that the order of the records was kept.
std::string final_users_of(const std::vector<Outcome>& table) {
  std::string file;
  for (const Outcome& row : table)
    file += with_level(make_record(row.user), row.final_level);
  return file;
}

// Gives one line per record in file order, including users whose level stayed or is off the
// ladder.
std::string user_lines_of(const std::vector<Outcome>& table) {
  std::string lines;
  for (const Outcome& row : table) {
    // The cast makes the level signed, as the log shows it: a stored 65535 would be printed as -1.
    lines += user_line(row.user.name, static_cast<std::int16_t>(row.final_level), row.reason);
  }
  return lines;
}

// A limit is the exclusive upper end of its level's range, and the top level takes all that lies
// above. With limits 0.25 0.5 1 2, a ratio of 0.1 gives 10, while 0.5 equals the second limit and
// so passes on to 30. No downloads at all leads to the top, no uploads to the bottom.
TEST(QuorvintAutoAdjustTest, WorkedExample) {
  // Writer has 30 / 10 = 3 messages a call, above the bound 2, so 30 + 10 gives 40. At The Bound
  // has exactly 2, which does not count as above, and stays on 30. Clamped would reach 40 + 10 =
  // 50 and is held at the top level 40.
  const std::vector<Outcome> table = {
      {{.name = "Off The Ladder", .level = 50, .uploads = 1, .downloads = 10}, 50, kNotQualified},
      {{.name = "No Transfers", .level = 20}, 20, kNoTransfers + kNoBonus},
      {{.name = "Ratio Tenth", .level = 20, .uploads = 1, .downloads = 10},
       10,
       ratio(1, 10) + kNoBonus},
      {{.name = "Ratio Half", .level = 20, .uploads = 5, .downloads = 10},
       30,
       ratio(5, 10) + kNoBonus},
      {{.name = "Ratio Three", .level = 20, .uploads = 30, .downloads = 10},
       40,
       ratio(30, 10) + kNoBonus},
      {{.name = "No Downloads", .level = 20, .uploads = 5}, 40, ratio(5, 0) + kNoBonus},
      {{.name = "No Uploads", .level = 20, .downloads = 5}, 10, ratio(0, 5) + kNoBonus},
      {{.name = "Writer", .level = 20, .uploads = 5, .downloads = 10, .msgs = 30, .calls = 10},
       40,
       ratio(5, 10) + bonus(30, 10)},
      {{.name = "At The Bound",
        .level = 20,
        .uploads = 5,
        .downloads = 10,
        .msgs = 20,
        .calls = 10},
       30,
       ratio(5, 10) + kNoBonus},
      {{.name = "Clamped", .level = 20, .uploads = 30, .downloads = 10, .msgs = 30, .calls = 10},
       40,
       ratio(30, 10) + bonus(30, 10)},
  };
  Board board(worked_example_config(), users_of(table));
  const RunResult run = board.run();
  EXPECT_EQ(run.status, 0);
  // Eight records move; Off The Ladder and No Transfers keep their levels, yet both count among
  // the ten seen.
  EXPECT_EQ(run.output, auto_run_screen(8, 8, 10));
  EXPECT_EQ(board.users(), final_users_of(table));
  // On the ladder at the end: 10 twice, 20 once, 30 twice, 40 four times (nine users).
  EXPECT_EQ(
      board.log(),
      crlf(user_lines_of(table) +
           log_summary(8, 8, 10, {{10, "22", 12}, {20, "11", 6}, {30, "22", 12}, {40, "44", 23}})));
}

// The first two cases leave the user's level alone and warn; the other two pull a default level
// from outside the ladder to its nearest end without a warning. In all four the run itself
// succeeds with status 0.
TEST(QuorvintAutoAdjustTest, WorkedExampleConfigurationFaults) {
  struct Case {
    const char* what;
    std::string bonus;
    std::string default_level;
    Outcome outcome;
    // Also fixes the expected counts below: a record that draws the warning is not changed, and
    // one that does not is.
    bool warning;
  };
  // First case: 5 / 10 leads to 30, the bonus 5 makes 35, and the user keeps 20. Second: 15 lies
  // within 10 to 40 but is none of the levels, so Idle keeps 30. Then 5 becomes 10 and 45 becomes
  // 40, and Idle, who has no transfers, moves there.
  const Case cases[] = {
      {"35 is no ladder level",
       "5",
       "20",
       {{.name = "Writer", .level = 20, .uploads = 5, .downloads = 10, .msgs = 30, .calls = 10},
        20,
        ratio(5, 10) + bonus(30, 10)},
       true},
      {"default level 15",
       "10",
       "15",
       {{.name = "Idle", .level = 30}, 30, kNoTransfers + kNoBonus},
       true},
      {"default level 5 is raised",
       "10",
       "5",
       {{.name = "Idle", .level = 30}, 10, kNoTransfers + kNoBonus},
       false},
      {"default level 45 is lowered",
       "10",
       "45",
       {{.name = "Idle", .level = 30}, 40, kNoTransfers + kNoBonus},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Outcome> table = {c.outcome, c.outcome};  // the warning comes per record
    Board board(worked_example_config(c.bonus, c.default_level), users_of(table));
    const RunResult run = board.run();
    EXPECT_EQ(run.status, 0);
    // Both records are alike, so either neither changes or both do.
    const int changes = c.warning ? 0 : 2;
    EXPECT_EQ(run.output, auto_run_screen(changes, changes, 2,
                                          c.warning ? kConfigWarning + kConfigWarning : ""));
    EXPECT_EQ(board.users(), final_users_of(table));
    std::vector<Row> rows;
    // Each ladder level has a row, also when nobody holds it. Both users end on the same level, so
    // that row has the whole share and the other three show "00" with a bar of one.
    for (const int level : {10, 20, 30, 40}) {
      const bool all = level == c.outcome.final_level;
      // The unsigned literals are needed: inside braces, an int that is not a constant may not be
      // narrowed to the std::size_t of Row::bar.
      rows.push_back({level, all ? "100" : "00", all ? 51u : 1u});
    }
    EXPECT_EQ(board.log(), crlf(user_lines_of(table) + log_summary(changes, changes, 2, rows)));
  }
}

// With limits 1 2 3, Ann's 0.5 stays on 10, Bob's 1 equals the first limit and goes to 20, Cid's
// 1.5 brings him down from 30 to 20, and Dee's 5 goes to 30.
TEST(QuorvintRunLogTest, WorkedExampleAndOffTheLadder) {
  // Ladder 10 20 30 with limits 1 2 3: one user ends on 10, two on 20, one on 30, and a fifth
  // holds a level off the ladder, which has a line but no share.
  const std::vector<Outcome> table = {
      {{.name = "Ann", .level = 10, .uploads = 1, .downloads = 2}, 10, ratio(1, 2) + kNoBonus},
      {{.name = "Bob", .level = 10, .uploads = 1, .downloads = 1}, 20, ratio(1, 1) + kNoBonus},
      {{.name = "Cid", .level = 30, .uploads = 3, .downloads = 2}, 20, ratio(3, 2) + kNoBonus},
      {{.name = "Dee", .level = 10, .uploads = 5, .downloads = 1}, 30, ratio(5, 1) + kNoBonus},
      {{.name = "Eve", .level = 99, .uploads = 5, .downloads = 1}, 99, kNotQualified},
  };
  Board board(
      {.mode = "AUTOLOG ON", .default_level = "10", .levels = "10 20 30", .ratios = "1 2 3"},
      users_of(table));
  const RunResult run = board.run();
  EXPECT_EQ(run.status, 0);
  // Eve is among the five records seen, but the percentages in the log are shares of the four
  // users on the ladder: two of four on 20 make 50, not 40.
  EXPECT_EQ(run.output, auto_run_screen(3, 3, 5));
  EXPECT_EQ(board.users(), final_users_of(table));
  EXPECT_EQ(board.log(),
            crlf(user_lines_of(table) +
                 log_summary(3, 3, 5, {{10, "25", 13}, {20, "50", 26}, {30, "25", 13}})));
}

// With RATIO K the kilobyte fields decide and the file counts are ignored: the first user's 1:1
// files would give 1, but the log shows 3:0. The records also test how a name is read and how
// negative fields are printed.
TEST(QuorvintRunLogTest, UserLinesOfKilobyteRatiosNamesAndSignedFields) {
  std::string damaged = make_record(
      {.name = std::string(35, 'D'), .level = 20, .uploads = 1, .downloads = 1, .upload_kb = 3});
  damaged[0] = '\xC8';  // a length byte of 200: the name takes the 35 text bytes only
  // The explicit length 10 keeps the text behind the zero byte, which a plain C string would lose.
  // The log must end the name at the zero and show "Zed", while the record keeps all its bytes.
  std::string zero_inside = make_record({.name = std::string("Zed\0Hidden", 10), .level = 20});
  // Five characters more than the name column, to show that the log prints a long name whole.
  const std::string long_name(30, 'L');
  const std::string users = damaged + zero_inside +
                            make_record({.name = long_name,
                                         .level = 10,
                                         .uploads = 2,
                                         .downloads = 1,
                                         .msgs = 40,
                                         .calls = 10,
                                         .upload_kb = -5,
                                         .download_kb = 2}) +
                            make_record({.name = "Minus One", .level = 65535, .uploads = 9});
  Board board({.mode = "AUTOLOG ON",
               .levels = "10 20",
               .ratios = "1 2",
               .ratio_type = "RATIO K",
               .rules = {"3 10"}},
              users);
  const RunResult run = board.run();
  EXPECT_EQ(run.status, 0);
  // D: 3 KB up, 0 KB down is 3000: 20. Zed: no transfers: 20. L: -5 KB over 2 KB is below
  // every limit: 10, plus the bonus 10 for 4 messages a call: 20. Minus One: -1 is off the ladder.
  EXPECT_EQ(run.output, auto_run_screen(1, 1, 4));
  EXPECT_EQ(board.log(), crlf(user_line(std::string(35, 'D'), 20, "[UK:DK=3:0] " + kNoBonus) +
                              user_line("Zed", 20, kNoTransfers + kNoBonus) +
                              user_line(long_name, 20, "[UK:DK=-5:2] " + bonus(40, 10)) +
                              user_line("Minus One", -1, kNotQualified) +
                              log_summary(1, 1, 4, {{10, "00", 1}, {20, "100", 51}})));
  // Records are 158 bytes long, so the third starts at 2 * 158. It alone changes; the damaged
  // length byte and the text behind the zero must come back as they were.
  EXPECT_EQ(board.users(), damaged + zero_inside + with_level(users.substr(2 * 158, 158), 20) +
                               users.substr(3 * 158));
}

// The mass edit comes before the auto-adjust, which then judges the edited level. The levels in
// the table are therefore those after both steps.
TEST(QuorvintRunLogTest, SummaryWithAMassEditHasFourLines) {
  const std::vector<Outcome> table = {
      {{.name = "Ann", .level = 10, .uploads = 5, .downloads = 1}, 30, ratio(5, 1) + kNoBonus},
      {{.name = "Bob", .level = 20, .uploads = 1, .downloads = 5}, 10, ratio(1, 5) + kNoBonus},
  };
  Board board(
      {.mode = "AUTOLOG ON", .default_level = "10", .levels = "10 20 30", .ratios = "1 2 3"},
      users_of(table));
  // The edit sets Ann's 10 to 20, and the auto-adjust moves her on to 30.
  const RunResult run = board.run({"if", "=10", "sl=20"});
  EXPECT_EQ(run.status, 0);
  // Ann is touched by both steps but counts once among the altered records: two auto-adjust
  // changes and one edit match give 2 altered, not 3. The screen names the auto-adjust before the
  // mass edit, although the edit is applied first.
  EXPECT_EQ(run.output, kBanner + kProcessing + auto_adjust_summary(2) + mass_edit_summary(1) +
                            altered_summary(2, 2) + kFinished);
  EXPECT_EQ(board.users(), final_users_of(table));
  EXPECT_EQ(board.log(),
            crlf(user_lines_of(table) +
                 log_summary(2, 2, 2, {{10, "50", 26}, {20, "00", 1}, {30, "50", 26}}, 1)));
}

// Runs each board once without and once with a log from earlier. No log may appear, and an old one
// must keep its text, so it may be neither emptied nor removed.
TEST(QuorvintRunLogTest, NoLogWithoutAutologOn) {
  const std::string users = make_users_file({{.name = "Ann", .level = 10, .uploads = 5}});
  for (const bool old_log : {false, true}) {
    Board noauto({.mode = "NOAUTO"}, users);
    Board autolog_off(ConfigText{}, users);
    if (old_log) {
      noauto.dir().write("quorvint.log", "yesterday");
      autolog_off.dir().write("quorvint.log", "yesterday");
    }
    // The edit is needed here: NOAUTO without a mass edit has nothing to do and would end with
    // status 1.
    EXPECT_EQ(noauto.run({"IF", "=10", "SL=20"}).status, 0);
    EXPECT_EQ(autolog_off.run().status, 0);
    const std::optional<std::string> expected =
        old_log ? std::optional<std::string>("yesterday") : std::nullopt;
    EXPECT_EQ(noauto.log(), expected);
    EXPECT_EQ(autolog_off.log(), expected);
  }
}

// With no users the shares have nothing to be divided by. Each level must still get its row, with
// "00" and the shortest bar, and the run must succeed.
TEST(QuorvintRunLogTest, AnEmptyUsersFileGivesAnEmptyTable) {
  Board board({.mode = "AUTOLOG ON", .levels = "10 20", .ratios = "1 2"}, "");
  const RunResult run = board.run();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, auto_run_screen(0, 0, 0));
  EXPECT_EQ(board.users(), "");
  EXPECT_EQ(board.log(), crlf(log_summary(0, 0, 0, {{10, "00", 1}, {20, "00", 1}})));
}

// Both users would move up and a winner would be drawn if the run went on. The users file and the
// state file must both be as before, and the screen must show the error straight after the banner.
TEST(QuorvintRunLogTest, ALogThatCannotBeCreatedStopsTheRunBeforeTheDraw) {
  const std::string users = make_users_file(
      {{.name = "Ann", .level = 10, .uploads = 5}, {.name = "Bob", .level = 10, .uploads = 5}});
  Board board({.mode = "AUTOLOG ON", .lottery = "LOTTERY 1 99"}, users);
  // A directory under the log's name makes creating the file fail. Unlike withdrawn permissions,
  // this also works when the tests run as root.
  ASSERT_TRUE(std::filesystem::create_directory(board.dir().file_path("quorvint.log")));
  const RunResult run = board.run();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, kBanner + fatal_error_text("Unable to create quorvint.log"));
  EXPECT_EQ(board.users(), users);
  EXPECT_EQ(board.dir().read("QUORVINT.BBS"), lottery_state_file(0));  // no draw saved
}

// Short has 1 / 10 and drops to 10, Full has 30 / 10 and rises to 40. Unchanged has 0.3, which
// belongs to its present level 20, and Off holds -1, which is not on the ladder. So two of the
// four records move.
TEST(QuorvintUsersFileTest, OnlyLevelsChangeEveryOtherByteStays) {
  // Every record has opaque filler, flags, name bytes past its length and counts; one run
  // changes three levels, and the whole file must equal the original with just those levels.
  std::string short_name = make_record({.name = "Short",
                                        .level = 20,
                                        .uploads = 1,
                                        .downloads = 10,
                                        .flags = {0x81, 0x42, 0x24, 0x18}});
  short_name[0] = 2;  // the name is "Sh"; "ort" and the filler after it are opaque
  const std::string users =
      short_name + make_record({.name = "Unchanged", .level = 20, .uploads = 3, .downloads = 10}) +
      make_record({.name = "Full",
                   .level = 10,
                   .uploads = 30,
                   .downloads = 10,
                   .msgs = -3,
                   .calls = 7,
                   .upload_kb = 12345,
                   .download_kb = -12345,
                   .flags = {0xFF, 0xFF, 0xFF, 0xFF}}) +
      make_record({.name = "Off", .level = 65535, .uploads = 30, .downloads = 10});
  Board board(ConfigText{}, users);
  const RunResult run = board.run();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, auto_run_screen(2, 2, 4));
  // The offsets are multiples of the record size 158: 316 starts the third record and 474 the
  // fourth. Only the first and third are expected with a new level.
  EXPECT_EQ(board.users(), with_level(short_name, 10) + users.substr(158, 158) +
                               with_level(users.substr(316, 158), 40) + users.substr(474));
}

TEST(QuorvintUsersFileTest, ALevelStoredAs65535ComparesAsMinusOne) {
  // On a ladder that lists -1, a stored 65535 is a ladder level; on one that does not, the
  // record is left alone.
  const std::string users =
      make_users_file({{.name = "Ann", .level = 65535, .uploads = 5, .downloads = 1}});
  // Ann's ratio of 5 is above both limits, so from -1 she moves to the top level 10. Read as
  // 65535, her level would not be found on this ladder.
  Board on_ladder({.default_level = "10", .levels = "-1 10", .ratios = "1 2"}, users);
  EXPECT_EQ(on_ladder.run().output, auto_run_screen(1, 1, 1));
  EXPECT_EQ(record_level(on_ladder.users(), 0), 10);

  Board off_ladder({.default_level = "10", .levels = "10 20", .ratios = "1 2"}, users);
  EXPECT_EQ(off_ladder.run().output, auto_run_screen(0, 0, 1));
  EXPECT_EQ(off_ladder.users(), users);
}

// The two whole records are adjusted as usual, and the piece behind them is neither counted nor
// logged, but must be written back byte for byte.
TEST(QuorvintUsersFileTest, ATrailingFragmentIsLeftUnchanged) {
  const std::string records = make_users_file(
      {{.name = "Ann", .level = 10, .uploads = 5}, {.name = "Bob", .level = 10, .uploads = 5}});
  // Cut at 100 of 158 bytes. The level is stored at offset 132, so the piece does not even contain
  // one.
  const std::string fragment =
      make_record({.name = "Cut", .level = 10, .uploads = 5}).substr(0, 100);
  Board board({.mode = "AUTOLOG ON", .levels = "10 20", .ratios = "1 2"}, records + fragment);
  const RunResult run = board.run();
  EXPECT_EQ(run.status, 0);
  // The warning names the length of the piece, and stands after the processing line and before the
  // counts. It does not change the exit status.
  EXPECT_EQ(run.output,
            kBanner + kProcessing +
                " \xFE Warning: the users file ends in a partial record of 100 bytes, left "
                "unchanged\n" +
                auto_adjust_summary(2) + altered_summary(2, 2) + kFinished);
  EXPECT_EQ(board.users(), with_level(records.substr(0, 158), 20) +
                               with_level(records.substr(158), 20) + fragment);
  EXPECT_EQ(board.log(), crlf(user_line("Ann", 20, ratio(5, 0) + kNoBonus) +
                              user_line("Bob", 20, ratio(5, 0) + kNoBonus) +
                              log_summary(2, 2, 2, {{10, "00", 1}, {20, "100", 51}})));
}

// Three bytes make no record, so the counts are 0 of 0. The run still succeeds and leaves the
// bytes in place.
TEST(QuorvintUsersFileTest, AFragmentAloneIsNoRecord) {
  Board board(ConfigText{}, "abc");
  const RunResult run = board.run();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, kBanner + kProcessing +
                            " \xFE Warning: the users file ends in a partial record of 3 bytes, "
                            "left unchanged\n" +
                            auto_adjust_summary(0) + altered_summary(0, 0) + kFinished);
  EXPECT_EQ(board.users(), "abc");
}

// 40000 records and 35000 changes both exceed 32767, the largest signed 16-bit number, so a count
// kept in 16 bits would come out wrong on the screen and in the log.
TEST(QuorvintUsersFileTest, MoreThan32767RecordsAreCountedTrue) {
  // 40000 users: the first 35000 move from 10 to 20, the last 5000 have no transfers and stay.
  constexpr int kUsers = 40000;
  constexpr int kMoved = 35000;
  std::string users;
  std::string expected_users;
  std::string expected_lines;
  for (int i = 0; i < kUsers; ++i) {
    const std::string name = "User " + std::to_string(i + 1);
    const bool moves = i < kMoved;
    // Users who move get 5 uploads to 1 download, a ratio above both limits; the others get 0 and
    // 0. Those have no transfers and take the default level, which is the 10 they already hold.
    const std::int16_t transfers = moves ? 1 : 0;
    const std::string record = make_record({.name = name,
                                            .level = 10,
                                            .uploads = static_cast<std::int16_t>(5 * transfers),
                                            .downloads = transfers});
    users += record;
    expected_users += moves ? with_level(record, 20) : record;
    expected_lines +=
        user_line(name, moves ? 20 : 10, moves ? ratio(5, 1) + kNoBonus : kNoTransfers + kNoBonus);
  }
  Board board({.mode = "AUTOLOG ON", .default_level = "10", .levels = "10 20", .ratios = "1 2"},
              users);
  const RunResult run = board.run();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, auto_run_screen(kMoved, kMoved, kUsers));
  // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts on failure, and
  // the users file alone has 40000 * 158 = 6320000 bytes.
  EXPECT_TRUE(board.users() == expected_users);
  // 12.5 and 87.5 percent round to the even neighbour.
  EXPECT_TRUE(board.log() == crlf(expected_lines + log_summary(kMoved, kMoved, kUsers,
                                                               {{10, "12", 7}, {20, "88", 44}})));
}

// The ladder lines are nonsense on purpose. The run must stop with "Nothing to do!" and not with a
// complaint about them, and must leave the users file alone and write no log.
TEST(QuorvintDriverTest, NothingToDo) {
  const std::string users = make_users_file({{.name = "Ann", .level = 10, .uploads = 5}});
  Board board({.mode = "NOAUTO", .default_level = "0", .levels = "bad", .ratios = "lines"}, users);
  const RunResult run = board.run();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, kBanner + fatal_error_text("Nothing to do!"));
  EXPECT_EQ(board.users(), users);
  EXPECT_EQ(board.log(), std::nullopt);
}

// L20 selects levels below 20, so Ann's 10 matches and Bob's 30 does not. She gets 15 although
// that is no level of the default ladder, as NOAUTO leaves it unused. The screen has no
// auto-adjust line at all, not one with a count of 0.
TEST(QuorvintDriverTest, MassEditWithNoautoPrintsTwoSummaryLines) {
  const std::string users = make_users_file(
      {{.name = "Ann", .level = 10, .uploads = 5}, {.name = "Bob", .level = 30, .uploads = 5}});
  Board board({.mode = "NOAUTO"}, users);
  const RunResult run = board.run({"IF", "L20", "SL=15"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            kBanner + kProcessing + mass_edit_summary(1) + altered_summary(1, 2) + kFinished);
  EXPECT_EQ(board.users(), with_level(users.substr(0, 158), 15) + users.substr(158));
  EXPECT_EQ(board.log(), std::nullopt);
}

}  // namespace
}  // namespace qv::testing
