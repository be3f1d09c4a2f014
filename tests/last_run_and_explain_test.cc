// What happened to the board, and why, end to end: quorvint --last after a real run lists what
// that run's dry run listed, and quorvint --explain reads a DOS board as the run does and says
// what the run then does. Neither changes a byte or takes a lock: a run in the middle of its
// work, holding the board's locks, does not hold them up, and the directory is as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

using Json = nlohmann::json;

constexpr const char* kRunTime = "2026-12-23 10:00:00";   // the board last drew on the 22nd
constexpr const char* kUndoTime = "2026-12-24 08:00:00";  // the next morning
const std::vector<std::string> kEdit = {"IF", "A1=1", "SL=30"};

std::string config() {
  return ConfigText{.mode = "AUTOLOG ON",
                    .lottery = "LOTTERY 2 99",
                    .top = "TOP TOPG.BBS TOPA.BBS",
                    .levels = "10 20 30 40 50",
                    .ratios = "0.25 0.5 1 2 4",
                    .rules = {"3 10", "1.5 -10"}}
      .text();
}

std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& words) {
  options.insert(options.end(), words.begin(), words.end());
  return options;
}

RunResult quorvint(const TempDir& dir, const std::vector<std::string>& arguments,
                   RunOptions options = at_time(kRunTime)) {
  return run_program(quorvint_binary(), dir.path(), arguments, options);
}

TEST(LastRunEndToEndTest, ListsTheRecordsTheRunsDryRunListedAndChangesNothing) {
  TempDir dir;
  write_board(dir, busy_board(config(), many_callers(2000)));
  const RunResult dry = quorvint(dir, with({"--dry-run", "--json"}, kEdit));
  ASSERT_EQ(dry.status, 0) << dry.error_output;
  ASSERT_EQ(quorvint(dir, kEdit).status, 0);

  const auto after_the_run = snapshot(dir);
  const RunResult last = quorvint(dir, {"--last", "--json"});
  EXPECT_EQ(last.status, 0) << last.error_output;
  EXPECT_EQ(last.output, dry.output);
  EXPECT_NE(last.error_output.find("quorvint: mass edit: IF A1=1 SL=30\n"), std::string::npos)
      << last.error_output;
  const RunResult text = quorvint(dir, {"--last"});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(text.output.starts_with("last run: Wed Dec 23 10:00:00 2026\nkind: run\n"))
      << text.output;
  EXPECT_EQ(snapshot(dir), after_the_run);

  // A QUORVINT.LST that others may write could say anything: it is not read.
  ASSERT_EQ(chmod(dir.file_path("QUORVINT.LST").c_str(), 0666), 0);
  const RunResult open_to_all = quorvint(dir, {"--last"});
  EXPECT_EQ(open_to_all.status, 1);
  EXPECT_EQ(open_to_all.output, "");
  const std::string uid = std::to_string(geteuid());
  EXPECT_EQ(open_to_all.error_output,
            "quorvint: QUORVINT.LST is owned by uid " + uid +
                " and has mode 0666: quorvint acts only on a journal of its own user (uid " + uid +
                ") or root that no group or other may write; check who wrote it\n");
}

// The changes of --json's lines, each with its before and after swapped when `taken_back`.
std::vector<Json> changes_of(const std::string& lines, bool taken_back = false) {
  std::vector<Json> changes;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    Json change = Json::parse(line);
    if (taken_back) {
      std::swap(change["level_before"], change["level_after"]);
      std::swap(change["flags_before"], change["flags_after"]);
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

// After an undo, --last shows the undo: when it ran, the run it took back, what it restored and
// put back, and each record as the undo changed it, the run's own changes taken back, as the
// undo's dry run listed them. The next run's record takes its place.
TEST(LastRunEndToEndTest, AfterAnUndoShowsTheUndoUntilTheNextRun) {
  TempDir dir;
  write_board(dir, busy_board(config(), many_callers(200)));
  const RunResult run_dry = quorvint(dir, with({"--dry-run", "--json"}, kEdit));
  ASSERT_EQ(quorvint(dir, kEdit).status, 0);
  const RunResult undo_dry = quorvint(dir, {"--undo", "--dry-run"}, at_time(kUndoTime));
  ASSERT_EQ(quorvint(dir, {"--undo"}, at_time(kUndoTime)).status, 0);

  const auto after_the_undo = snapshot(dir);
  const RunResult json = quorvint(dir, {"--last", "--json"});
  const RunResult text = quorvint(dir, {"--last"});
  EXPECT_EQ(snapshot(dir), after_the_undo);
  ASSERT_EQ(json.status, 0) << json.error_output;
  const std::vector<Json> restored = changes_of(json.output);
  EXPECT_EQ(restored, changes_of(run_dry.output, /*taken_back=*/true));
  int levels = 0;
  int flags = 0;
  for (const Json& change : restored) {
    levels += change["level_before"] != change["level_after"];
    flags += change["flags_before"] != change["flags_after"];
  }
  const std::string heading =
      "last run: Thu Dec 24 08:00:00 2026\n"
      "kind: undo of the run of Wed Dec 23 10:00:00 2026\n"
      "records restored: " +
      std::to_string(restored.size()) + " (levels " + std::to_string(levels) + ", flags " +
      std::to_string(flags) +
      ")\n"
      "QUORVINT.BBS: restored: the next run draws the lottery again\n"
      "file put back: quorvint.log, from quorvint.log.qvold\n"
      "file put back: TOPG.BBS, from TOPG.BBS.qvold\n"
      "file put back: TOPA.BBS, from TOPA.BBS.qvold\n";
  ASSERT_EQ(text.status, 0) << text.error_output;
  EXPECT_EQ(text.error_output, "");
  const std::size_t list = undo_dry.output.find("    record ");
  const std::size_t list_end = undo_dry.output.find(" \xFE Dry run: nothing was written");
  ASSERT_NE(list, std::string::npos) << undo_dry.output;
  EXPECT_EQ(text.output, heading + undo_dry.output.substr(list, list_end - list));
  EXPECT_TRUE(json.error_output.starts_with(
      "quorvint: last run: Thu Dec 24 08:00:00 2026\n"
      "quorvint: kind: undo of the run of Wed Dec 23 10:00:00 2026\n"))
      << json.error_output;

  ASSERT_EQ(quorvint(dir, {}, at_time(kUndoTime)).status, 0);
  EXPECT_TRUE(quorvint(dir, {"--last"})
                  .output.starts_with("last run: Thu Dec 24 08:00:00 2026\nkind: run\n"));
}

// A run that found the run before broken off after its commit mark, and finished it first,
// says so in its kind. Here the run before went down just as its journal became QUORVINT.LST,
// a rename that never reached the disk.
TEST(LastRunEndToEndTest, ARunThatFirstFinishedAnInterruptedOneSaysSo) {
  TempDir dir;
  write_board(dir, busy_board(config(), many_callers(200)));
  ASSERT_EQ(quorvint(dir, kEdit).status, 0);
  std::filesystem::rename(dir.file_path("QUORVINT.LST"), dir.file_path("QUORVINT.JNL"));
  const RunResult next = quorvint(dir, {"IF", "A2=1", "SL=40"}, at_time(kUndoTime));
  ASSERT_EQ(next.status, 0) << next.output << next.error_output;
  ASSERT_NE(next.output.find(" \xFE Finished the interrupted run of Wed Dec 23 10:00:00 2026: "),
            std::string::npos)
      << next.output;

  const std::string said =
      "last run: Thu Dec 24 08:00:00 2026\n"
      "kind: run (it first finished the interrupted run of Wed Dec 23 10:00:00 2026)\n"
      "mass edit: IF A2=1 SL=40\n";
  const RunResult text = quorvint(dir, {"--last"});
  EXPECT_EQ(text.status, 0) << text.error_output;
  EXPECT_TRUE(text.output.starts_with(said)) << text.output;
  // Standard output stays the records' JSON Lines; the heading goes to standard error.
  const RunResult json = quorvint(dir, {"--last", "--json"});
  EXPECT_EQ(json.status, 0) << json.error_output;
  EXPECT_FALSE(changes_of(json.output).empty());
  std::string on_standard_error;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);)
    on_standard_error += "quorvint: " + line + "\n";
  EXPECT_TRUE(json.error_output.starts_with(on_standard_error)) << json.error_output;
}

// The locks a run holds from its start to the end of its commit, held here: a look that took
// any lock, shared or not, would wait or fail.
TEST(LookingEndToEndTest, NeitherLastNorExplainWaitsForOrHoldsUpARun) {
  TempDir dir;
  write_board(dir, busy_board(config(), many_callers(50)));
  ASSERT_EQ(quorvint(dir, kEdit).status, 0);
  const auto before = snapshot(dir);
  std::vector<int> held;
  for (const char* name : {"USERS.BBS", "QUORVINT.BBS"}) {
    const int fd = open(dir.file_path(name).c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << name;
    held.push_back(fd);
  }
  for (const std::vector<std::string>& look :
       {std::vector<std::string>{"--last"}, with({"--explain=Caller 7"}, kEdit)}) {
    SCOPED_TRACE(look.front());
    const RunResult result = quorvint(dir, look);
    EXPECT_EQ(result.status, 0) << result.error_output;
    EXPECT_EQ(result.error_output, "");
  }
  for (const int fd : held)
    close(fd);
  EXPECT_EQ(snapshot(dir), before);
}

// A board under a DOS emulator: --explain finds its users file as the run does, takes a name
// in any case and shows every user of it, and predicts what the run then does to each.
TEST(ExplainEndToEndTest, ExplainsTheUsersOfADosBoardAsTheRunThenTreatsThem) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directories(dir.file_path("drive_c/bbs")));
  ConfigText dos_config{.rules = {"2 10"}};
  dos_config.users = "C:\\BBS\\USERS.BBS";
  dir.write("QUORVINT.CFG", dos_config.text());
  dir.write("drive_c/bbs/users.bbs",
            make_users_file({{.name = "Sysop", .level = 255},
                             {.name = "Ann Archer", .level = 20, .uploads = 5, .downloads = 10},
                             {.name = "Bob Baker", .level = 10, .uploads = 9, .downloads = 3},
                             {.name = "ANN ARCHER",
                              .level = 30,
                              .uploads = 1,
                              .downloads = 9,
                              .msgs = 30,
                              .calls = 10,
                              .flags = {0x01, 0, 0, 0}}}));
  RunOptions options = at_time(kRunTime);
  options.environment = {"QUORVINT_DRIVE_C=" + dir.file_path("drive_c")};
  const auto before = snapshot(dir);

  const RunResult text = quorvint(dir, with({"--explain=ann archer"}, kEdit), options);
  ASSERT_EQ(text.status, 0) << text.error_output;
  EXPECT_TRUE(text.output.starts_with("record 2 (Ann Archer): level 20, flags 00 00 00 00\n"))
      << text.output;
  EXPECT_NE(text.output.find("\n\nrecord 4 (ANN ARCHER): level 30, flags 01 00 00 00\n"),
            std::string::npos)
      << text.output;
  EXPECT_NE(text.output.find("  mass edit IF A1=1 SL=30: matches, flag A1 is set: the level "
                             "becomes 30\n"),
            std::string::npos)
      << text.output;
  const RunResult json = quorvint(dir, with({"--explain=ANN archer", "--json"}, kEdit), options);
  ASSERT_EQ(json.status, 0) << json.error_output;
  EXPECT_EQ(snapshot(dir), before);  // and no QUORVINT.BBS either

  ASSERT_EQ(quorvint(dir, kEdit, options).status, 0);
  const std::string users = dir.read("drive_c/bbs/users.bbs").value();
  std::size_t explained = 0;
  for (std::size_t at = 0; at < json.output.size(); ++explained) {
    const std::size_t end = json.output.find('\n', at);
    const Json record = Json::parse(json.output.substr(at, end - at));
    const std::size_t position = record["record"];
    EXPECT_EQ(record["next_level"], record_level(users, position)) << record;
    at = end + 1;
  }
  EXPECT_EQ(explained, 2u);
}

}  // namespace
}  // namespace qv::testing
