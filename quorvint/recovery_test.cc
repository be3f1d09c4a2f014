// The recovery of a run that committed but was not carried out, on a board whose users file,
// directory or journal is no longer what the run left: each change goes only into the record it
// was decided for, and only while that record holds what the run read; a journal of another
// board, and output records that name files other than the run's, change nothing.

#include "quorvint/recovery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quorvint/journal.h"
#include "quorvint/pending_journal.h"
#include "quorvint/run_date.h"
#include "tests/support/commit_board.h"
#include "tests/support/hand_journal.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

// The next run, whose bad command line stops it right after its recovery.
MemoryRun recover(MemoryFileOps& files) {
  files.fault = nullptr;
  return run_in_memory(files, {"IF"});
}

const std::string kFinished = " \xFE Finished the interrupted run of " +
                              run_date_text(kCommitRunTime) + ": its changes are now complete\n";

std::string error_line(const std::string& message) {
  return " \xFE ERROR: " + message + "\n";
}

// Every file of the board's directory and of /srv/elsewhere, by name.
std::map<std::string, std::string> all_files(MemoryFileOps& files) {
  std::map<std::string, std::string> seen;
  for (const std::string directory : {".", "/srv/elsewhere"}) {
    std::vector<std::string> names;
    if (files.list_directory(directory, &names) != 0) continue;
    for (const std::string& name : names) {
      const std::string path = directory == "." ? name : directory + "/" + name;
      seen[path] = files.files.get(path).value_or("<no file>");
    }
  }
  return seen;
}

// Whether two views of the files are the same, and if not, which names differ.
::testing::AssertionResult same_files(const std::map<std::string, std::string>& got,
                                      const std::map<std::string, std::string>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  for (const auto& [name, bytes] : want) {
    const auto it = got.find(name);
    if (it == got.end()) failure << " " << name << " is gone;";
    if (it != got.end() && it->second != bytes) failure << " " << name << " differs;";
  }
  for (const auto& [name, bytes] : got) {
    if (want.count(name) == 0) failure << " " << name << " is new;";
  }
  return failure;
}

// ---- The users file changed while the journal waited --------------------------------------

struct Meddling {
  const char* name;
  std::function<void(std::string& users)> change;  // in place: the file keeps its inode
  std::size_t changed;                             // records that get their change
  std::size_t left;                                // records left as they are, and named
  std::string named = {};                          // one of the lines that name them
};

void PrintTo(const Meddling& c, std::ostream* os) {
  *os << c.name;
}

class WaitingJournalTest : public ::testing::TestWithParam<Meddling> {};

TEST_P(WaitingJournalTest, WritesOnlyIntoTheRecordsItWasDecidedFor) {
  const Meddling& c = GetParam();
  MemoryFileOps files = committed_but_not_carried_out();
  c.change(files.files[kBoardUsersPath]);
  const std::string now = files.files.at(kBoardUsersPath);
  const MemoryRun next = recover(files);
  EXPECT_EQ(next.status, 1);
  EXPECT_NE(next.screen.find(kFinished), std::string::npos) << next.screen;
  RecordsMade made;
  EXPECT_TRUE(commit_kept_to_its_records(now, files.files.at(kBoardUsersPath),
                                         decided_on_the_board(), next.diagnostics, &made));
  EXPECT_EQ(made.changed, c.changed);
  EXPECT_EQ(made.left, c.left);
  EXPECT_NE(next.diagnostics.find(c.named), std::string::npos) << next.diagnostics;
  // The rest of the commit is carried out, and the journal is the record of the last run.
  for (const std::string& name : kBoardOtherFiles)
    EXPECT_EQ(files.files.at(name), completed_board_run().files.at(name)) << name;
  EXPECT_EQ(files.files.count("QUORVINT.JNL"), 0u);
  EXPECT_EQ(files.files.count("QUORVINT.LST"), 1u);
}

// The run changes records 1, 3, 5, 6 and 9 to 12 (Ann, Cy, Eve, Fay, Ida, Jo, Kit and Lou).
INSTANTIATE_TEST_SUITE_P(
    Meddlings, WaitingJournalTest,
    ::testing::Values(
        Meddling{"Untouched", [](std::string&) {}, 8, 0},
        Meddling{"SortedInPlace", [](std::string& users) { users = records_in_reverse(users); }, 0,
                 8,
                 "quorvint: warning: record 1 (Lou Lane) holds another user than the run decided "
                 "for; it was left as it is\n"},
        // Dee's record packed away: only the records before it are still where they were.
        Meddling{"PackedInPlace", [](std::string& users) { users = without_record(users, 3); }, 2,
                 6, "quorvint: warning: record 12 is past the end of the users file now"},
        Meddling{"OlderCopyOverTheSameInode",
                 [](std::string& users) {
                   // A week ago Ann and Fay had other levels or flags, Hal's place held a member
                   // deleted since, and Lou had not joined yet.
                   users = board_users();
                   set_record_level(users, 0, 50);
                   set_record_flag_set(users, 5, 0, 0x80);
                   users.replace(7 * kBoardRecord, kBoardRecord,
                                 make_record({.name = "Old Member", .level = 30}));
                   users.resize(11 * kBoardRecord);
                 },
                 5, 3,
                 "quorvint: warning: record 6 (Fay Ford) was changed since the run read it: it "
                 "holds level 20 and flags 80 00 00 00, where the run read level 20 and flags 01 "
                 "00 00 00; it was left as it is\n"},
        // The one the run changes keeps the sysop's level too, and is named.
        Meddling{"SysopEditedTwoUsers",
                 [](std::string& users) {
                   set_record_level(users, 0, 9999);
                   set_record_level(users, 1, 9999);
                 },
                 7, 1,
                 "quorvint: warning: record 1 (Ann Archer) was changed since the run read it: it "
                 "holds level 9999 and flags 00 00 00 00, where the run read level 10 and flags "
                 "00 00 00 00; it was left as it is\n"},
        // A user the sysop has touched is the sysop's, even where the change would not write.
        Meddling{"SysopEditedAFlagOfAUserTheRunRaises",
                 [](std::string& users) { set_record_flag_set(users, 0, 3, 0x40); }, 7, 1},
        Meddling{"SysopMadeTheSameChange",
                 [](std::string& users) {
                   users.replace(
                       0, kBoardRecord,
                       completed_board_run().files.at(kBoardUsersPath).substr(0, kBoardRecord));
                 },
                 8, 0},
        Meddling{"ShrunkToWholeRecords", [](std::string& users) { users.resize(6 * kBoardRecord); },
                 4, 4},
        // Fay's record is cut short after its flags, before its level: it is not patched.
        Meddling{"ShrunkInsideARecord",
                 [](std::string& users) { users.resize(5 * kBoardRecord + 125); }, 3, 5,
                 "quorvint: warning: record 6 is past the end of the users file now; its change "
                 "was not written\n"},
        Meddling{
            "Grown",
            [](std::string& users) { users += make_record({.name = "New Caller", .level = 10}); },
            8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A journal of another board ------------------------------------------------------------

// The board's directory copied whole, under another name: the users file is the same inode and
// the journal's own checksums hold, but its directory is another one.
TEST(AnotherBoardTest, AJournalWrittenElsewhereIsRefusedAndNothingIsTouched) {
  struct Case {
    const char* what;
    MemoryFileOps (*board)();
    std::vector<std::string> arguments;
    std::string journal;
  };
  const Case cases[] = {
      {"a run with an interrupted run's journal",
       committed_but_not_carried_out,
       {},
       "QUORVINT.JNL"},
      {"an undo of another board's last run",
       [] { return completed_board_run(); },
       {"--undo"},
       "QUORVINT.LST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps files = c.board();
    files.working_directory = "/srv/other";
    const auto before = all_files(files);
    const MemoryRun run = run_in_memory(files, c.arguments);
    EXPECT_EQ(run.status, 1);
    const std::string refused = c.journal +
                                " was written in /srv/board, not in /srv/other, where this run "
                                "is; it belongs to that board: move it back there, or out of the "
                                "way";
    EXPECT_TRUE(run.screen.ends_with(error_line(refused))) << run.screen;
    EXPECT_NE(run.diagnostics.find("quorvint: " + refused + "\n"), std::string::npos)
        << run.diagnostics;
    EXPECT_TRUE(same_files(all_files(files), before));
  }
}

// ---- Output records that name files other than the run's ----------------------------------

// A committed journal with valid checksums, as quorvint writes one, of a run or an undo in this
// directory that changes no record and has the one output record `output`.
void write_journal(MemoryFileOps& files, JournalKind kind, const JournalOutput& output) {
  FileInfo users;
  ASSERT_EQ(files.stat_path(kBoardUsersPath, &users, true), 0);
  JournalHeader header;
  ASSERT_EQ(journal_header_here(files, kind, kBoardUsersPath, users, &header), std::nullopt);
  header.run_time = kCommitRunTime;
  header.undone_time = kCommitRunTime;
  JournalWriter journal(files);
  ASSERT_EQ(journal.create(header), std::nullopt);
  ASSERT_EQ(journal.add_output(output), std::nullopt);
  ASSERT_EQ(journal.finish_output(output.new_file, output.old_file), std::nullopt);
  ASSERT_EQ(journal.commit(), std::nullopt);
}

struct Forgery {
  const char* name;
  JournalKind kind;
  OutputKind output;
  std::string target;
  std::map<std::string, std::string> planted;  // files put there besides the board's
  std::string directory;                       // a directory put there, if any
  std::string identity_of;                     // whose identity the journal gives as the run's file
  int status;             // 1: finished, nothing left to do; 2: the commit stops there
  std::string said = {};  // the error (status 2) or the warning (status 1) that names it
};

void PrintTo(const Forgery& c, std::ostream* os) {
  *os << c.name;
}

class ForgedOutputTest : public ::testing::TestWithParam<Forgery> {};

// Nothing but a target's own .qvtmp file, written by the run, is ever renamed over it; every
// other file stays as it is, whatever the journal names.
TEST_P(ForgedOutputTest, RenamesNothingButTheRunsOwnFiles) {
  const Forgery& c = GetParam();
  MemoryFileOps files = commit_board();
  files.files["/srv/elsewhere/secret"] = "a file of another user\n";
  for (const auto& [path, bytes] : c.planted)
    files.files[path] = bytes;
  if (!c.directory.empty()) files.directories.insert(c.directory);
  write_journal(files, c.kind,
                {c.output, c.target, identity_of(files, c.identity_of),
                 identity_of(files, c.target), std::nullopt});
  auto before = all_files(files);
  before.erase("QUORVINT.JNL");
  const MemoryRun next = recover(files);
  EXPECT_EQ(next.status, c.status) << next.screen;
  auto after = all_files(files);
  after.erase("QUORVINT.JNL");
  after.erase("QUORVINT.LST");
  EXPECT_TRUE(same_files(after, before));
  if (c.status == 2) {
    EXPECT_TRUE(next.screen.ends_with(error_line(c.said))) << next.screen;
    EXPECT_EQ(files.files.count("QUORVINT.JNL"), 1u);
  } else if (!c.said.empty()) {
    EXPECT_NE(next.diagnostics.find("quorvint: warning: " + c.said), std::string::npos)
        << next.diagnostics;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forgeries, ForgedOutputTest,
    ::testing::Values(
        Forgery{"TemporaryFileIsNotTheRuns",
                JournalKind::run,
                OutputKind::replace,
                "TOPA.BBS",
                {{"TOPA.BBS.qvtmp", "a file the run did not write"}},
                "",
                "quorvint.log",
                2,
                "TOPA.BBS.qvtmp is not the file the run wrote; it was left as it is"},
        Forgery{"TemporaryNameIsADirectory",
                JournalKind::run,
                OutputKind::replace,
                "TOPA.BBS",
                {},
                "TOPA.BBS.qvtmp",
                "TOPA.BBS.qvtmp",
                2,
                "TOPA.BBS.qvtmp is not the file the run wrote; it was left as it is"},
        Forgery{"TargetIsTheUsersFile",
                JournalKind::run,
                OutputKind::replace,
                "USERS.BBS",
                {{"USERS.BBS.qvtmp", "a file the run did not write"}},
                "",
                "quorvint.log",
                2,
                "USERS.BBS.qvtmp is not the file the run wrote; it was left as it is"},
        Forgery{"TargetOutsideTheBoard",
                JournalKind::run,
                OutputKind::replace,
                "/srv/elsewhere/secret",
                {},
                "",
                "/srv/elsewhere/secret",
                1},
        Forgery{"TargetOutsideTheBoardBesideAFile",
                JournalKind::run,
                OutputKind::replace,
                "/srv/elsewhere/secret",
                {{"/srv/elsewhere/secret.qvtmp", "another file"}},
                "",
                "/srv/elsewhere/secret",
                2,
                "/srv/elsewhere/secret.qvtmp is not the file the run wrote; it was left as it "
                "is"},
        Forgery{"UndoRemovesTheUsersFile",
                JournalKind::undo,
                OutputKind::remove,
                "USERS.BBS",
                {},
                "",
                "USERS.BBS",
                1,
                "USERS.BBS is the users file, which an undo never removes or replaces; it was "
                "left as it is\n"},
        Forgery{"UndoRestoresTheUsersFile",
                JournalKind::undo,
                OutputKind::restore,
                "USERS.BBS",
                {{"USERS.BBS.qvold", "a file the run did not keep"}},
                "",
                "USERS.BBS",
                1,
                "USERS.BBS is the users file, which an undo never removes or replaces; it was "
                "left as it is\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- recover_interrupted_run on a journal written by hand --------------------------------

struct Interrupted {
  const char* name;
  std::optional<HandJournal> journal;  // none: no QUORVINT.JNL
  RecoveryOutcome outcome;
  bool undo;
  std::string screen;
  std::vector<UserSpec> users_after;
  std::uint64_t records_changed;
};

void PrintTo(const Interrupted& c, std::ostream* os) {
  *os << c.name;
}

class RecoverInterruptedRunTest : public ::testing::TestWithParam<Interrupted> {};

// A journal without its commit mark goes with the new files it names, and the board is as it
// was; one with it is carried out to its end, and becomes QUORVINT.LST, a run's or an undo's
// alike, in place of the one before.
TEST_P(RecoverInterruptedRunTest, DiscardsOrFinishesWhatTheJournalHolds) {
  const Interrupted& c = GetParam();
  MemoryFileOps files = three_user_board();
  files.files["quorvint.log.qvtmp"] = "the interrupted run's log\r\n";
  files.files[kLastRunFileName] = "the last run";
  files.make_everything_durable();
  if (c.journal) write_hand_journal(files, *c.journal);
  const std::optional<std::string> journal = files.files.get(kJournalFileName);
  Recovery recovery;
  {
    BoardInHand board(files);
    ASSERT_EQ(recover_interrupted_run(board.held(), &recovery), std::nullopt);
    EXPECT_EQ(board.screen(), c.screen);
    EXPECT_EQ(board.diagnostics(), "");
  }
  EXPECT_EQ(recovery.outcome, c.outcome);
  EXPECT_EQ(recovery.undo, c.undo);
  EXPECT_FALSE(recovery.committed_journal_kept);
  EXPECT_EQ(recovery.report.records_changed, c.records_changed);
  EXPECT_EQ(files.files.at(kHandUsersPath), make_users_file(c.users_after));
  EXPECT_EQ(files.files.count(kJournalFileName), 0U);
  const bool discarded = c.outcome == RecoveryOutcome::discarded;
  EXPECT_EQ(files.files.count("quorvint.log.qvtmp"), discarded ? 0U : 1U);
  const bool finished = c.outcome == RecoveryOutcome::completed;
  EXPECT_EQ(files.files.get(kLastRunFileName),
            finished ? journal : std::optional<std::string>("the last run"));
  // What the next run's note says it finished first.
  EXPECT_EQ(recovery.finished().has_value(), finished);
  if (finished) {
    EXPECT_EQ(recovery.finished()->kind, c.undo ? JournalKind::undo : JournalKind::run);
    EXPECT_EQ(" \xFE Finished " + interrupted_run_text(*recovery.finished()) +
                  ": its changes are now complete\n",
              c.screen);
  }
  EXPECT_EQ(files.files.at("quorvint.log"), "yesterday's log\r\n");
  EXPECT_TRUE(files.everything_durable());
  EXPECT_EQ(files.open_handles(), 0);
}

const std::string kInterruptedRun = "the interrupted run of " + run_date_text(kMemoryRunTime);

INSTANTIATE_TEST_SUITE_P(
    Journals, RecoverInterruptedRunTest,
    ::testing::Values(
        Interrupted{"NoJournal", std::nullopt, RecoveryOutcome::nothing_to_do, false, "",
                    kUsersRead, 0},
        Interrupted{"OneWithoutItsCommitMark",
                    HandJournal{.changes = decided_changes(),
                                .outputs = {{OutputKind::replace, "quorvint.log", {}, {}, {}}},
                                .committed = false},
                    RecoveryOutcome::discarded, false,
                    " \xFE Discarded " + kInterruptedRun + ": it had changed nothing\n", kUsersRead,
                    0},
        Interrupted{"ACommittedRun", HandJournal{.changes = decided_changes()},
                    RecoveryOutcome::completed, false,
                    " \xFE Finished " + kInterruptedRun + ": its changes are now complete\n",
                    kUsersDecided, 3},
        // An undo's journal is carried out as a run's, and becomes QUORVINT.LST as a run's does.
        Interrupted{
            "ACommittedUndo",
            HandJournal{.kind = JournalKind::undo,
                        .changes = {change_of(0, kUsersRead[0], {.name = "Ann", .level = 5})}},
            RecoveryOutcome::completed,
            true,
            " \xFE Finished the interrupted undo of the run of " +
                run_date_text(kMemoryRunTime - 86400) + ": its changes are now complete\n",
            {{.name = "Ann", .level = 5}, kUsersRead[1], kUsersRead[2]},
            1}),
    [](const auto& info) { return std::string(info.param.name); });

// A committed journal whose users file is another file now is kept, with nothing carried out:
// its changes belong to a file that is no longer there to take them.
TEST(RecoverInterruptedRunTest, KeepsACommittedJournalWhoseUsersFileWasReplaced) {
  MemoryFileOps files = three_user_board();
  write_hand_journal(files, {.changes = decided_changes()});
  const std::string users = files.files.at(kHandUsersPath);
  files.files.erase(kHandUsersPath);
  files.files[kHandUsersPath] = users;
  Recovery recovery;
  BoardInHand board(files);
  const std::optional<Failure> failure = recover_interrupted_run(board.held(), &recovery);
  ASSERT_NE(failure, std::nullopt);
  EXPECT_EQ(failure->text(),
            "QUORVINT.JNL holds changes to USERS.BBS, but that is another file now (it was "
            "replaced, or a copy was put in its place); put that file back, or move QUORVINT.JNL "
            "out of the way to give up what it holds");
  EXPECT_TRUE(recovery.committed_journal_kept);
  EXPECT_FALSE(recovery.carrying_out);
  EXPECT_EQ(files.files.at(kHandUsersPath), users);
  EXPECT_EQ(files.files.count(kJournalFileName), 1U);
}

}  // namespace
}  // namespace qv::testing
