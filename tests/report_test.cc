// The run's report (--report=FILE) and the dry run's data form (--dry-run --json), end to end,
// read back with a JSON parser: the report's counts are the screen's, its "records_changed"
// is what a byte comparison of the users file finds, and the dry run's lines are the records
// the real run then changes, with their values before and after. Without these options, no
// output changes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/cp437.h"
#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

using Json = nlohmann::json;

// The length of one user record in bytes: record n starts at n * 158, so record 3 starts at byte
// 474. Within a record, these tests read the name's length at byte 0, the name from byte 1 and the
// level at bytes 132 and 133.
constexpr std::size_t kRecord = 158;
constexpr const char* kRunTime = "2026-12-23 10:00:00";  // a day after the last draw

// A board on which a run changes every file: log, lottery (two winners) and bulletins.
std::string config() {
  // The 2 of the LOTTERY line comes back in the report as "winners_configured"; a test that counts
  // winners depends on it.
  return ConfigText{.mode = "AUTOLOG ON",
                    .lottery = "LOTTERY 2 99",
                    .top = "TOP TOPG.BBS TOPA.BBS",
                    .rules = {"2.5 -10"}}
      .text();
}

// Forty callers whose level, uploads and first flag byte cycle with periods 2, 5 and 3, so all 30
// combinations occur. Record 7, for example, has level 40, 2 uploads and flag byte 1. The quotes
// and the byte above 127 in each name make the JSON output escape and convert it.
std::string users() {
  std::vector<UserSpec> rows;
  for (int i = 0; i < 40; ++i) {
    rows.push_back({.name = "Caller, \"" + std::to_string(i) + "\" \x94",  // a comma, quotes, o
                    .level = static_cast<std::uint16_t>(i % 2 == 0 ? 10 : 40),
                    .uploads = static_cast<std::int16_t>(i % 5),
                    .downloads = 2,
                    .flags = {static_cast<std::uint8_t>(i % 3), 0, 0, 0}});
  }
  return make_users_file(rows);
}

// Compares the two files slice by slice, adding 1 for each slice with a different byte, however
// many differ. The loop follows the size of `a`: records beyond it in `b` are not counted, and a
// `b` that is shorter by more than a record makes compare throw, so both should have the same
// length.
std::size_t records_differing(const std::string& a, const std::string& b) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < a.size(); at += kRecord)
    count += a.compare(at, kRecord, b, at, kRecord) != 0;
  return count;
}

// The number after `label` on the screen ("security levels, <n> records").
std::int64_t number_after(const std::string& screen, const std::string& label) {
  // The first occurrence counts, and stoll stops at the first character after the digits. A label
  // that is not found fails the test and gives -1, which no real count equals; ASSERT cannot be
  // used in a function that returns a value.
  const std::size_t at = screen.find(label);
  EXPECT_NE(at, std::string::npos) << label << " in\n" << screen;
  return at == std::string::npos ? -1 : std::stoll(screen.substr(at + label.size()));
}

// The screen's " * <n> out of <m> records altered".
std::int64_t altered_on_screen(const std::string& screen) {
  // The match holds iterators into `screen`, not copies, so the text has to outlive it; as the
  // caller's string, it does.
  std::smatch found;
  const std::regex line(" \xFE ([0-9]+) out of [0-9]+ records altered\n");
  EXPECT_TRUE(std::regex_search(screen, found, line)) << screen;
  return found.empty() ? -1 : std::stoll(found[1]);
}

// Reads r.json without throwing: a file that is not there becomes a JSON null and malformed text a
// discarded value. Neither is an object, so a caller can test is_object() before it looks up keys.
Json report_of(const TempDir& dir) {
  const std::optional<std::string> text = dir.read("r.json");
  EXPECT_TRUE(text) << "no report";
  return Json::parse(text.value_or("null"), nullptr, /*allow_exceptions=*/false);
}

// The test does not fix who wins the draw. It takes the expected values from the screen and from
// the users file before and after the run, so it holds for whichever records are drawn.
TEST(ReportTest, ARunsReportHoldsTheScreensCountsAndWhatChangedInTheUsersFile) {
  TempDir dir;
  write_board(dir, busy_board(config(), users()));
  // The run rewrites the users file in place of these bytes, so they have to be kept before it
  // starts.
  const std::string before = dir.read("USERS.BBS").value();
  const RunResult run =
      run_program(quorvint_binary(), dir.path(), {"--report=r.json", "IF", "A1=1", "SL=30"},
                  {.fake_time = kRunTime});
  ASSERT_EQ(run.status, 0) << run.output << run.error_output;
  const Json report = report_of(dir);
  // Has to come before the lookups: operator[] with a key throws on a const value that is no
  // object, which would hide the real cause.
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["mode"], "run");
  EXPECT_EQ(report["exit_status"], 0);
  EXPECT_EQ(report["board"], "complete");
  EXPECT_TRUE(report["failure"].is_null());
  EXPECT_EQ(report["counts"]["records_seen"], 40);
  EXPECT_EQ(report["counts"]["records_altered"], altered_on_screen(run.output));
  EXPECT_EQ(report["counts"]["auto_adjust_changes"], number_after(run.output, "security levels, "));
  EXPECT_EQ(report["counts"]["mass_edit_matches"], number_after(run.output, "mass user edit, "));
  EXPECT_EQ(report["records_changed"], records_differing(before, dir.read("USERS.BBS").value()));
  EXPECT_EQ(report["records_left"], 0);
  // The winners the screen names, in UTF-8.
  ASSERT_EQ(report["winners"].size(), 2u);
  // "record" counts from zero, so it multiplies straight into a byte offset. The name is cut out
  // by its length byte, cast to unsigned because a plain char above 127 could turn negative and
  // then into a huge length.
  for (const Json& winner : report["winners"]) {
    const std::string name = winner["name"];
    const std::size_t record = winner["record"];
    const std::string on_screen =
        before.substr(record * kRecord + 1, static_cast<unsigned char>(before[record * kRecord]));
    EXPECT_EQ(name, utf8_of_cp437(on_screen));
    // The screen shows the name in the file's own bytes, so the search uses the unconverted name,
    // while the report's is compared in UTF-8.
    EXPECT_NE(run.output.find("    " + on_screen + "\n"), std::string::npos) << name;
  }
  // The temporary directory may be reached through a symbolic link; canonical() resolves it so
  // that the paths can be compared as text.
  const std::string directory = std::filesystem::canonical(dir.path()).string();
  // Checks only that these files are listed; others may be listed as well.
  for (const char* file :
       {"USERS.BBS", "QUORVINT.BBS", "quorvint.log", "TOPG.BBS", "TOPA.BBS", "QUORVINT.LST"}) {
    const std::string path = directory + "/" + file;
    EXPECT_NE(std::find(report["files_written"].begin(), report["files_written"].end(), path),
              report["files_written"].end())
        << path;
  }
  EXPECT_TRUE(report["interrupted_run"].is_null());
  EXPECT_FALSE(dir.exists("r.json.qvtmp"));
  // The whole object is compared, so an additional key fails too, and a draw without misses has to
  // give an empty array, not null.
  EXPECT_EQ(report["lottery"], Json({{"winners_configured", 2},
                                     {"numbers_drawn", 2},
                                     {"draws_without_winner", Json::array()}}));
  // The moves between levels are those of the users file's bytes, most records first.
  const std::string after = dir.read("USERS.BBS").value();
  // Counts the records for each pair of old and new level. A record that changed in other fields
  // but kept its level is left out, so the sum can be lower than "records_changed".
  std::map<std::pair<int, int>, int> moved;
  for (std::size_t i = 0; i * kRecord < before.size(); ++i) {
    if (record_level(before, i) != record_level(after, i))
      ++moved[{record_level(before, i), record_level(after, i)}];
  }
  std::map<std::pair<int, int>, int> reported;
  // Higher than any count here, so the first move passes; after it, equal counts may follow each
  // other but none may rise.
  int last_count = 1 << 30;
  for (const Json& move : report["level_moves"]) {
    // Assigned, not added: a pair reported twice, say with 3 and 2, would leave 2 instead of 5 and
    // fail the comparison below.
    reported[{move["from"], move["to"]}] = move["records"];
    EXPECT_LE(move["records"].get<int>(), last_count) << move;
    last_count = move["records"];
  }
  EXPECT_EQ(reported, moved);
  // Two empty maps would be equal as well, and a single move would say nothing about the order, so
  // the board has to yield at least two.
  EXPECT_GT(moved.size(), 1u);
}

// A day with fewer winners than the LOTTERY line asks for: the report says which numbers of the
// draw gave none and why, as standard error does, and neither counts it as a warning.
TEST(ReportTest, TheReportSaysWhichDrawsGaveNoWinnerAndWhy) {
  TempDir dir;
  // Three numbers are drawn for the three records after record 0, so each of them comes up in
  // whatever order. Only Dee's level can win, which makes the result known without fixing the
  // draw.
  const std::string users = make_users_file({{.name = "Sysop", .level = 20},
                                             {.name = "B\x94rje", .level = 50},
                                             {.name = "Cy", .level = 65535},
                                             {.name = "Dee", .level = 30}});
  write_board(dir, busy_board(ConfigText{.lottery = "LOTTERY 3 99"}.text(), users));
  // Under --strict a warning would end the run with status 1, so status 0 also shows that the
  // misses are no warnings.
  const RunResult run = run_program(quorvint_binary(), dir.path(), {"--strict", "--report=r.json"},
                                    {.fake_time = kRunTime});
  ASSERT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(run.output, kBanner + kProcessing + kDrawingHeading + "    Dee\n" +
                            auto_adjust_summary(0) + altered_summary(1, 4) + kFinished);
  const Json report = report_of(dir);
  EXPECT_EQ(report["winners"], Json::parse(R"([{"record": 3, "name": "Dee"}])"));
  EXPECT_TRUE(report["warnings"].empty());
  const Json& lottery = report["lottery"];
  EXPECT_EQ(lottery["winners_configured"], 3);
  EXPECT_EQ(lottery["numbers_drawn"], 3);
  ASSERT_EQ(lottery["draws_without_winner"].size(), 2u);
  Json without_draws = Json::array();
  int last_draw = 0;
  // Taken by value, because "draw" is erased from it below while the report is const.
  for (Json miss : lottery["draws_without_winner"]) {
    const int draw = miss["draw"];
    // Starting from 0, this also requires the first draw number to be at least 1.
    EXPECT_GT(draw, last_draw) << "in the order of the draw";
    last_draw = draw;
    // Standard error's line for the same draw.
    const std::int64_t record = miss["record"];
    const std::string name = record == 1 ? "B\x94rje" : "Cy";
    // Standard error counts records from one and the report from zero: record 1 in the report is
    // "record 2 (B\x94rje)" here, with the name in the board's bytes.
    EXPECT_NE(run.error_output.find("quorvint: lottery draw " + std::to_string(draw) +
                                    " of 3 gave no winner: record " + std::to_string(record + 1) +
                                    " (" + name + ") is at level "),
              std::string::npos)
        << run.error_output;
    // Which draw hit which record is not fixed, so the draw number is removed and the rest sorted
    // by record before the comparison.
    miss.erase("draw");
    without_draws.push_back(miss);
  }
  std::sort(without_draws.begin(), without_draws.end(),
            [](const Json& a, const Json& b) { return a["record"] < b["record"]; });
  EXPECT_EQ(without_draws, Json::parse(R"([
      {"record": 1, "name": "B\u00f6rje", "level": 50, "reset": false, "reason": "off the ladder"},
      {"record": 2, "name": "Cy", "level": 65535, "reset": false, "reason": "off the ladder"}])"));
  // A nightly job counts the winners as the objects that begin with "record".
  const std::string text = dir.read("r.json").value_or("");
  // Searches the raw text, because parsing would lose what matters here: that a winner's object
  // starts with "record", without spaces, and that a miss does not.
  std::size_t objects = 0;
  for (std::size_t at = text.find(R"({"record":)"); at != std::string::npos;
       at = text.find(R"({"record":)", at + 1))
    ++objects;
  EXPECT_EQ(objects, 1u);
}

// For a reader anywhere else: the start as RFC 3339 in UTC, whatever the board's zone, and
// every file by its absolute path, a relative one from the run's directory and a DOS path as
// its drive's directory found it, relative too.
TEST(ReportTest, GivesTheStartInUtcAndEveryFileByItsAbsolutePath) {
  TempDir dir;
  Board board = busy_board(ConfigText{.users = "C:\\BBS\\USERS.BBS",
                                      .mode = "AUTOLOG ON",
                                      .lottery = "LOTTERY 2 99",
                                      .top = "TOP ./txt/TOPG.BBS TOPA.BBS"}
                               .text(),
                           users());
  // The configuration names C:\BBS\USERS.BBS and drive C is dos/c below the run's directory, so
  // the file has to lie at dos/c/BBS/USERS.BBS.
  board["dos/c/BBS/USERS.BBS"] = board.at("USERS.BBS");
  board.erase("USERS.BBS");
  board["txt/TOPG.BBS"] = board.at("TOPG.BBS");
  board.erase("TOPG.BBS");
  std::filesystem::create_directories(dir.file_path("dos/c/BBS"));
  std::filesystem::create_directories(dir.file_path("txt"));
  write_board(dir, board);
  // In a POSIX zone the sign is reversed: XST-13 lies 13 hours east of UTC, where the clock shows
  // 23:00. A start given in local time would therefore not match 10:00:00Z.
  const RunResult run =
      run_program(quorvint_binary(), dir.path(), {"--report=r.json"},
                  {.fake_time = kRunTime, .environment = {"TZ=XST-13", "QUORVINT_DRIVE_C=dos/c"}});
  ASSERT_EQ(run.status, 0) << run.output << run.error_output;
  const Json report = report_of(dir);
  EXPECT_EQ(report["started"], "2026-12-23T10:00:00Z");
  const std::string at = std::filesystem::canonical(dir.path()).string() + "/";
  // The log and the bulletins come with a .qvold file each; the users file, the state file and
  // QUORVINT.LST do not.
  const std::set<std::string> expected = {at + "dos/c/BBS/USERS.BBS",
                                          at + "QUORVINT.BBS",
                                          at + "quorvint.log",
                                          at + "quorvint.log.qvold",
                                          at + "txt/TOPG.BBS",
                                          at + "txt/TOPG.BBS.qvold",
                                          at + "TOPA.BBS",
                                          at + "TOPA.BBS.qvold",
                                          at + "QUORVINT.LST"};
  EXPECT_EQ(report["files_written"].get<std::set<std::string>>(), expected);
  // A set hides repeated entries, so the sizes are compared to catch a file listed twice.
  EXPECT_EQ(report["files_written"].size(), expected.size());
}

TEST(ReportTest, AStoppedRunsReportSaysWhyAndThatNothingChanged) {
  TempDir dir;
  // The ratios with decimal commas give the one warning that --strict turns into the failure.
  Board board =
      busy_board(ConfigText{.levels = "10 20 30 40", .ratios = "0,25 0,5 1 2"}.text(), users());
  write_board(dir, board);
  const RunResult run = run_program(quorvint_binary(), dir.path(), {"--strict", "--report=r.json"},
                                    {.fake_time = kRunTime});
  ASSERT_EQ(run.status, 1);
  const Json report = report_of(dir);
  EXPECT_EQ(report["exit_status"], 1);
  EXPECT_EQ(report["failure"]["message"], "--strict made the warnings errors");
  // Null, not 0: the run stopped before there was anything to count.
  EXPECT_TRUE(report["counts"].is_null());
  EXPECT_TRUE(report["records_changed"].is_null());
  ASSERT_EQ(report["warnings"].size(), 1u);
  EXPECT_EQ(report["warnings"][0]["line"], 7);
  // The report is the one file this run may add, so it is taken out of both sides; the rest of the
  // directory has to equal the board as written.
  board.erase("r.json");
  Board after = board_in(dir);
  after.erase("r.json");
  EXPECT_EQ(after, board);
}

// An undo writes what its run wrote, and QUORVINT.LST too: its own record in place of the run's.
TEST(ReportTest, AnUndosReportNamesTheFilesItPutBackAndItsRecord) {
  TempDir dir;
  write_board(dir, busy_board(config(), users()));
  // The undo needs a completed run to take back, so a failure here ends the test.
  ASSERT_EQ(
      run_program(quorvint_binary(), dir.path(), {"IF", "A1=1", "SL=30"}, {.fake_time = kRunTime})
          .status,
      0);
  const RunResult undo = run_program(quorvint_binary(), dir.path(), {"--undo", "--report=r.json"},
                                     {.fake_time = kRunTime});
  ASSERT_EQ(undo.status, 0) << undo.output << undo.error_output;
  const Json report = report_of(dir);
  EXPECT_EQ(report["mode"], "undo");
  const std::string at = std::filesystem::canonical(dir.path()).string() + "/";
  // Copied out of the const report to be sorted. In byte order capitals come before small letters,
  // which is why quorvint.log stands last in the expected list.
  std::vector<std::string> written = report["files_written"];
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written,
            (std::vector<std::string>{at + "QUORVINT.BBS", at + "QUORVINT.LST", at + "TOPA.BBS",
                                      at + "TOPG.BBS", at + "USERS.BBS", at + "quorvint.log"}));
}

TEST(ReportTest, TheReportOfARunThatDiscardedAnInterruptedOneSaysSo) {
  TempDir dir;
  write_board(dir, busy_board(config(), users()));
  // A run broken off before its commit leaves its journal; a copy stands in for the kill.
  const RunResult dry = run_program(quorvint_binary(), dir.path(), {"--dry-run"});
  ASSERT_EQ(dry.status, 0);
  // With no more than these four bytes in the journal, the report can give neither a name for the
  // run nor a number of records.
  dir.write("QUORVINT.JNL", "torn");
  const RunResult run =
      run_program(quorvint_binary(), dir.path(), {"--report=r.json"}, {.fake_time = kRunTime});
  ASSERT_EQ(run.status, 0) << run.output;
  const Json report = report_of(dir);
  EXPECT_EQ(report["interrupted_run"]["outcome"], "discarded");
  EXPECT_EQ(report["interrupted_run"]["run"], "an interrupted run");
  EXPECT_TRUE(report["interrupted_run"]["records_changed"].is_null());
}

TEST(ReportTest, AReportThatCannotBeWrittenChangesNeitherTheRunNorItsStatus) {
  TempDir dir;
  write_board(dir, busy_board(config(), users()));
  for (const char* path :
       {"--report=USERS.BBS", "--report=nodir/r.json", "--report=QUORVINT.CFG"}) {
    SCOPED_TRACE(path);
    // Read anew on each pass, because all three runs work on the same board and each may change
    // the users file.
    const std::string users_before = dir.read("USERS.BBS").value();
    const std::string config_before = dir.read("QUORVINT.CFG").value();
    const RunResult run = run_program(quorvint_binary(), dir.path(), {path});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.error_output.find("quorvint: cannot write the report "), std::string::npos)
        << run.error_output;
    EXPECT_EQ(dir.read("QUORVINT.CFG"), config_before);
    // The run itself may change records here, so only the size is compared: it stays the same when
    // records are edited in place.
    EXPECT_EQ(dir.read("USERS.BBS").value().size(), users_before.size());
  }
}

TEST(DryRunJsonTest, ListsTheRecordsTheRunThenChangesWithTheirValuesAndNothingElse) {
  TempDir dir;
  write_board(dir, busy_board(config(), users()));
  const std::string before = dir.read("USERS.BBS").value();
  const std::vector<std::string> edit = {"IF", "A1=1", "C3=1"};
  std::vector<std::string> dry_args = {"--dry-run", "--json"};
  dry_args.insert(dry_args.end(), edit.begin(), edit.end());
  // The dry run has to come first, on the untouched board, and with the same clock and edit as the
  // real run; otherwise the two could differ in what they change.
  const RunResult dry =
      run_program(quorvint_binary(), dir.path(), dry_args, {.fake_time = kRunTime});
  ASSERT_EQ(dry.status, 0) << dry.error_output;
  const RunResult real = run_program(quorvint_binary(), dir.path(), edit, {.fake_time = kRunTime});
  ASSERT_EQ(real.status, 0);
  const std::string after = dir.read("USERS.BBS").value();

  std::istringstream lines(dry.output);
  std::string line;
  std::size_t listed = 0;
  std::map<std::pair<int, int>, int> moved;
  while (std::getline(lines, line)) {
    const Json change = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(change.is_object()) << line;
    const std::size_t record = change["record"];
    const std::string old_record = before.substr(record * kRecord, kRecord);
    const std::string new_record = after.substr(record * kRecord, kRecord);
    // Each listed record has to differ in the files; the count after the loop then has to reach
    // the number of all that differ.
    EXPECT_NE(old_record, new_record) << record;
    // The level is stored low byte first: 300 would be the bytes 44 and 1, read as 44 + 256 * 1.
    // The casts keep bytes above 127 from counting as negative.
    EXPECT_EQ(change["level_before"], static_cast<unsigned char>(old_record[132]) +
                                          256 * static_cast<unsigned char>(old_record[133]));
    EXPECT_EQ(change["level_after"], static_cast<unsigned char>(new_record[132]) +
                                         256 * static_cast<unsigned char>(new_record[133]));
    const std::string name = change["name"];
    EXPECT_TRUE(name.starts_with("Caller, \"")) << name;
    ++listed;
    if (change["level_before"] != change["level_after"])
      ++moved[{change["level_before"], change["level_after"]}];
  }
  EXPECT_EQ(listed, records_differing(before, after));
  // The table of moves that ends the screen's list goes to standard error, one line a move.
  std::map<std::pair<int, int>, int> said;
  std::istringstream errors(dry.error_output);
  const std::regex move_line("quorvint: level ([0-9]+) -> ([0-9]+): ([0-9]+) records?");
  while (std::getline(errors, line)) {
    std::smatch found;
    // The pattern has to match the whole line, so anything else on standard error fails the test
    // too.
    ASSERT_TRUE(std::regex_match(line, found, move_line)) << line;
    said[{std::stoi(found[1]), std::stoi(found[2])}] = std::stoi(found[3]);
  }
  EXPECT_EQ(said, moved);
}

}  // namespace
}  // namespace qv::testing
