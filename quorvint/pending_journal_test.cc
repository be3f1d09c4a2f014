#include "quorvint/pending_journal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/memory_file_ops.h"

namespace qv {
namespace {

using testing::CrashKind;
using testing::FileCall;
using testing::MemoryFileOps;

// A journal as far as a run gets before its commit mark: its header, a file it names (whose
// name makes the journal's own durable) and one change.
void write_up_to_the_mark(PendingJournal& journal) {
  JournalHeader header;
  header.users_path = "USERS.BBS";
  ASSERT_FALSE(journal.create(header));
  ASSERT_FALSE(journal.add_output({OutputKind::replace, "quorvint.log", {}, {}, {}}));
  ASSERT_FALSE(journal.add_change({.record = 3,
                                   .fingerprint = 7,
                                   .counts = 9,
                                   .before = {.level = 10},
                                   .after = {.level = 20}}));
}

TEST(PendingJournalTest, DroppedBeforeItsMarkLeavesNoFileEvenAfterACrash) {
  MemoryFileOps files;
  {
    PendingJournal journal(files);
    write_up_to_the_mark(journal);
    ASSERT_EQ(files.crashed(CrashKind::lose_everything).files.count(kJournalFileName), 1U);
  }
  EXPECT_EQ(files.files.count(kJournalFileName), 0U);
  EXPECT_EQ(files.crashed(CrashKind::lose_everything).files.count(kJournalFileName), 0U);
  EXPECT_EQ(files.open_handles(), 0);
}

// The mark hands the journal to the commit: what it holds, and the file, which nothing removes.
TEST(PendingJournalTest, TheCommitMarkHandsTheJournalOver) {
  MemoryFileOps files;
  CommittedJournal committed;
  {
    PendingJournal journal(files);
    write_up_to_the_mark(journal);
    ASSERT_FALSE(journal.add_state_change({.before = {1}, .after = {2}}));
    ASSERT_FALSE(journal.write_commit_mark(&committed));
    EXPECT_FALSE(journal.take_back());
  }
  EXPECT_EQ(files.files.count(kJournalFileName), 1U);
  ASSERT_TRUE(committed.journal.header);
  EXPECT_EQ(committed.journal.header->users_path, "USERS.BBS");
  EXPECT_EQ(committed.journal.change_count, 1U);
  ASSERT_EQ(committed.journal.outputs.size(), 1U);
  EXPECT_EQ(committed.journal.outputs[0].target, "quorvint.log");
  ASSERT_TRUE(committed.journal.state);
  EXPECT_EQ(committed.journal.state->after[0], 2);
  EXPECT_TRUE(committed.journal.committed);
}

// A journal that cannot be removed stays for the next run to discard, with the files it names:
// the run that wrote it must leave them too.
TEST(PendingJournalTest, OneThatCannotBeRemovedSaysSo) {
  MemoryFileOps files;
  PendingJournal journal(files);
  write_up_to_the_mark(journal);
  files.fault = [](FileCall call, const std::string&) {
    return call == FileCall::remove ? EACCES : 0;
  };
  EXPECT_FALSE(journal.take_back());
  EXPECT_EQ(files.files.count(kJournalFileName), 1U);
  files.fault = nullptr;
  EXPECT_TRUE(journal.take_back());
  EXPECT_EQ(files.files.count(kJournalFileName), 0U);
}

}  // namespace
}  // namespace qv
