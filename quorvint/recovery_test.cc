// The recovery of a run that committed but was not carried out, on a board whose users file,
// directory or journal is no longer what the run left: each change goes only into the record it
// was decided for, and only while that record holds what the run read; a journal of another
// board, and output records that name files other than the run's, change nothing.

#include "quorvint/recovery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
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

// A symbolic link of another user's, in a sticky directory that everyone may write, on the way
// to /srv/elsewhere.
void plant_a_link_to_elsewhere(MemoryFileOps& files) {
  files.directories.insert("/srv/sticky");
  files.set_owner_and_mode("/srv/sticky", 0, 01777);
  files.links["/srv/sticky/out"] = "/srv/elsewhere";
  files.set_owner_and_mode("/srv/sticky/out", 54321, 0777);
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
        // Cy called since the run: his counts are not those the run decided his level from.
        Meddling{"ACallerLoggedOnMeanwhile",
                 [](std::string& users) { users[2 * kBoardRecord + 134] += 1; }, 7, 1,
                 "quorvint: warning: record 3 (Cy Cole) had its counts changed since the run read "
                 "it, or holds another user of that name; it was left as it is, for the next run "
                 "to decide afresh\n"},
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

// A journal that the version before left, interrupted across an upgrade, is carried out as that
// version would have: by the user's name alone, so a caller's counts since do not stop a change,
// and a record of another user still does.
TEST(WaitingJournalTest, AJournalOfTheVersionBeforeChecksTheUsersNameAlone) {
  MemoryFileOps files = committed_but_not_carried_out();
  files.files[kJournalFileName] =
      as_written_by_the_version_before(files.files[kJournalFileName], board_users());
  std::string& users = files.files[kBoardUsersPath];
  users[2 * kBoardRecord + 134] += 1;  // Cy called
  users.replace(11 * kBoardRecord, 36, make_record({.name = "Lou Lane's heir"}).substr(0, 36));
  const std::string now = users;
  const MemoryRun next = recover(files);
  EXPECT_NE(next.screen.find(kFinished), std::string::npos) << next.screen;
  RecordsMade made;
  EXPECT_TRUE(commit_kept_to_its_records(now, files.files.at(kBoardUsersPath),
                                         decided_on_the_board(), next.diagnostics, &made));
  EXPECT_EQ(made.changed, 7u);
  EXPECT_EQ(made.left, 1u);
  EXPECT_NE(next.diagnostics.find("record 12 (Lou Lane's heir) holds another user"),
            std::string::npos)
      << next.diagnostics;
  EXPECT_EQ(record_level(files.files.at(kBoardUsersPath), 2),
            record_level(completed_board_run().files.at(kBoardUsersPath), 2));
}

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

// ---- Journals that are not the run's own ----------------------------------------------

// A journal of another user's, or one that others may write, is not acted on at all: not
// carried out, not thrown away, not undone; the run says whose it is and how it may be written.
TEST(UntrustedJournalTest, IsRefusedWithItsOwnerAndModeAndNothingIsTouched) {
  struct Case {
    const char* what;
    MemoryFileOps (*board)();
    std::vector<std::string> arguments;
    std::string journal;
    std::uint32_t owner;
    std::uint32_t mode;
  };
  const auto uncommitted = [] {
    MemoryFileOps files = commit_board();
    files.files["quorvint.log.qvtmp"] = "the interrupted run's log\r\n";
    write_hand_journal(files, {.outputs = {{OutputKind::replace, "quorvint.log", {}, {}, {}}},
                               .committed = false});
    return files;
  };
  const auto last_run = [] { return completed_board_run(); };
  const Case cases[] = {
      {"a committed journal of another user",
       committed_but_not_carried_out,
       {"IF"},
       "QUORVINT.JNL",
       54321,
       0600},
      {"a journal to discard that the group may write",
       uncommitted,
       {"IF"},
       "QUORVINT.JNL",
       0,
       0660},
      {"the last run of another user", last_run, {"--undo"}, "QUORVINT.LST", 54321, 0600},
      {"the last run that others may write, in a dry run",
       last_run,
       {"--undo", "--dry-run"},
       "QUORVINT.LST",
       0,
       0602},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps files = c.board();
    files.set_owner_and_mode(c.journal, c.owner, c.mode);
    const auto before = all_files(files);
    const MemoryRun run = run_in_memory(files, c.arguments);
    EXPECT_EQ(run.status, 1);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", c.mode);
    const std::string refused = c.journal + " is owned by uid " + std::to_string(c.owner) +
                                " and has mode " + mode +
                                ": quorvint acts only on a journal of its own user (uid 0) or "
                                "root that no group or other may write; check who wrote it";
    EXPECT_TRUE(run.screen.ends_with(error_line(refused))) << run.screen;
    EXPECT_NE(run.diagnostics.find("quorvint: " + refused + "\n"), std::string::npos)
        << run.diagnostics;
    EXPECT_TRUE(same_files(all_files(files), before));
  }
}

// The users file a committed journal names is reached by the rule for symbolic links, as the
// configuration's is: a link of another user's in a directory that everyone may write leads
// nowhere, even to the very file the journal recorded.
TEST(UntrustedJournalTest, AUsersFileThroughAPlantedLinkIsRefused) {
  MemoryFileOps files = three_user_board();
  files.files["/srv/elsewhere/USERS.BBS"] = make_users_file(kUsersRead);
  FileInfo outside;
  ASSERT_EQ(files.stat_path("/srv/elsewhere/USERS.BBS", &outside, true), 0);
  JournalHeader header;
  ASSERT_EQ(
      journal_header_here(files, JournalKind::run, "/srv/sticky/out/USERS.BBS", outside, &header),
      std::nullopt);
  JournalWriter writer(files);
  ASSERT_EQ(writer.create(header), std::nullopt);
  ASSERT_EQ(writer.add_change(decided_changes()[0]), std::nullopt);
  ASSERT_EQ(writer.commit(), std::nullopt);
  writer.close();
  plant_a_link_to_elsewhere(files);
  Recovery recovery;
  BoardInHand board(files);
  const std::optional<Failure> failure = recover_interrupted_run(board.held(), &recovery);
  ASSERT_NE(failure, std::nullopt);
  EXPECT_EQ(failure->text(),
            "Unable to open /srv/sticky/out/USERS.BBS, the users file that QUORVINT.JNL holds "
            "changes to");
  EXPECT_EQ(failure->detail,
            "/srv/sticky/out/USERS.BBS: /srv/sticky/out on its path is a symbolic link in "
            "/srv/sticky, a directory that others can write, and it belongs to user 54321, who "
            "is neither this run's user nor the directory's owner, so it is not followed");
  EXPECT_FALSE(recovery.carrying_out);
  EXPECT_EQ(files.files.at("/srv/elsewhere/USERS.BBS"), make_users_file(kUsersRead));
  EXPECT_EQ(files.files.count(kJournalFileName), 1U);
}

// ---- The discard of a journal without its commit mark -----------------------------------

// Only the temporary files the interrupted run wrote go: one whose identity the journal
// recorded, or one begun and not yet recorded that is this run's user's; any other is left
// and named, and the rest of the discard is done.
TEST(DiscardTest, RemovesOnlyTheTemporaryFilesTheInterruptedRunWrote) {
  struct Case {
    const char* name;
    std::function<void(MemoryFileOps&)> plant;  // the file at /srv/elsewhere/build.qvtmp
    bool recorded;  // the journal recorded the identity the file had when it was planted
    std::function<void(MemoryFileOps&)> meddle = {};  // after the journal is written
    std::string left = {};                            // why it is left, when it is
  };
  const auto plant_ours = [](MemoryFileOps& files) {
    files.files["/srv/elsewhere/build.qvtmp"] = "the interrupted run's build\r\n";
  };
  const auto plant_another_users = [&](MemoryFileOps& files) {
    plant_ours(files);
    files.set_owner_and_mode("/srv/elsewhere/build.qvtmp", 54321, 0644);
  };
  const Case cases[] = {
      {"Recorded", plant_ours, true},
      {"BegunNotYetRecorded", plant_ours, false},
      {"RecordedButAnotherOwners", plant_another_users, true},
      {"NotRecordedAndAnotherUsers",
       plant_another_users,
       false,
       {},
       "it belongs to uid 54321, not to this run's user (uid 0), so the interrupted run did not "
       "write it"},
      {"SwappedSinceItWasRecorded", plant_ours, true,
       [](MemoryFileOps& files) {
         files.files.erase("/srv/elsewhere/build.qvtmp");
         files.files["/srv/elsewhere/build.qvtmp"] = "another file";
       },
       "it is not the file the interrupted run wrote"},
      {"ADirectory",
       [](MemoryFileOps& files) { files.directories.insert("/srv/elsewhere/build.qvtmp"); },
       false,
       {},
       "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileOps files = three_user_board();
    files.directories.insert("/srv/elsewhere");
    c.plant(files);
    const std::string target = "/srv/elsewhere/build";
    JournalOutput output{OutputKind::replace, target, std::nullopt, std::nullopt, std::nullopt};
    if (c.recorded) output.new_file = identity_of(files, "/srv/elsewhere/build.qvtmp");
    write_hand_journal(files, {.outputs = {output}, .committed = false});
    if (c.meddle) c.meddle(files);
    const std::optional<std::string> planted = files.files.get("/srv/elsewhere/build.qvtmp");
    Recovery recovery;
    std::string diagnostics;
    {
      BoardInHand board(files);
      ASSERT_EQ(recover_interrupted_run(board.held(), &recovery), std::nullopt);
      diagnostics = board.diagnostics();
    }
    EXPECT_EQ(recovery.outcome, RecoveryOutcome::discarded);
    EXPECT_EQ(files.files.count(kJournalFileName), 0U);
    if (c.left.empty()) {
      EXPECT_EQ(files.files.count("/srv/elsewhere/build.qvtmp"), 0U);
      EXPECT_EQ(diagnostics, "");
    } else {
      EXPECT_EQ(files.files.get("/srv/elsewhere/build.qvtmp"), planted);
      EXPECT_EQ(diagnostics,
                "quorvint: warning: " + target + ".qvtmp was left as it is: " + c.left + "\n");
    }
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
  std::map<std::string, std::string> planted = {};  // files put there besides the board's
  std::string identity_of = {};  // whose identity the journal gives as the run's file
  // The screen's error when the recovery refuses the journal, which then stays, and standard
  // error's line that says what was found; or, when it is carried out, the warning that names
  // what it left.
  std::string refused = {};
  std::string found = {};
  std::string warned = {};
  std::function<void(MemoryFileOps&)> meddle = {};  // after the journal is written
};

void PrintTo(const Forgery& c, std::ostream* os) {
  *os << c.name;
}

class ForgedOutputTest : public ::testing::TestWithParam<Forgery> {};

// Nothing but a target's own .qvtmp file, written by the run, is ever renamed over it, and
// nothing but the file an undo's run replaced is put back; every other file stays as it is,
// whatever the journal names. A name that is not the run's stops the recovery before it
// changes anything.
TEST_P(ForgedOutputTest, RenamesNothingButTheRunsOwnFiles) {
  const Forgery& c = GetParam();
  MemoryFileOps files = commit_board();
  files.files["/srv/elsewhere/secret"] = "a file of another user\n";
  for (const auto& [path, bytes] : c.planted)
    files.files[path] = bytes;
  write_journal(files, c.kind,
                {c.output, c.target, identity_of(files, c.identity_of),
                 identity_of(files, c.target), std::nullopt});
  if (c.meddle) c.meddle(files);
  auto before = all_files(files);
  const MemoryRun next = recover(files);
  EXPECT_EQ(next.status, 1) << next.screen;
  auto after = all_files(files);
  if (c.refused.empty()) {
    EXPECT_NE(next.screen.find(" \xFE Finished "), std::string::npos) << next.screen;
    before.erase("QUORVINT.JNL");
    after.erase("QUORVINT.LST");
  } else {
    EXPECT_TRUE(next.screen.ends_with(error_line(c.refused))) << next.screen;
    EXPECT_NE(next.diagnostics.find("quorvint: " + c.found + "\n"), std::string::npos)
        << next.diagnostics;
  }
  EXPECT_TRUE(same_files(after, before));
  if (!c.warned.empty()) {
    EXPECT_NE(next.diagnostics.find("quorvint: warning: " + c.warned), std::string::npos)
        << next.diagnostics;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forgeries, ForgedOutputTest,
    ::testing::Values(
        Forgery{.name = "TemporaryFileIsNotTheRuns",
                .kind = JournalKind::run,
                .output = OutputKind::replace,
                .target = "TOPA.BBS",
                .planted = {{"TOPA.BBS.qvtmp", "a file the run did not write"}},
                .identity_of = "quorvint.log",
                .refused = "Unable to put TOPA.BBS in place",
                .found = "TOPA.BBS.qvtmp is not the file the run wrote: move it out of the way"},
        Forgery{.name = "TemporaryFileSwappedSince",
                .kind = JournalKind::run,
                .output = OutputKind::replace,
                .target = "TOPA.BBS",
                .planted = {{"TOPA.BBS.qvtmp", "the run's new bulletin"}},
                .identity_of = "TOPA.BBS.qvtmp",
                .refused = "Unable to put TOPA.BBS in place",
                .found = "TOPA.BBS.qvtmp is not the file the run wrote: move it out of the way",
                .meddle =
                    [](MemoryFileOps& files) {
                      files.files.erase("TOPA.BBS.qvtmp");
                      files.files["TOPA.BBS.qvtmp"] = "the run's new bulletin";
                    }},
        Forgery{.name = "TemporaryNameIsADirectory",
                .kind = JournalKind::run,
                .output = OutputKind::replace,
                .target = "TOPA.BBS",
                .identity_of = "TOPA.BBS.qvtmp",
                .refused = "Unable to put TOPA.BBS in place",
                .found = "TOPA.BBS.qvtmp is not the file the run wrote: move it out of the way",
                .meddle = [](MemoryFileOps& files) { files.directories.insert("TOPA.BBS.qvtmp"); }},
        // The run's own new file, with a directory where the old one is to be kept.
        Forgery{.name = "KeptNameIsADirectory",
                .kind = JournalKind::run,
                .output = OutputKind::replace,
                .target = "TOPA.BBS",
                .planted = {{"TOPA.BBS.qvtmp", "the run's new bulletin"}},
                .identity_of = "TOPA.BBS.qvtmp",
                .refused = "Unable to keep TOPA.BBS as TOPA.BBS.qvold",
                .found = "TOPA.BBS.qvold, where the run keeps the file it replaces, is a "
                         "directory: move it out of the way",
                .meddle = [](MemoryFileOps& files) { files.directories.insert("TOPA.BBS.qvold"); }},
        Forgery{.name = "TargetIsTheUsersFile",
                .kind = JournalKind::run,
                .output = OutputKind::replace,
                .target = "USERS.BBS",
                .planted = {{"USERS.BBS.qvtmp", "a file the run did not write"}},
                .identity_of = "quorvint.log",
                .refused = "Unable to put USERS.BBS in place",
                .found = "USERS.BBS.qvtmp is not the file the run wrote: move it out of the way"},
        // No new file waits: there is nothing to rename.
        Forgery{.name = "TargetOutsideTheBoard",
                .kind = JournalKind::run,
                .output = OutputKind::replace,
                .target = "/srv/elsewhere/secret",
                .identity_of = "/srv/elsewhere/secret"},
        Forgery{.name = "TargetOutsideTheBoardBesideAFile",
                .kind = JournalKind::run,
                .output = OutputKind::replace,
                .target = "/srv/elsewhere/secret",
                .planted = {{"/srv/elsewhere/secret.qvtmp", "another file"}},
                .identity_of = "/srv/elsewhere/secret",
                .refused = "Unable to put /srv/elsewhere/secret in place",
                .found = "/srv/elsewhere/secret.qvtmp is not the file the run wrote: move it out "
                         "of the way"},
        // The file the journal recorded, reached through another user's link.
        Forgery{.name = "TargetThroughAPlantedLink",
                .kind = JournalKind::run,
                .output = OutputKind::replace,
                .target = "/srv/sticky/out/secret",
                .planted = {{"/srv/elsewhere/secret.qvtmp", "another user's file"}},
                .identity_of = "/srv/elsewhere/secret.qvtmp",
                .refused = "Unable to put /srv/sticky/out/secret in place",
                .found = "/srv/sticky/out/secret: /srv/sticky/out on its path is a symbolic link "
                         "in /srv/sticky, a directory that others can write, and it belongs to "
                         "user 54321, who is neither this run's user nor the directory's owner, "
                         "so it is not followed",
                .meddle = plant_a_link_to_elsewhere},
        Forgery{.name = "UndoRemovesTheUsersFile",
                .kind = JournalKind::undo,
                .output = OutputKind::remove,
                .target = "USERS.BBS",
                .identity_of = "USERS.BBS",
                .warned = "USERS.BBS is the users file, which an undo never removes or replaces; "
                          "it was left as it is\n"},
        Forgery{.name = "UndoRemovesAFileNotTheRuns",
                .kind = JournalKind::undo,
                .output = OutputKind::remove,
                .target = "/srv/elsewhere/secret",
                .identity_of = "quorvint.log",
                .warned = "/srv/elsewhere/secret was replaced since the run wrote it; it was left "
                          "as it is\n"},
        Forgery{.name = "UndoRemovesThroughAPlantedLink",
                .kind = JournalKind::undo,
                .output = OutputKind::remove,
                .target = "/srv/sticky/out/secret",
                .identity_of = "/srv/elsewhere/secret",
                .refused = "Unable to restore /srv/sticky/out/secret",
                .found = "/srv/sticky/out/secret: /srv/sticky/out on its path is a symbolic link "
                         "in /srv/sticky, a directory that others can write, and it belongs to "
                         "user 54321, who is neither this run's user nor the directory's owner, "
                         "so it is not followed",
                .meddle = plant_a_link_to_elsewhere},
        Forgery{.name = "UndoRestoresTheUsersFile",
                .kind = JournalKind::undo,
                .output = OutputKind::restore,
                .target = "USERS.BBS",
                .planted = {{"USERS.BBS.qvold", "a file the run did not keep"}},
                .identity_of = "USERS.BBS",
                .refused = "Unable to restore USERS.BBS",
                .found = "USERS.BBS.qvold is not the file the run replaced: move it out of the "
                         "way"},
        // A kept file of the target's size, but another user's: not the copy the commit made.
        Forgery{.name = "UndoRestoresAnotherUsersKeptFile",
                .kind = JournalKind::undo,
                .output = OutputKind::restore,
                .target = "/srv/elsewhere/secret",
                .identity_of = "/srv/elsewhere/secret",
                .refused = "Unable to restore /srv/elsewhere/secret",
                .found = "/srv/elsewhere/secret.qvold is not the file the run replaced: move it "
                         "out of the way",
                .meddle =
                    [](MemoryFileOps& files) {
                      const std::string kept = "/srv/elsewhere/secret.qvold";
                      files.files[kept] =
                          std::string(files.files.at("/srv/elsewhere/secret").size(), 'x');
                      files.set_owner_and_mode(kept, 54321, 0644);
                    }}),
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
