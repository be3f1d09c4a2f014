// Users who share a name, and counts that change while a committed journal waits. A change is
// written only into a record that holds everything its decision read (the name field, the
// counts, the level and the flags) as the run read it: each record ends with its own decision or
// is left and named on standard error, never with another user's, and the next run decides the
// records left afresh.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

constexpr std::size_t kRecord = 158;
constexpr const char* kRunTime = "2026-12-23 10:00:00";
// A run that finishes the waiting journal, then stops at its bad command line: the users file
// shows the recovery's work alone.
const std::vector<std::string> kRecoverOnly = {"IF"};

// The automatic update alone: levels 10 20 30 40 below the ratios 0.25 0.5 1 2.
const std::string kConfig = ConfigText{}.text();

RunResult quorvint(const TempDir& dir, const std::vector<std::string>& arguments = {}) {
  return run_program(quorvint_binary(), dir.path(), arguments, at_time(kRunTime));
}

std::string record_at(const std::string& users, std::size_t record) {
  return users.substr(record * kRecord, kRecord);
}

std::string records_in_reverse(const std::string& users) {
  std::string reversed;
  for (std::size_t at = users.size(); at >= kRecord; at -= kRecord)
    reversed += users.substr(at - kRecord, kRecord);
  return reversed;
}

// The users file after one complete run over `users`, on a board of its own.
std::string decided_over(const std::string& users) {
  TempDir dir;
  write_board(dir, {{"QUORVINT.CFG", kConfig}, {"USERS.BBS", users}});
  EXPECT_EQ(quorvint(dir).status, 0);
  return *dir.read("USERS.BBS");
}

// Runs over `users` in `dir`, then makes its journal wait again, committed and not carried out,
// over the users file `meanwhile` (written in place: the same file, as the journal requires).
void commit_and_wait(const TempDir& dir, const std::string& users, const std::string& meanwhile) {
  write_board(dir, {{"QUORVINT.CFG", kConfig}, {"USERS.BBS", users}});
  ASSERT_EQ(quorvint(dir).status, 0);
  std::filesystem::rename(dir.file_path("QUORVINT.LST"), dir.file_path("QUORVINT.JNL"));
  dir.write("USERS.BBS", meanwhile);
}

std::string warning_about(std::size_t record, const std::string& name) {
  return "quorvint: warning: record " + std::to_string(record + 1) + " (" + name +
         ") had its counts changed since the run read it, or holds another user of that name; "
         "it was left as it is, for the next run to decide afresh\n";
}

// Ten users named Twin at level 10, each with a ratio of his own (1 to 10 uploads for 4
// downloads, so each gets a new level), between two users named Pair who are alike in every
// byte the decision reads and differ in bytes it does not.
std::string twins_between_a_pair() {
  const UserSpec pair = {.name = "Pair", .level = 40, .uploads = 1, .downloads = 8, .calls = 3};
  std::vector<UserSpec> users = {pair};
  for (std::int16_t i = 1; i <= 10; ++i)
    users.push_back({.name = "Twin", .level = 10, .uploads = i, .downloads = 4, .calls = i});
  users.push_back(pair);
  std::string file = make_users_file(users);
  for (const std::size_t opaque : {40, 130, 150})
    file[11 * kRecord + opaque] ^= 0x5A;
  return file;
}

// The file sorted in reverse while the run's journal waited: every Twin is in another Twin's
// place, and the two Pairs in each other's.
TEST(SameNameTest, UsersOfOneNameSwappedInPlaceNeverGetEachOthersChanges) {
  const std::string users = twins_between_a_pair();
  const std::string reversed = records_in_reverse(users);
  const std::string decided = decided_over(users);
  TempDir dir;
  commit_and_wait(dir, users, reversed);

  const RunResult recovery = quorvint(dir, kRecoverOnly);
  EXPECT_EQ(recovery.status, 1);
  EXPECT_NE(recovery.output.find(" \xFE Finished the interrupted run of Wed Dec 23 10:00:00 2026: "
                                 "its changes are now complete\n"),
            std::string::npos)
      << recovery.output;
  const std::string recovered = *dir.read("USERS.BBS");
  // The Pairs are alike in all the decision read, so each got the change decided in his place,
  // which is his own decision too: only their level changed.
  EXPECT_EQ(record_at(recovered, 0), with_level(record_at(reversed, 0), 10));
  EXPECT_EQ(record_at(recovered, 11), with_level(record_at(reversed, 11), 10));
  EXPECT_EQ(record_level(decided, 0), 10);
  // Each Twin holds another Twin's counts than the run decided on in his place: each is left as
  // the sort left him, and named.
  std::string named;
  for (std::size_t record = 1; record <= 10; ++record) {
    EXPECT_EQ(record_at(recovered, record), record_at(reversed, record)) << record;
    named += warning_about(record, "Twin");
  }
  EXPECT_EQ(recovery.error_output.substr(0, named.size()), named);

  // The next run decides every Twin afresh, from his own counts.
  ASSERT_EQ(quorvint(dir).status, 0);
  EXPECT_EQ(dir.read("USERS.BBS"), decided_over(reversed));
}

// A caller logs on while the journal waits: his counts are no longer those the run decided on,
// so his record is left and named, the others get their changes, and the next run decides his
// level from his counts of now.
TEST(SameNameTest, ACallerWhileTheJournalWaitsIsLeftAndDecidedAfreshByTheNextRun) {
  const std::string users = make_users_file({
      {.name = "Ann Archer", .level = 10, .uploads = 9, .downloads = 3},
      {.name = "Bob Baker", .level = 20, .uploads = 1, .downloads = 2, .calls = 5},
      {.name = "Cy Cole", .level = 30, .uploads = 1, .downloads = 9},
  });
  std::string meanwhile = users;
  // Bob downloads three files and calls again: his ratio falls from 0.5 to 0.2.
  meanwhile[1 * kRecord + 138] = 5;
  meanwhile[1 * kRecord + 134] = 6;
  const std::string decided = decided_over(users);
  ASSERT_NE(record_level(decided, 1), 20);  // the run raised Bob from 20 to 30
  TempDir dir;
  commit_and_wait(dir, users, meanwhile);

  const RunResult recovery = quorvint(dir, kRecoverOnly);
  EXPECT_EQ(recovery.status, 1);
  const std::string recovered = *dir.read("USERS.BBS");
  EXPECT_EQ(record_at(recovered, 0), record_at(decided, 0));
  EXPECT_EQ(record_at(recovered, 1), record_at(meanwhile, 1));
  EXPECT_EQ(record_at(recovered, 2), record_at(decided, 2));
  EXPECT_TRUE(recovery.error_output.starts_with(warning_about(1, "Bob Baker")))
      << recovery.error_output;

  ASSERT_EQ(quorvint(dir).status, 0);
  const std::string next = *dir.read("USERS.BBS");
  EXPECT_EQ(next, decided_over(meanwhile));
  EXPECT_EQ(record_level(next, 1), 10);
}

// An undo knows a user only by the name, since callers change the counts by design: two users
// of one name that were swapped in place after the run, and a user of a blank name, may each be
// someone else than the run changed there. The undo leaves and names them, and restores the
// rest.
TEST(SameNameTest, AnUndoLeavesAndNamesTheUsersItCannotTellApart) {
  const std::string users = make_users_file({
      {.name = "Ann Archer", .level = 10, .uploads = 9, .downloads = 3},
      {.name = "Twin", .level = 10, .uploads = 3, .downloads = 4},
      {.name = "Twin", .level = 20, .uploads = 2, .downloads = 4},
      {.name = "", .level = 40, .uploads = 1, .downloads = 9},
      {.name = "Cy Cole", .level = 30, .uploads = 1, .downloads = 9},
  });
  TempDir dir;
  write_board(dir, {{"QUORVINT.CFG", kConfig}, {"USERS.BBS", users}});
  ASSERT_EQ(quorvint(dir).status, 0);
  const std::string after_run = *dir.read("USERS.BBS");
  ASSERT_EQ(decided_over(users), after_run);
  for (std::size_t record = 0; record < 5; ++record)
    ASSERT_NE(record_level(after_run, record), record_level(users, record)) << record;
  // Both Twins went to level 30. The sysop's sort puts the second first: each holds what the
  // run left the other, and taking back the change made in his place would give him the
  // other's level from before.
  ASSERT_EQ(record_level(after_run, 1), 30);
  ASSERT_EQ(record_level(after_run, 2), 30);
  std::string sorted = after_run;
  sorted.replace(1 * kRecord, kRecord, record_at(after_run, 2));
  sorted.replace(2 * kRecord, kRecord, record_at(after_run, 1));
  dir.write("USERS.BBS", sorted);

  const RunResult undo = quorvint(dir, {"--undo"});
  EXPECT_EQ(undo.status, 0);
  EXPECT_NE(undo.output.find(" \xFE 2 records restored, 3 records left as they are\n"),
            std::string::npos)
      << undo.output;
  const std::string tail =
      " may hold another user of that name than the run changed there, so the undo cannot tell "
      "whose record it is; it was left as it is\n";
  EXPECT_EQ(undo.error_output,
            "quorvint: warning: record 2 (Twin)" + tail + "quorvint: warning: record 3 (Twin)" +
                tail +
                "quorvint: warning: record 4 has a blank name, so the undo cannot tell whose "
                "record it is; it was left as it is\n");
  std::string want = sorted;
  want.replace(0, kRecord, record_at(users, 0));
  want.replace(4 * kRecord, kRecord, record_at(users, 4));
  EXPECT_EQ(dir.read("USERS.BBS"), want);
}

}  // namespace
}  // namespace qv::testing
