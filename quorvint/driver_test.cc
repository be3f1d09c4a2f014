// The run driver under failing files and crashes. Every call the run makes can be made to fail,
// and the machine can crash at any call, losing whatever was not yet durable. Whatever happens,
// a run leaves the board as it was (exit status 1), or complete (0), or committed with the rest
// left for the next run (2), which then finishes it; the users file, QUORVINT.BBS, the log and
// the bulletins always change together, and every failure is said.

#include "quorvint/driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/screen.h"
#include "quorvint/bulletins.h"
#include "quorvint/run_date.h"
#include "tests/support/commit_board.h"
#include "tests/support/expected_texts.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/memory_run.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

constexpr std::int64_t kRunTime = 1798027200;  // 2026-12-23 04:00 UTC, a day that draws
constexpr std::size_t kUsers = 1000;           // three blocks of the walk: 400, 400 and 200
constexpr std::size_t kFewUsers = 12;          // for sweeps over every single call of a run
constexpr std::size_t kRecord = 158;
const std::string kUsersPath = "USERS.BBS";
// The mass edit of the sweeps and the dry run.
const std::vector<std::string> kMassEdit = {"IF", "A1=1", "C3=1"};
// How the usage text, which a bad command line prints, ends.
const std::string kUsageEnd = "QUORVINT IF <L|G|=|flag=><value> <SL=|flag=><value>\n\n\n";

// Every user starts at level 10 with a ratio of 5 and three messages a call, so the run moves
// each one to 30 less the rule's 10 (and the lottery's two winners to 99); user 3 has flag A1,
// which kMassEdit turns into C3 as well.
std::string original_users(std::size_t count = kUsers) {
  std::vector<UserSpec> users;
  for (std::size_t i = 0; i < count; ++i) {
    UserSpec user{
        .name = "User " + std::to_string(i + 1), .level = 10, .uploads = 5, .downloads = 1};
    user.msgs = 3;
    user.calls = 1;
    if (i % 3 == 2) user.flags = {0x01, 0, 0, 0};
    users.push_back(user);
  }
  return make_users_file(users);
}

// The commit tests' board, with as many users as asked for.
MemoryFileOps board(std::size_t users = kUsers) {
  return commit_board(original_users(users));
}

using Outcome = MemoryRun;

// `screen_error`, when not 0, is what every write to standard output fails with.
Outcome run(
    MemoryFileOps& files, std::vector<std::string> arguments = {}, int screen_error = 0,
    std::function<void(int)> pause = [](int) {}) {
  return run_in_memory(files, arguments,
                       {.now = kRunTime, .screen_error = screen_error, .pause = std::move(pause)});
}

// The files a sysop and the board can see, by name; nothing else may be left behind.
using Files = std::map<std::string, std::string>;

Files visible(const MemoryFileOps& files) {
  Files seen;
  for (const char* name :
       {"QUORVINT.CFG", "USERS.BBS", "QUORVINT.BBS", "quorvint.log", "TOPG.BBS", "TOPA.BBS",
        "QUORVINT.JNL", "quorvint.log.qvtmp", "TOPG.BBS.qvtmp", "TOPA.BBS.qvtmp", "QUORVINT.LST",
        "quorvint.log.qvold", "TOPG.BBS.qvold", "TOPA.BBS.qvold"}) {
    if (auto content = files.files.get(name)) seen[name] = *content;
  }
  return seen;
}

// The board before a run, and after a run on which nothing failed.
struct Reference {
  Files before;
  Files after;
};

const Reference& reference(std::size_t users = kUsers,
                           const std::vector<std::string>& arguments = {}) {
  static std::map<std::pair<std::size_t, std::vector<std::string>>, Reference> runs;
  const auto key = std::make_pair(users, arguments);
  auto it = runs.find(key);
  if (it == runs.end()) {
    MemoryFileOps files = board(users);
    Reference ref;
    ref.before = visible(files);
    const Outcome outcome = run(files, arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.screen;
    ref.after = visible(files);
    it = runs.emplace(key, ref).first;
  }
  return it->second;
}

std::string error_line(const std::string& message, int error = 0) {
  return " \xFE ERROR: " + message + (error != 0 ? std::string(": ") + std::strerror(error) : "") +
         "\n";
}

// Which of the two allowed boards `got` is, file by file.
::testing::AssertionResult is_board(const Files& got, const Files& want, const char* which) {
  if (got == want) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "not the board " << which << ":";
  for (const auto& [name, content] : want) {
    const auto it = got.find(name);
    if (it == got.end()) {
      failure << " " << name << " is missing;";
    } else if (it->second != content) {
      failure << " " << name << " differs;";
    }
  }
  for (const auto& [name, content] : got) {
    if (want.count(name) == 0) failure << " " << name << " is left over;";
  }
  return failure;
}

using Arm = std::function<void(MemoryFileOps&)>;

// Fails every call of `call` on `path` (any path when empty) with `error`.
Arm fail_call(FileCall call, const std::string& path, int error) {
  return [=](MemoryFileOps& files) {
    files.fault = [=](FileCall c, const std::string& p) {
      return c == call && (path.empty() || p == path) ? error : 0;
    };
  };
}

Arm transfer_fault(FileCall call, const std::string& path, std::uint64_t offset, int error) {
  return [=](MemoryFileOps& files) {
    files.transfer_faults.push_back({.call = call, .path = path, .offset = offset, .error = error});
  };
}

// The next run on the same board, which finishes or discards what was interrupted. Its
// command line is bad, so it stops right after that, and the board shows what the recovery
// alone made of it.
Outcome recover(MemoryFileOps& files) {
  files.fault = nullptr;
  files.transfer_faults.clear();
  files.max_transfer = 0;
  return run(files, {"IF"});
}

// The run's date as the screen shows it, in whatever time zone the tests run.
std::string run_date() {
  return run_date_text(kRunTime);
}

const std::string kFinishedInterrupted =
    " \xFE Finished the interrupted run of " + run_date() + ": its changes are now complete\n";
const std::string kDiscardedInterrupted =
    " \xFE Discarded the interrupted run of " + run_date() + ": it had changed nothing\n";

// A fault the run meets, and how the screen ends when it has said so.
struct Fault {
  const char* name;
  Arm arm;
  std::string screen_end;
};

void PrintTo(const Fault& c, std::ostream* os) {
  *os << c.name;
}

// Every `call` on `path` fails with `error`, and the run says "<message>: <reason>".
Fault call_fails(const char* name, FileCall call, const std::string& path, int error,
                 const std::string& message) {
  return {name, fail_call(call, path, error), error_line(message, error)};
}

// The disk fills up `offset` bytes into `path`, and the run says "<message>: <reason>".
Fault disk_full(const char* name, const std::string& path, std::uint64_t offset,
                const std::string& message) {
  return {name, transfer_fault(FileCall::write_at, path, offset, ENOSPC),
          error_line(message, ENOSPC)};
}

// ---- Faults that stop a run before its commit: nothing changes ---------------------------

class StopsBeforeCommitTest : public ::testing::TestWithParam<Fault> {};

TEST_P(StopsBeforeCommitTest, LeavesTheBoardAsItWas) {
  const Fault& c = GetParam();
  MemoryFileOps files = board();
  c.arm(files);
  const Outcome outcome = run(files);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.screen.ends_with(c.screen_end)) << outcome.screen;
  EXPECT_EQ(outcome.screen.find("Quorvint finished"), std::string::npos);
  // Past the configuration, whose faults the manual explains, standard error says what became
  // of the board, since the screen may already show the night's figures.
  if (outcome.screen.find("Please refer to QUORVINT.DOC") == std::string::npos) {
    EXPECT_TRUE(outcome.diagnostics.ends_with(
        "quorvint: the run stopped before it made any of its changes: the board is as it was\n"))
        << outcome.diagnostics;
  }
  EXPECT_TRUE(is_board(visible(files), reference().before, "before the run"));
  EXPECT_EQ(files.open_handles(), 0);
}

Fault read_fails(const char* name, std::size_t record, std::uint64_t into_record) {
  return {
      name,
      transfer_fault(FileCall::read_at, kUsersPath, (record - 1) * kRecord + into_record, EIO),
      error_line("Unable to read record " + std::to_string(record) + " of the users file", EIO)};
}

// The users file's length cannot be had once the journal is open, when the draw needs it.
// Without the error the draw would find no users and still use up the day.
void users_file_length_unknown_at_the_draw(MemoryFileOps& files) {
  auto journal_open = std::make_shared<bool>(false);
  files.fault = [journal_open](FileCall c, const std::string& p) {
    if (c == FileCall::open && p == "QUORVINT.JNL") *journal_open = true;
    return c == FileCall::stat && p == kUsersPath && *journal_open ? EIO : 0;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StopsBeforeCommitTest,
    ::testing::Values(
        read_fails("ReadFailsAtFirstRecord", 1, 0), read_fails("ReadFailsAtMiddleRecord", 500, 0),
        read_fails("ReadFailsAtLastRecord", kUsers, 0),
        read_fails("ReadFailsInsideMiddleRecord", 500, 100),
        Fault{"UsersFileCannotBeOpened", fail_call(FileCall::open, kUsersPath, EACCES),
              fatal_error_text("Unable to open USERS.BBS file specified in QUORVINT.CFG")},
        call_fails("StateFileCannotBeRead", FileCall::read_at, "QUORVINT.BBS", EIO,
                   "Unable to read QUORVINT.BBS"),
        call_fails("StateFileCannotBeOpened", FileCall::open, "QUORVINT.BBS", EACCES,
                   "Unable to open QUORVINT.BBS"),
        Fault{"ConfigReadFailsAtItsStart",
              transfer_fault(FileCall::read_at, "QUORVINT.CFG", 0, EIO),
              fatal_error_text("Unable to read QUORVINT.CFG")},
        // Without the error the run would go on without its message:call rule.
        Fault{"ConfigReadFailsAtTheRuleLine",
              transfer_fault(FileCall::read_at, "QUORVINT.CFG", kBoardConfig.find("2.5 -10"), EIO),
              fatal_error_text("Unable to read QUORVINT.CFG")},
        call_fails("JournalCannotBeCreated", FileCall::open, "QUORVINT.JNL", EROFS,
                   "Unable to write QUORVINT.JNL"),
        disk_full("JournalDiskFull", "QUORVINT.JNL", 0, "Unable to write QUORVINT.JNL"),
        disk_full("JournalDiskFullLater", "QUORVINT.JNL", 5000, "Unable to write QUORVINT.JNL"),
        call_fails("JournalSyncFails", FileCall::sync, "QUORVINT.JNL", EIO,
                   "Unable to write QUORVINT.JNL"),
        Fault{"LogCannotBeCreated", fail_call(FileCall::open, "quorvint.log.qvtmp", EACCES),
              fatal_error_text("Unable to create quorvint.log")},
        disk_full("LogDiskFull", "quorvint.log.qvtmp", 0, "Unable to write quorvint.log"),
        disk_full("LogDiskFullHalfway", "quorvint.log.qvtmp", 30000,
                  "Unable to write quorvint.log"),
        call_fails("LogSyncFails", FileCall::sync, "quorvint.log.qvtmp", EIO,
                   "Unable to write quorvint.log"),
        call_fails("LogCloseFails", FileCall::close, "quorvint.log.qvtmp", EIO,
                   "Unable to write quorvint.log"),
        call_fails("BulletinCannotBeCreated", FileCall::open, "TOPA.BBS.qvtmp", EACCES,
                   "Unable to write TOPA.BBS"),
        disk_full("BulletinDiskFull", "TOPG.BBS.qvtmp", 0, "Unable to write TOPG.BBS"),
        disk_full("BulletinDiskFullHalfway", "TOPA.BBS.qvtmp", 400, "Unable to write TOPA.BBS"),
        call_fails("DirectorySyncFails", FileCall::sync_directory, "", EIO,
                   "Unable to write QUORVINT.JNL"),
        Fault{"UsersFileLengthUnknownAtTheDraw", users_file_length_unknown_at_the_draw,
              error_line("Unable to read the users file", EIO)}),
    [](const auto& info) { return std::string(info.param.name); });

// A same-file guard whose own check fails refuses: it never takes "cannot tell" for "not the
// users file".
TEST(GuardTest, AFailedCheckOfABulletinPathRefusesIt) {
  for (const FileCall call : {FileCall::stat_path, FileCall::check_writable}) {
    SCOPED_TRACE(static_cast<int>(call));
    MemoryFileOps files = board();
    fail_call(call, "TOPA.BBS", EIO)(files);
    const Outcome outcome = run(files);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.screen.ends_with(fatal_error_text("Error in TOP line of QUORVINT.CFG")));
    EXPECT_TRUE(is_board(visible(files), reference().before, "before the run"));
  }
}

TEST(GuardTest, AStateFileThatIsTheUsersFileIsRefused) {
  MemoryFileOps files = board();
  files.files.erase("QUORVINT.BBS");
  files.link(kUsersPath, "QUORVINT.BBS");
  const Outcome outcome = run(files);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.screen.ends_with(
      fatal_error_text("Unable to open USERS.BBS file specified in QUORVINT.CFG")));
  EXPECT_EQ(files.files.at(kUsersPath), original_users());
}

TEST(StandardOutputTest, AReportThatCannotBeWrittenChangesNothing) {
  MemoryFileOps files = board();
  const Outcome outcome = run(files, {}, /*screen_error=*/ENOSPC);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.diagnostics,
            "quorvint: cannot write to standard output: No space left on device\n"
            "quorvint: the run stopped before it made any of its changes: the board is as it "
            "was\n");
  EXPECT_TRUE(is_board(visible(files), reference().before, "before the run"));
}

// ---- Faults after the commit: status 2, and the next run finishes the job -----------------

class UnfinishedCommitTest : public ::testing::TestWithParam<Fault> {};

TEST_P(UnfinishedCommitTest, IsSaidAndFinishedByTheNextRun) {
  const Fault& c = GetParam();
  MemoryFileOps files = board();
  c.arm(files);
  const Outcome outcome = run(files);
  EXPECT_EQ(outcome.status, 2);
  // After the summary, on a line of its own, and no closing line.
  EXPECT_TRUE(outcome.screen.ends_with(" \xFE Generating Top Users bulletins\n" + c.screen_end))
      << outcome.screen;
  EXPECT_EQ(files.files.count("QUORVINT.JNL"), 1u);
  EXPECT_TRUE(outcome.diagnostics.ends_with(
      "quorvint: the run's changes are decided and kept in QUORVINT.JNL, but not all of them are "
      "made; the next run makes the rest\n"))
      << outcome.diagnostics;

  const Outcome next = recover(files);
  EXPECT_NE(next.screen.find(kFinishedInterrupted), std::string::npos) << next.screen;
  EXPECT_TRUE(is_board(visible(files), reference().after, "after the run"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnfinishedCommitTest,
    ::testing::Values(call_fails("UsersFilePatchFails", FileCall::write_at, kUsersPath, EIO,
                                 "Unable to write the users file"),
                      call_fails("UsersFileSyncFails", FileCall::sync, kUsersPath, EIO,
                                 "Unable to write the users file"),
                      disk_full("StateFileDiskFull", "QUORVINT.BBS", 0,
                                "Unable to write QUORVINT.BBS"),
                      call_fails("StateFileSyncFails", FileCall::sync, "QUORVINT.BBS", EIO,
                                 "Unable to write QUORVINT.BBS"),
                      call_fails("BulletinRenameFails", FileCall::rename, "TOPA.BBS", EIO,
                                 "Unable to put TOPA.BBS in place"),
                      call_fails("JournalCannotBeKept", FileCall::rename, "QUORVINT.LST", EIO,
                                 "Unable to keep QUORVINT.JNL as QUORVINT.LST")),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Any single call failing once ---------------------------------------------------------

// Counts the calls a faultless run makes.
int count_calls(MemoryFileOps files, const std::vector<std::string>& arguments) {
  EXPECT_EQ(run(files, arguments).status, 0);
  return files.total_calls();
}

// Makes the `failing`th call from now fail with EIO, once, and names it in *failed.
void fail_one_call(MemoryFileOps& files, int failing, std::string* failed) {
  files.fault = [failing, failed, seen = 0](FileCall call, const std::string& path) mutable {
    if (++seen != failing) return 0;
    *failed = path + " call " + std::to_string(static_cast<int>(call));
    return EIO;
  };
}

// Each call of a run fails in turn, once. Status 0 is a board complete and on disk; 1 the
// board as it was, every file of the run's own gone; 2 a board that the next run finishes.
TEST(AnyCallFailsTest, EveryOutcomeIsOneOfTheThree) {
  for (const std::size_t max_transfer : {std::size_t{0}, std::size_t{64}}) {
    MemoryFileOps clean = board(kFewUsers);
    clean.max_transfer = max_transfer;
    const Reference& ref = reference(kFewUsers, kMassEdit);
    const int calls = count_calls(clean, kMassEdit);
    for (int failing = 1; failing <= calls; ++failing) {
      MemoryFileOps files = clean;
      std::string failed;
      fail_one_call(files, failing, &failed);
      const Outcome outcome = run(files, kMassEdit);
      SCOPED_TRACE("max_transfer " + std::to_string(max_transfer) + ", failing call " +
                   std::to_string(failing) + ": " + failed);
      EXPECT_EQ(files.open_handles(), 0);
      switch (outcome.status) {
        case 0:
          EXPECT_TRUE(is_board(visible(files), ref.after, "after the run"));
          EXPECT_TRUE(files.everything_durable());
          break;
        case 1:
          EXPECT_TRUE(outcome.screen.find(" \xFE ERROR: ") != std::string::npos ||
                      !outcome.diagnostics.empty())
              << outcome.screen;
          EXPECT_TRUE(is_board(visible(files), ref.before, "before the run"));
          break;
        case 2: {
          EXPECT_NE(outcome.screen.find(" \xFE ERROR: "), std::string::npos);
          // Only the sync after the journal became QUORVINT.LST may have failed: then there is
          // nothing left to finish.
          const bool journal_left = files.files.count("QUORVINT.JNL") != 0;
          const Outcome next = recover(files);
          EXPECT_EQ(next.screen.find(kFinishedInterrupted) != std::string::npos, journal_left)
              << outcome.screen << "\n---\n"
              << next.screen;
          EXPECT_TRUE(is_board(visible(files), ref.after, "after the run"));
          break;
        }
        default:
          ADD_FAILURE() << "status " << outcome.status;
      }
    }
  }
}

// ---- Crashes at every call -----------------------------------------------------------------

// The machine stops at call `crash_at`: that call and every later one do nothing and fail, as
// if the run had gone with the machine; then the file system comes back as a crash leaves it.
struct CrashResult {
  Outcome crashed_run;
  Outcome next_run;
  Files board;
};

CrashResult crash_and_recover(const MemoryFileOps& clean, int crash_at, CrashKind kind,
                              std::uint32_t seed, const std::vector<std::string>& arguments) {
  MemoryFileOps files = clean;
  files.fault = [crash_at, seen = 0](FileCall, const std::string&) mutable {
    return ++seen >= crash_at ? EIO : 0;
  };
  CrashResult result;
  result.crashed_run = run(files, arguments);
  MemoryFileOps after = files.crashed(kind, seed);
  result.next_run = recover(after);
  result.board = visible(after);
  return result;
}

TEST(CrashTest, AtEveryCallTheNextRunLeavesOneOfTheTwoBoardsAndSaysWhich) {
  const MemoryFileOps clean = board(kFewUsers);
  const Reference& ref = reference(kFewUsers, kMassEdit);
  const int calls = count_calls(clean, kMassEdit);
  struct Kind {
    CrashKind kind;
    std::uint32_t seed;
  };
  const Kind kinds[] = {{CrashKind::lose_everything, 0}, {CrashKind::keep_everything, 0},
                        {CrashKind::at_random, 1},       {CrashKind::at_random, 2},
                        {CrashKind::at_random, 3},       {CrashKind::at_random, 4}};
  int finished = 0;
  int discarded = 0;
  for (int crash_at = 1; crash_at <= calls + 1; ++crash_at) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE("crash at call " + std::to_string(crash_at) + " of " + std::to_string(calls) +
                   ", kind " + std::to_string(static_cast<int>(k.kind)) + " seed " +
                   std::to_string(k.seed));
      const CrashResult r = crash_and_recover(clean, crash_at, k.kind, k.seed, kMassEdit);
      const std::string& said = r.next_run.screen;
      const bool says_finished = said.find(kFinishedInterrupted) != std::string::npos;
      const bool says_discarded = said.find(kDiscardedInterrupted) != std::string::npos;
      finished += says_finished;
      discarded += says_discarded;
      if (r.crashed_run.status == 0 || says_finished) {
        EXPECT_TRUE(is_board(r.board, ref.after, "after the run"));
      } else {
        const auto as_before = is_board(r.board, ref.before, "before the run");
        const auto as_after = is_board(r.board, ref.after, "after the run");
        EXPECT_TRUE(as_before || as_after) << as_before.message() << " " << as_after.message();
        if (says_discarded) {
          EXPECT_TRUE(is_board(r.board, ref.before, "before the run"));
        }
      }
      if (r.crashed_run.status == 0) {
        EXPECT_FALSE(says_finished || says_discarded);
      }
      EXPECT_EQ(r.next_run.status, 1) << said;  // the next run's usage text, nothing worse
      EXPECT_TRUE(said.ends_with(kUsageEnd)) << said;
    }
  }
  // The sweep reached both sides of the commit point.
  EXPECT_GT(finished, 0);
  EXPECT_GT(discarded, 0);
}

// ---- An undo under failing calls and crashes ---------------------------------------------

// The board as a faultless run of the mass edit left it, QUORVINT.LST and the .qvold files
// included: what an undo takes back.
MemoryFileOps after_the_run() {
  MemoryFileOps files = board(kFewUsers);
  EXPECT_EQ(run(files, kMassEdit).status, 0);
  return files;
}

const std::vector<std::string> kUndo = {"--undo"};

// The board as a faultless undo of that run leaves it: as before the run, and QUORVINT.LST the
// record of the undo, byte for byte what any undo of that run writes.
const Files& undone_board() {
  static const Files undone = [] {
    MemoryFileOps files = after_the_run();
    EXPECT_EQ(run(files, {"--undo"}).status, 0);
    Files board = visible(files);
    Files want = reference(kFewUsers, kMassEdit).before;
    EXPECT_EQ(board.count("QUORVINT.LST"), 1u);
    want["QUORVINT.LST"] = board["QUORVINT.LST"];
    EXPECT_TRUE(is_board(board, want, "before the run, with the undo's record"));
    return board;
  }();
  return undone;
}

// The undo's own journal, when a later run or undo finds it.
const std::string kFinishedUndo = " \xFE Finished the interrupted undo of the run of " +
                                  run_date() + ": its changes are now complete\n";
const std::string kDiscardedUndo = " \xFE Discarded the interrupted undo of the run of " +
                                   run_date() + ": it had changed nothing\n";

// The calls a faultless undo makes, not counting the run's before it.
int calls_of_an_undo(const MemoryFileOps& files) {
  return count_calls(files, kUndo) - files.total_calls();
}

// What an interrupted undo leaves is taken the rest of the way by the next run (whose bad
// command line stops it right after) or by the next undo, which then finds nothing more to do.
Outcome after_the_undo(MemoryFileOps& files, bool next_is_an_undo) {
  if (!next_is_an_undo) return recover(files);
  files.fault = nullptr;
  files.transfer_faults.clear();
  files.max_transfer = 0;
  return run(files, kUndo);
}

// Each call of an undo fails in turn, once. Status 0 is the board as it was before the run, on
// disk, with the undo's record; 1 the board as the run left it; 2 a board that the next run or
// undo takes back.
TEST(AnyCallFailsTest, EveryOutcomeOfAnUndoIsOneOfTheThree) {
  const Reference& ref = reference(kFewUsers, kMassEdit);
  std::map<int, int> statuses;
  for (const std::size_t max_transfer : {std::size_t{0}, std::size_t{64}}) {
    MemoryFileOps clean = after_the_run();
    clean.max_transfer = max_transfer;
    const int calls = calls_of_an_undo(clean);
    for (int failing = 1; failing <= calls; ++failing) {
      MemoryFileOps files = clean;
      std::string failed;
      fail_one_call(files, failing, &failed);
      const Outcome outcome = run(files, kUndo);
      ++statuses[outcome.status];
      SCOPED_TRACE("max_transfer " + std::to_string(max_transfer) + ", failing call " +
                   std::to_string(failing) + " of " + std::to_string(calls) + ": " + failed);
      EXPECT_EQ(files.open_handles(), 0);
      switch (outcome.status) {
        case 0:
          EXPECT_TRUE(is_board(visible(files), undone_board(), "undone"));
          EXPECT_TRUE(files.everything_durable());
          break;
        case 1:
          EXPECT_NE(outcome.screen.find(" \xFE ERROR: "), std::string::npos) << outcome.screen;
          EXPECT_TRUE(is_board(visible(files), ref.after, "after the run"));
          break;
        case 2: {
          EXPECT_NE(outcome.screen.find(" \xFE ERROR: "), std::string::npos) << outcome.screen;
          const bool journal_left = files.files.count("QUORVINT.JNL") != 0;
          const bool next_is_an_undo = failing % 2 == 0;
          const Outcome next = after_the_undo(files, next_is_an_undo);
          EXPECT_EQ(next.screen.find(kFinishedUndo) != std::string::npos, journal_left)
              << outcome.screen << "\n---\n"
              << next.screen;
          // An undo that finishes the interrupted undo has done what it was asked; a run stops at
          // its bad command line, and an undo with nothing left to finish finds nothing to undo.
          EXPECT_EQ(next.status, next_is_an_undo && journal_left ? 0 : 1) << next.screen;
          EXPECT_TRUE(is_board(visible(files), undone_board(), "undone"));
          break;
        }
        default:
          ADD_FAILURE() << "status " << outcome.status;
      }
    }
  }
  std::printf(
      "[ figures  ] an undo failing at each of its calls: %d undone, %d stopped, %d left "
      "to the next run or undo\n",
      statuses[0], statuses[1], statuses[2]);
}

// The machine stops at each call of an undo in turn, under each crash kind; then the next run,
// or the next undo, comes. The board is as the run left it or as it was before the run with
// the undo's record, every file together; after the next undo it is always the latter.
TEST(CrashTest, AtEveryCallOfAnUndoTheNextRunOrUndoLeavesOneOfTheTwoBoards) {
  const MemoryFileOps clean = after_the_run();
  const Reference& ref = reference(kFewUsers, kMassEdit);
  const int calls = calls_of_an_undo(clean);
  const std::pair<CrashKind, std::uint32_t> kinds[] = {
      {CrashKind::lose_everything, 0}, {CrashKind::keep_everything, 0}, {CrashKind::at_random, 1},
      {CrashKind::at_random, 2},       {CrashKind::at_random, 3},       {CrashKind::at_random, 4}};
  int finished = 0;
  int discarded = 0;
  int as_before_the_run = 0;
  int as_the_run_left_it = 0;
  for (int crash_at = 1; crash_at <= calls + 1; ++crash_at) {
    for (const auto& [kind, seed] : kinds) {
      for (const bool next_is_an_undo : {false, true}) {
        SCOPED_TRACE("crash at call " + std::to_string(crash_at) + " of " + std::to_string(calls) +
                     ", kind " + std::to_string(static_cast<int>(kind)) + " seed " +
                     std::to_string(seed) + (next_is_an_undo ? ", then an undo" : ""));
        MemoryFileOps files = clean;
        files.fault = [crash_at, seen = 0](FileCall, const std::string&) mutable {
          return ++seen >= crash_at ? EIO : 0;
        };
        const Outcome crashed = run(files, kUndo);
        MemoryFileOps after = files.crashed(kind, seed);
        const Outcome next = after_the_undo(after, next_is_an_undo);
        const Files got = visible(after);
        const bool says_finished = next.screen.find(kFinishedUndo) != std::string::npos;
        const bool says_discarded = next.screen.find(kDiscardedUndo) != std::string::npos;
        finished += says_finished;
        discarded += says_discarded;
        const auto as_before = is_board(got, undone_board(), "undone");
        const auto as_after = is_board(got, ref.after, "after the run");
        as_before_the_run += static_cast<bool>(as_before);
        as_the_run_left_it += static_cast<bool>(as_after);
        if (next_is_an_undo || crashed.status == 0 || says_finished) {
          EXPECT_TRUE(as_before) << next.screen;
        } else {
          EXPECT_TRUE(as_before || as_after) << as_before.message() << " " << as_after.message();
          EXPECT_TRUE(!says_discarded || as_after);
        }
        if (crashed.status == 0) {
          EXPECT_FALSE(says_finished || says_discarded);
        }
        // The next undo undoes or finds nothing to undo; the next run stops at its usage text.
        if (next_is_an_undo) {
          EXPECT_TRUE(next.status == 0 || next.status == 1) << next.screen;
        } else {
          EXPECT_EQ(next.status, 1) << next.screen;
          EXPECT_TRUE(next.screen.ends_with(kUsageEnd)) << next.screen;
        }
      }
    }
  }
  // The sweep reached both sides of the undo's commit point.
  EXPECT_GT(finished, 0);
  EXPECT_GT(discarded, 0);
  std::printf(
      "[ figures  ] an undo of %d calls, crashed at each under 6 crash kinds and followed by a "
      "run or an undo: %d interrupted undos finished, %d discarded; %d boards as before the "
      "run, %d as the run left them\n",
      calls, finished, discarded, as_before_the_run, as_the_run_left_it);
}

// ---- Recovery ------------------------------------------------------------------------------

// A run committed, then stopped before any of it was carried out.
MemoryFileOps committed_but_not_carried_out() {
  MemoryFileOps files = board();
  fail_call(FileCall::write_at, kUsersPath, EIO)(files);
  EXPECT_EQ(run(files).status, 2);
  files.fault = nullptr;
  return files;
}

TEST(RecoveryTest, AJournalForAnotherUsersFileStopsTheRunAndTouchesNothing) {
  MemoryFileOps files = committed_but_not_carried_out();
  // The sysop restored yesterday's copy: the same bytes, but another file.
  const std::string copy = files.files.at(kUsersPath);
  files.files.erase(kUsersPath);
  files.files[kUsersPath] = copy;
  const Files before = visible(files);
  const Outcome outcome = recover(files);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.screen.find(" \xFE ERROR: QUORVINT.JNL holds changes to USERS.BBS, but that "
                                "is another file now"),
            std::string::npos)
      << outcome.screen;
  EXPECT_TRUE(is_board(visible(files), before, "as it was"));
}

// A commit mark behind a record that does not check out is what a crash leaves when it takes
// a page of the journal while the commit is synced, and then nothing was changed: the journal
// is discarded, as a run that never committed; but the same could be damage to a committed
// journal, so standard error says what to look at.
TEST(RecoveryTest, ACommitMarkBehindABadRecordIsDiscardedAndSaid) {
  MemoryFileOps files = committed_but_not_carried_out();
  std::string& journal = files.files["QUORVINT.JNL"];
  journal[journal.size() / 2] = static_cast<char>(journal[journal.size() / 2] ^ 0x55);
  const Outcome outcome = recover(files);
  EXPECT_NE(outcome.screen.find(kDiscardedInterrupted), std::string::npos) << outcome.screen;
  EXPECT_NE(outcome.diagnostics.find("quorvint: warning: the interrupted run of " + run_date() +
                                     " left a journal with a commit mark but a record before it "
                                     "that does not check out"),
            std::string::npos)
      << outcome.diagnostics;
  EXPECT_EQ(files.files.count("QUORVINT.JNL"), 0u);
}

TEST(RecoveryTest, AUsersFileThatGrewTakesTheChangesOfTheRecordsItHad) {
  MemoryFileOps files = committed_but_not_carried_out();
  const std::string new_user = make_record({.name = "New caller", .level = 10});
  files.files[kUsersPath] += new_user;
  const Outcome outcome = recover(files);
  EXPECT_NE(outcome.screen.find(kFinishedInterrupted), std::string::npos);
  EXPECT_EQ(files.files.at(kUsersPath), reference().after.at(kUsersPath) + new_user);
}

// A fault that the run's own call `call` on `path` meets, once the recovery has made the same
// call without it.
void fail_after_the_recovery(MemoryFileOps& files, FileCall call, const std::string& path,
                             int error) {
  auto calls = std::make_shared<int>(0);
  files.fault = [=](FileCall c, const std::string& p) {
    return c == call && p == path && ++*calls > 1 ? error : 0;
  };
}

// The run that finished an interrupted run says so however it stops after that; the end to
// end tests stop it for every other reason. A users file that another run holds past the wait
// stops it before any change of its own; a commit of its own that fails leaves its changes to
// the next run, after the interrupted run's were all made.
TEST(RecoveryTest, TheRunAfterAFinishedRunSaysItWasFinishedWhateverStopsIt) {
  const std::string finished = "quorvint: the interrupted run of " + run_date() + " was finished";
  struct Case {
    const char* name;
    FileCall call;
    std::string path;
    int error;
    int status;
    std::string said;  // how standard error ends
  };
  const Case cases[] = {
      {"the users file is held", FileCall::lock, kUsersPath, EWOULDBLOCK, 1,
       "quorvint: USERS.BBS is in use by another run of quorvint, or by mirelund\n" + finished +
           ", and this run stopped before any change of its own\n"},
      {"the run's own commit fails", FileCall::rename, "QUORVINT.LST", EIO, 2,
       "quorvint: Unable to keep QUORVINT.JNL as QUORVINT.LST: Input/output error\n" + finished +
           " first\nquorvint: the run's changes are decided and kept in QUORVINT.JNL, but not all "
           "of them are made; the next run makes the rest\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileOps files = committed_but_not_carried_out();
    fail_after_the_recovery(files, c.call, c.path, c.error);
    const Outcome outcome = run(files);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.screen.find(kFinishedInterrupted), std::string::npos) << outcome.screen;
    EXPECT_TRUE(outcome.diagnostics.ends_with(c.said)) << outcome.diagnostics;
    EXPECT_EQ(files.files.at(kUsersPath), reference().after.at(kUsersPath));
  }
}

// A fault that outlasts the night says which run it keeps from finishing.
TEST(RecoveryTest, AnInterruptedRunThatStillCannotBeFinishedIsNamed) {
  MemoryFileOps files = committed_but_not_carried_out();
  fail_call(FileCall::write_at, kUsersPath, EIO)(files);
  const Outcome outcome = run(files);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_TRUE(outcome.screen.ends_with(error_line("Unable to write the users file", EIO)))
      << outcome.screen;
  EXPECT_TRUE(outcome.diagnostics.ends_with("quorvint: the interrupted run of " + run_date() +
                                            " is kept in QUORVINT.JNL, not yet finished; the "
                                            "next run tries again\n"))
      << outcome.diagnostics;
  EXPECT_EQ(files.files.count("QUORVINT.JNL"), 1u);
}

TEST(RecoveryTest, AJournalThatIsNoFileStopsTheRun) {
  MemoryFileOps files = board();
  files.directories.insert("QUORVINT.JNL");
  const Outcome outcome = run(files);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.screen.ends_with(
      error_line("QUORVINT.JNL is not a file quorvint wrote; move it out of "
                 "the way")));
}

TEST(RecoveryTest, ATornOrForeignJournalIsDiscarded) {
  for (const std::string& journal : {std::string(), std::string("QVJNL"), std::string(300, 'x')}) {
    MemoryFileOps files = board();
    files.files["QUORVINT.JNL"] = journal;
    const Outcome outcome = run(files);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.screen.find(" \xFE Discarded an interrupted run: it had changed nothing\n"),
              std::string::npos);
    // The record of the run names its new files by inode, and the discarded journal used one.
    Files after = visible(files);
    Files want = reference().after;
    EXPECT_EQ(after.erase("QUORVINT.LST"), 1u);
    want.erase("QUORVINT.LST");
    EXPECT_TRUE(is_board(after, want, "after the run"));
  }
}

// ---- Locks ---------------------------------------------------------------------------------

TEST(LockTest, ASecondRunStopsAtOnceAndChangesNothing) {
  for (const std::string& held : {std::string("QUORVINT.BBS"), kUsersPath}) {
    SCOPED_TRACE(held);
    MemoryFileOps files = board();
    int error = 0;
    const FileHandle other = files.open(held, OpenMode::read_write, &error);
    ASSERT_EQ(files.lock(other, LockMode::exclusive, false), 0);
    const Outcome outcome = run(files);
    EXPECT_EQ(outcome.status, 1);
    const std::string who = held == kUsersPath ? ", or by mirelund" : "";
    EXPECT_TRUE(
        outcome.screen.ends_with(error_line(held + " is in use by another run of quorvint" + who)));
    EXPECT_EQ(outcome.screen.find("Drawing"), std::string::npos);
    files.close(other);
    EXPECT_TRUE(is_board(visible(files), reference().before, "before the run"));
  }
}

// mirelund holds the users file only while it lists: a run waits for it, and so does the
// recovery of an interrupted run, which must take the same lock.
TEST(LockTest, ARunWaitsForAListingToEnd) {
  struct Case {
    const char* what;
    MemoryFileOps (*prepare)();
    std::vector<std::string> arguments;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"a run", [] { return board(); }, {}, 0, " \xFE Quorvint finished\n"},
      {"a recovery", committed_but_not_carried_out, {"IF"}, 1, kFinishedInterrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps files = c.prepare();
    int error = 0;
    const FileHandle listing = files.open(kUsersPath, OpenMode::read_only, &error);
    ASSERT_EQ(files.lock(listing, LockMode::shared, false), 0);
    int waits = 0;
    const Outcome outcome = run(files, c.arguments, 0, [&](int) {
      if (++waits == 3) files.close(listing);
    });
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(waits, 3);
    EXPECT_NE(outcome.screen.find(c.said), std::string::npos) << outcome.screen;
    EXPECT_NE(outcome.diagnostics.find("quorvint: waiting up to 10 seconds for USERS.BBS, which "
                                       "another run of quorvint or mirelund holds\n"),
              std::string::npos)
        << outcome.diagnostics;
    EXPECT_EQ(files.files.at(kUsersPath), reference().after.at(kUsersPath));
  }
}

// ---- Dry run ---------------------------------------------------------------------------------

// Exit 0 from a dry run promises that the run would go: where the run could not write a file it
// needs, the dry run stops the same way, with the same words.
TEST(DryRunTest, StopsWhereTheRunWould) {
  enum class State { file, missing, link_to_nothing };
  struct Case {
    const char* what;
    std::set<std::string> read_only;
    State state;
  };
  const Case cases[] = {
      {"the users file", {kUsersPath}, State::file},
      {"QUORVINT.BBS", {"QUORVINT.BBS"}, State::file},
      {"the directory, for the journal", {"."}, State::file},
      {"the directory, for a new QUORVINT.BBS", {"."}, State::missing},
      {"a QUORVINT.BBS link that leads nowhere", {}, State::link_to_nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps files = board();
    if (c.state != State::file) files.files.erase("QUORVINT.BBS");
    if (c.state == State::link_to_nothing) files.links["QUORVINT.BBS"] = "nowhere/QUORVINT.BBS";
    files.read_only = c.read_only;
    const Files before = visible(files);
    const Outcome dry = run(files, {"--dry-run"});
    const Outcome real = run(files);
    EXPECT_EQ(real.status, 1);
    EXPECT_EQ(dry.status, real.status);
    EXPECT_EQ(dry.screen, real.screen);
    EXPECT_EQ(dry.diagnostics, real.diagnostics);
    EXPECT_TRUE(is_board(visible(files), before, "as it was"));
  }
}

TEST(DryRunTest, WritesNothingAndListsWhatTheRunWouldChange) {
  MemoryFileOps files = board(kFewUsers);
  const Files before = visible(files);
  const Outcome dry = run(files, {"--dry-run", "IF", "A1=1", "C3=1"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_TRUE(is_board(visible(files), before, "before the run"));
  EXPECT_TRUE(files.everything_durable());

  const Outcome real = run(files, kMassEdit);
  ASSERT_EQ(real.status, 0);
  // The same screen up to the bulletins' heading, then the list in place of the closing line.
  const std::string heading = " \xFE Generating Top Users bulletins\n";
  const std::string shared = real.screen.substr(0, real.screen.find(heading) + heading.size());
  ASSERT_TRUE(dry.screen.starts_with(shared)) << dry.screen;
  const std::string list = dry.screen.substr(shared.size());
  EXPECT_TRUE(
      list.starts_with("    record 1 (User 1): level 10 -> 20\n"
                       "    record 2 (User 2): level 10 -> 20\n"
                       "    record 3 (User 3): level 10 -> 20, flags 01 00 00 00 -> "
                       "01 00 04 00\n"))
      << list;
  EXPECT_TRUE(list.ends_with(" \xFE Dry run: nothing was written\n\n"));
  // Every record the real run changed is listed, and no other.
  int listed = 0;
  for (std::size_t at = list.find("    record "); at != std::string::npos;
       at = list.find("    record ", at + 1)) {
    ++listed;
  }
  int changed = 0;
  const std::string& original = before.at(kUsersPath);
  const std::string& final = files.files.at(kUsersPath);
  for (std::size_t i = 0; i < kFewUsers; ++i) {
    changed += original.compare(i * kRecord, kRecord, final, i * kRecord, kRecord) != 0;
  }
  EXPECT_EQ(listed, changed);
}

TEST(DryRunTest, AJournalWaitingStopsIt) {
  MemoryFileOps files = committed_but_not_carried_out();
  const Files before = visible(files);
  const Outcome dry = run(files, {"--dry-run"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_TRUE(
      dry.screen.ends_with(error_line("QUORVINT.JNL holds an interrupted run; a run "
                                      "without --dry-run finishes or discards it first")));
  EXPECT_TRUE(is_board(visible(files), before, "as it was"));
}

TEST(OptionsTest, HelpAndVersionTouchNothingAndUnknownOptionsAreUsageErrors) {
  for (const char* option : {"--help", "-h", "--version"}) {
    MemoryFileOps files;
    const Outcome outcome = run(files, {option});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(files.total_calls(), 0) << option;
  }
  MemoryFileOps files = board();
  const Outcome outcome = run(files, {"--frobnicate"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.screen.ends_with(kUsageEnd));
  EXPECT_TRUE(is_board(visible(files), reference().before, "before the run"));
  // Known before anything is opened: not even a missing QUORVINT.BBS is created.
  for (const char* option : {"--frobnicate", "-x"}) {
    MemoryFileOps empty;
    EXPECT_EQ(run(empty, {option, "IF", "L5", "SL=5"}).status, 1);
    EXPECT_EQ(empty.total_calls(), 0) << option;
  }
}

// A check runs nothing, so what only a run does makes it a bad command line, not a silent
// no-op: the usage text, the reason on standard error, and the board as it was.
TEST(OptionsTest, ACheckWithWhatOnlyARunDoesIsAUsageError) {
  for (const char* option : {"--undo", "--json", "--report=r.json"}) {
    SCOPED_TRACE(option);
    MemoryFileOps files = board();
    const Outcome outcome = run(files, {"--check", option});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.screen.ends_with(kUsageEnd)) << outcome.screen;
    EXPECT_TRUE(outcome.diagnostics.starts_with(
        "quorvint: --check looks at the board and runs nothing: it takes no --undo, --json or "
        "--report\n"))
        << outcome.diagnostics;
    Files after = visible(files);
    after.erase("r.json");  // the report of the bad command line
    EXPECT_TRUE(is_board(after, reference().before, "before the run"));
  }
}

}  // namespace
}  // namespace qv::testing
