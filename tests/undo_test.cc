// quorvint --undo for real, and the runs that SIGINT or SIGTERM stop. An undo after a run gives
// back the board as it was before the run, every file byte for byte, save what was changed by
// hand since; it says which run it took back and what it restored, and a second one finds
// nothing to undo. A run asked to stop before its commit leaves the board untouched; one asked
// during its commit finishes it first; either says so and ends with 128 plus the signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
#include "tests/support/directory_watch.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

constexpr std::size_t kRecord = 158;
constexpr const char* kRunTime = "2026-12-23 10:00:00";
constexpr const char* kUndoTime = "2026-12-24 08:00:00";  // the next morning
const std::string kUndoingLine = " \xFE Undoing the run of Wed Dec 23 10:00:00 2026\n";
const std::vector<std::string> kMistake = {"IF", "G0", "SL=5"};
const std::vector<std::string> kUndo = {"--undo"};

const std::string kConfig = ConfigText{
    .mode = "AUTOLOG ON",
    .lottery = "LOTTERY 2 99",
    .top = "TOP TOPG.BBS TOPA.BBS",
    .default_level = "10",
    .levels = "10 20 30",
    .ratios = "0.5 1 99",
    .rules = {"3 10"}}.text();

std::string board_users() {
  return make_users_file({
      {.name = "Sysop", .level = 65535, .flags = {0x01, 0, 0, 0}},
      {.name = "Ann Archer", .level = 10, .uploads = 9, .downloads = 3},
      {.name = "Bob Baker", .level = 30, .uploads = 1, .downloads = 9, .flags = {0x81, 0, 0, 0}},
      {.name = "Cy Cole", .level = 20, .uploads = 4, .downloads = 4},
      {.name = "Dee Dunn", .level = 0, .uploads = 4, .downloads = 4},
      {.name = "Eve Early", .level = 99, .uploads = 2, .downloads = 2, .msgs = 40, .calls = 4},
      {.name = "J\x81rgen \x99hman", .level = 10, .downloads = 6, .flags = {0x03, 0, 0, 0}},
      {.name = "Fay Ford", .level = 30, .uploads = 8, .downloads = 1, .msgs = 1, .calls = 1},
  });
}

// A board on which the run does not draw (the last draw was today), one on which it draws, and
// one without a log yet.
Board board_that_has_drawn() {
  Board board = busy_board(kConfig, board_users());
  board["QUORVINT.BBS"] = lottery_state_file(23);
  return board;
}

Board board_that_draws() {
  return busy_board(kConfig, board_users());
}

Board board_without_a_log() {
  Board board = board_that_has_drawn();
  board.erase("quorvint.log");
  return board;
}

RunResult quorvint(const TempDir& dir, const std::vector<std::string>& arguments,
                   const char* time = kUndoTime) {
  return run_program(quorvint_binary(), dir.path(), arguments, at_time(time));
}

std::size_t records_that_differ(const std::string& one, const std::string& other) {
  std::size_t differ = 0;
  for (std::size_t at = 0; at < one.size(); at += kRecord)
    differ += one.compare(at, kRecord, other, at, kRecord) != 0;
  return differ;
}

std::string records_restored_line(std::size_t restored, std::size_t left) {
  return " \xFE " + std::to_string(restored) + (restored == 1 ? " record" : " records") +
         " restored, " + std::to_string(left) +
         (left == 1 ? " record left as it is\n" : " records left as they are\n");
}

// Writes the level of `record` into the users file in place, as a sysop's editor does.
void edit_level_by_hand(const TempDir& dir, std::size_t record, std::uint16_t level) {
  std::fstream users(dir.file_path("USERS.BBS"), std::ios::in | std::ios::out | std::ios::binary);
  users.seekp(static_cast<std::streamoff>(record * kRecord + 132));
  const char bytes[2] = {static_cast<char>(level & 0xFF), static_cast<char>(level >> 8)};
  users.write(bytes, 2);
  ASSERT_TRUE(users.good());
}

// ---- An undo after a complete run ----------------------------------------------------------

struct UndoCase {
  const char* name;
  Board (*board)();
  std::string lines;  // what the undo says after the records' line
};

void PrintTo(const UndoCase& c, std::ostream* os) {
  *os << c.name;
}

class UndoTest : public ::testing::TestWithParam<UndoCase> {};

TEST_P(UndoTest, GivesBackTheBoardAsItWasBeforeTheRunByteForByte) {
  const UndoCase& c = GetParam();
  const Board before = c.board();
  TempDir dir;
  write_board(dir, before);
  ASSERT_EQ(quorvint(dir, kMistake, kRunTime).status, 0);
  const std::size_t changed = records_that_differ(before.at("USERS.BBS"), *dir.read("USERS.BBS"));
  ASSERT_GT(changed, 0u);

  const RunResult undo = quorvint(dir, kUndo);
  EXPECT_EQ(undo.status, 0);
  EXPECT_EQ(undo.output,
            kBanner + kUndoingLine + records_restored_line(changed, 0) + c.lines + kFinished);
  EXPECT_EQ(undo.error_output, "");
  // The kept .qvold files go with the run they belonged to, and the record of the undo takes
  // the place of the run's.
  EXPECT_EQ(board_after_an_undo(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, UndoTest,
    ::testing::Values(
        UndoCase{"RunThatDidNotDraw", board_that_has_drawn,
                 " \xFE quorvint.log restored\n \xFE TOPG.BBS restored\n \xFE TOPA.BBS restored\n"},
        UndoCase{"RunThatDrew", board_that_draws,
                 " \xFE QUORVINT.BBS restored: the next run draws the lottery again\n"
                 " \xFE quorvint.log restored\n \xFE TOPG.BBS restored\n \xFE TOPA.BBS restored\n"},
        UndoCase{"RunThatCreatedTheLog", board_without_a_log,
                 " \xFE quorvint.log removed: the run had created it\n"
                 " \xFE TOPG.BBS restored\n \xFE TOPA.BBS restored\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ann's level, set by hand after the run, is hers to keep; everyone else gets theirs back.
TEST(UndoTest, ARecordChangedByHandKeepsItsValueAndIsNamed) {
  const Board before = board_that_has_drawn();
  TempDir dir;
  write_board(dir, before);
  ASSERT_EQ(quorvint(dir, kMistake, kRunTime).status, 0);
  const std::string after_run = *dir.read("USERS.BBS");
  ASSERT_EQ(record_level(after_run, 1), 5);
  edit_level_by_hand(dir, 1, 77);
  const std::size_t changed = records_that_differ(before.at("USERS.BBS"), after_run);

  const RunResult undo = quorvint(dir, kUndo);
  EXPECT_EQ(undo.status, 0);
  EXPECT_NE(undo.output.find(records_restored_line(changed - 1, 1)), std::string::npos)
      << undo.output;
  EXPECT_EQ(undo.error_output,
            "quorvint: warning: record 2 (Ann Archer) was changed since the run left it: it holds "
            "level 77 and flags 00 00 00 00, where the run left level 5 and flags 00 00 00 00; it "
            "was left as it is\n");
  std::string want = before.at("USERS.BBS");
  want.replace(kRecord, kRecord, with_level(after_run.substr(kRecord, kRecord), 77));
  EXPECT_EQ(dir.read("USERS.BBS"), want);
  EXPECT_EQ(journal_kind(dir.read("QUORVINT.LST").value_or("")), "an undo");
}

// A bulletin the sysop edited in place after the run, to the same size, is still the file the
// run wrote, but no longer holds what the run wrote: the undo leaves it and its .qvold, names
// it, and restores everything else. The dry run says the same of it.
TEST(UndoTest, ABulletinEditedInPlaceToItsSizeIsLeftAndNamed) {
  const Board before = board_that_has_drawn();
  TempDir dir;
  write_board(dir, before);
  ASSERT_EQ(quorvint(dir, kMistake, kRunTime).status, 0);
  const std::size_t changed = records_that_differ(before.at("USERS.BBS"), *dir.read("USERS.BBS"));
  std::string edited = *dir.read("TOPG.BBS");
  edited[edited.size() / 2] = edited[edited.size() / 2] == '*' ? '#' : '*';
  {
    std::fstream bulletin(dir.file_path("TOPG.BBS"),
                          std::ios::in | std::ios::out | std::ios::binary);
    bulletin.write(edited.data(), static_cast<std::streamsize>(edited.size()));
    ASSERT_TRUE(bulletin.good());
  }
  const std::string warning =
      "quorvint: warning: TOPG.BBS was edited since the run wrote it: it holds other bytes than "
      "the run wrote; it was left as it is\n";

  const RunResult dry = quorvint(dir, {"--undo", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.error_output, warning);
  EXPECT_EQ(dry.output.find("TOPG.BBS"), std::string::npos) << dry.output;

  const RunResult undo = quorvint(dir, kUndo);
  EXPECT_EQ(undo.status, 0);
  EXPECT_EQ(undo.output, kBanner + kUndoingLine + records_restored_line(changed, 0) +
                             " \xFE quorvint.log restored\n \xFE TOPA.BBS restored\n" + kFinished);
  EXPECT_EQ(undo.error_output, warning);
  Board want = before;
  want["TOPG.BBS"] = edited;
  want["TOPG.BBS.qvold"] = before.at("TOPG.BBS");
  EXPECT_EQ(board_after_an_undo(dir), want);
}

// Each of these ends with status 1 or is a dry run, and writes nothing at all.
TEST(UndoTest, ASecondUndoADryRunAndAMassEditChangeNothing) {
  TempDir dir;
  write_board(dir, board_that_draws());
  ASSERT_EQ(quorvint(dir, kMistake, kRunTime).status, 0);

  auto seen = snapshot(dir);
  const RunResult dry = quorvint(dir, {"--undo", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(snapshot(dir), seen);
  const RunResult mixed = quorvint(dir, {"--undo", "IF", "L10", "SL=10"});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_TRUE(mixed.output.starts_with(kBanner + " \xFE ERROR: Bad command line\n"))
      << mixed.output;
  EXPECT_EQ(mixed.error_output,
            "quorvint: --undo takes back the last run, and takes no mass edit\n");
  EXPECT_EQ(snapshot(dir), seen);
  // With --json the screen goes nowhere, so an undo's dry run would say nothing at all.
  const RunResult silent = quorvint(dir, {"--undo", "--dry-run", "--json"});
  EXPECT_EQ(silent.status, 1);
  EXPECT_EQ(silent.output, "");
  EXPECT_EQ(silent.error_output,
            "quorvint: --json lists a run's dry run; an undo's dry run is on the screen\n"
            "quorvint: Bad command line\n");
  EXPECT_EQ(snapshot(dir), seen);

  // The dry run said what the undo then says, in the conditional, and listed each record it
  // restores.
  const RunResult undo = quorvint(dir, kUndo);
  ASSERT_EQ(undo.status, 0);
  ASSERT_TRUE(undo.output.ends_with(kFinished));
  std::string said = undo.output.substr(0, undo.output.size() - kFinished.size());
  for (const std::string done : {" restored", " removed"}) {
    for (std::size_t at = said.find(done); at != std::string::npos;
         at = said.find(done, at + done.size() + 9)) {
      said.insert(at, " would be");
    }
  }
  ASSERT_TRUE(dry.output.starts_with(said)) << dry.output << "\n---\n" << said;
  const std::string list = dry.output.substr(said.size());
  EXPECT_TRUE(
      list.starts_with("    record 2 (Ann Archer): level 5 -> 10\n"
                       "    record 3 (Bob Baker): level 5 -> 30\n"))
      << list;
  EXPECT_TRUE(list.ends_with(" \xFE Dry run: nothing was written\n\n")) << list;
  std::size_t listed = 0;
  for (std::size_t at = list.find("    record "); at != std::string::npos;
       at = list.find("    record ", at + 1)) {
    ++listed;
  }
  EXPECT_NE(undo.output.find(records_restored_line(listed, 0)), std::string::npos) << undo.output;

  seen = snapshot(dir);
  const RunResult again = quorvint(dir, kUndo);
  EXPECT_EQ(again.status, 1);
  // QUORVINT.LST is there now, the record of the undo, which is never undone in turn.
  const std::string already_undone =
      "Nothing to undo: QUORVINT.LST is the record of the undo of the run of Wed Dec 23 "
      "10:00:00 2026, and an undo is not taken back";
  EXPECT_EQ(again.output, kBanner + " \xFE ERROR: " + already_undone + "\n");
  EXPECT_NE(again.error_output.find("quorvint: " + already_undone), std::string::npos)
      << again.error_output;
  EXPECT_EQ(snapshot(dir), seen);
  EXPECT_EQ(journal_kind(dir.read("QUORVINT.LST").value_or("")), "an undo");
  EXPECT_EQ(quorvint(dir, {"--undo", "--dry-run"}).output, again.output);
  TempDir never_ran;
  write_board(never_ran, board_that_draws());
  EXPECT_EQ(quorvint(never_ran, kUndo).output,
            kBanner +
                " \xFE ERROR: Nothing to undo: there is no QUORVINT.LST, which each run and "
                "each undo leaves\n");
}

// ---- Signals, and the run that finishes an interrupted one --------------------------------

// A board whose walk and commit last long enough for a test to act in the middle of either.
const Board& large_board() {
  static const Board board = busy_board(kConfig, many_callers(200000));
  return board;
}

// What one complete run of the mass edit makes of the large board.
const Board& large_board_after_a_run() {
  static const Board after = [] {
    TempDir dir;
    write_board(dir, large_board());
    EXPECT_EQ(quorvint(dir, kMistake, kRunTime).status, 0);
    return board_in(dir);
  }();
  return after;
}

// Starts the run of the mass edit in `dir` and sends it `signal` the moment `name` there sees
// `event`; what it printed is caught in files of a directory of their own. *came says whether
// the moment came.
RunResult run_and_signal(const TempDir& dir, const std::string& name, std::uint32_t event,
                         int signal, bool* came) {
  TempDir outputs;
  const std::string out = outputs.file_path("stdout");
  const std::string err = outputs.file_path("stderr");
  DirectoryWatch watch(dir.path(), event);
  ChildProcess child = child_process(quorvint_binary(), kMistake, at_time(kRunTime));
  std::vector<char*> argv = as_argv(child.command);
  std::vector<char*> envp = as_argv(child.environment);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fds[3] = {open("/dev/null", O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT, 0644),
                        open(err.c_str(), O_WRONLY | O_CREAT, 0644)};
    for (int i = 0; i < 3; ++i) {
      if (fds[i] < 0 || dup2(fds[i], i) < 0) _exit(127);
      if (fds[i] > 2) close(fds[i]);
    }
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  *came = watch.ok() && watch.wait_for(name, event, std::chrono::seconds(60));
  kill(pid, signal);
  RunResult result = wait_for(pid);
  result.output = read_file(out).value_or("");
  result.error_output = read_file(err).value_or("");
  return result;
}

// Ctrl-C while the run walks the users file: the run takes back its journal and its new log and
// says that nothing was changed.
TEST(SignalTest, SigintDuringTheWalkLeavesTheBoardUntouchedAndSaysSo) {
  TempDir dir;
  write_board(dir, large_board());
  bool came = false;
  const RunResult run = run_and_signal(dir, "quorvint.log.qvtmp", IN_CREATE, SIGINT, &came);
  ASSERT_TRUE(came);
  EXPECT_EQ(run.status, 130);
  EXPECT_NE(run.output.find(kProcessing), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(" records altered"), std::string::npos) << run.output;
  EXPECT_TRUE(run.output.ends_with(" \xFE ERROR: Interrupted by SIGINT\n")) << run.output;
  EXPECT_EQ(run.error_output,
            "quorvint: Interrupted by SIGINT\n"
            "quorvint: the run stopped before it made any of its changes: the board is as it "
            "was\n");
  EXPECT_EQ(board_in(dir), large_board());
}

// SIGTERM once the commit writes the users file: the run finishes its commit first.
TEST(SignalTest, SigtermDuringTheCommitFinishesItAndSaysSo) {
  TempDir dir;
  write_board(dir, large_board());
  bool came = false;
  const RunResult run = run_and_signal(dir, "USERS.BBS", IN_MODIFY, SIGTERM, &came);
  ASSERT_TRUE(came);
  EXPECT_EQ(run.status, 143);
  EXPECT_TRUE(run.output.ends_with(" \xFE ERROR: Interrupted by SIGTERM\n")) << run.output;
  // After the count of what the run changed, which a complete run gives too.
  EXPECT_TRUE(
      run.error_output.ends_with("quorvint: Interrupted by SIGTERM\n"
                                 "quorvint: the run's changes were committed and are all "
                                 "made\n"))
      << run.error_output;
  EXPECT_EQ(board_in(dir), large_board_after_a_run());
}

// A run killed while it writes the users file leaves its commit to the next run, which
// finishes it, then replaces the log the interrupted run wrote with its own: the night's log
// stays, as quorvint.log.qvold.
TEST(InterruptedRunTest, TheRunThatFinishesItKeepsItsLog) {
  TempDir dir;
  for (int attempt = 0; attempt < 3 && !dir.exists("QUORVINT.JNL"); ++attempt) {
    write_board(dir, large_board());
    bool came = false;
    run_and_signal(dir, "USERS.BBS", IN_MODIFY, SIGKILL, &came);
    ASSERT_TRUE(came);
  }
  ASSERT_TRUE(dir.exists("QUORVINT.JNL")) << "no kill landed inside the commit";
  const RunResult next = quorvint(dir, {}, kRunTime);
  EXPECT_EQ(next.status, 0);
  EXPECT_NE(next.output.find(" \xFE Finished the interrupted run of Wed Dec 23 10:00:00 2026: "
                             "its changes are now complete\n"),
            std::string::npos)
      << next.output;
  EXPECT_EQ(dir.read("quorvint.log.qvold"), large_board_after_a_run().at("quorvint.log"));
  EXPECT_NE(dir.read("quorvint.log"), large_board_after_a_run().at("quorvint.log"));
}

}  // namespace
}  // namespace qv::testing
