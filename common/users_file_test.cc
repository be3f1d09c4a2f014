/*
 * Runs UsersFile against an in-memory file system that can shorten transfers and make chosen calls
 * fail. The test files hold records whose level equals their position, so the walk helper can
 * check each record as it arrives and collect the positions, which the tests then compare with the
 * expected run from 0. The remaining tests cover counting, opening, locking and closing.
 */
#include "common/users_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::FileCall;
using testing::MemoryFileOps;

constexpr const char* kPath = "USERS.BBS";

// Records whose level is their position, so a test sees which records were visited.
std::string numbered_records(int count) {
  std::string file;
  for (int i = 0; i < count; ++i)
    file += testing::make_record(
        {.name = "User " + std::to_string(i), .level = static_cast<std::uint16_t>(i)});
  return file;
}

struct Walked {
  WalkResult result;
  std::vector<std::int64_t> positions;
};

// Does a full open, walk and close, checking the open and the close itself, so that callers judge
// only the walk. The visitor returns nothing, so it cannot end the walk early.
Walked walk(MemoryFileOps& ops) {
  UsersFile users;
  EXPECT_EQ(users.open(ops, kPath, OpenMode::read_only), std::nullopt);
  Walked walked;
  walked.result = users.walk([&walked](UserRecord& record, std::int64_t position) {
    // The level is stored in 16 bits and read as signed, so the position is narrowed the same way
    // before comparing.
    EXPECT_EQ(security_level(record), static_cast<std::int16_t>(position));
    walked.positions.push_back(position);
  });
  EXPECT_EQ(users.close(), 0);
  return walked;
}

// The positions a walk over `count` records should report: 0 to count - 1, or none for 0.
std::vector<std::int64_t> first_positions(int count) {
  std::vector<std::int64_t> positions;
  for (int i = 0; i < count; ++i)
    positions.push_back(i);
  return positions;
}

// Whole records in order, however the reads come, with what is left after the last one
// counted and nothing written.
TEST(UsersFileTest, WalksEveryWholeRecordInOrderAndWritesNothing) {
  struct Case {
    int records;
    std::size_t fragment;
    std::size_t max_transfer;  // 0: each read moves all it is asked for
  };
  // A block holds 400 records, so 399, 400 and 401 lie around its edge. After exactly 400 or 800
  // records the last full block does not show the end, and one more read, which brings nothing,
  // finishes the walk. A fragment of 157 is one byte short of a record, and the transfer limits
  // run from a single byte to one more than the 63200 of a block.
  const Case cases[] = {
      {0, 0, 0},   {1, 0, 0},     {399, 0, 0},   {400, 0, 0},    {401, 0, 0},
      {800, 0, 0}, {1000, 0, 0},  {0, 57, 0},    {3, 157, 0},    {400, 1, 0},
      {403, 4, 1}, {403, 4, 100}, {403, 4, 158}, {403, 4, 1000}, {403, 4, 63201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records, " + std::to_string(c.fragment) +
                 " bytes more, reads of at most " + std::to_string(c.max_transfer));
    MemoryFileOps ops;
    ops.max_transfer = c.max_transfer;
    const std::string original = numbered_records(c.records) + std::string(c.fragment, '\x5A');
    ops.files[kPath] = original;
    const Walked walked = walk(ops);
    EXPECT_EQ(walked.result.error, 0);
    EXPECT_EQ(walked.result.records, c.records);
    EXPECT_EQ(walked.result.fragment_bytes, c.fragment);
    EXPECT_EQ(walked.positions, first_positions(c.records));
    // The walk hands out records that can be changed, but they are copies in its block; the file
    // must keep its bytes, fragment included.
    EXPECT_EQ(ops.files[kPath], original);
    EXPECT_EQ(ops.count(FileCall::write_at), 0);
  }
}

// Fails the n-th call of `failing` (counted from 1) with EIO.
void fail_call(MemoryFileOps& ops, FileCall failing, int n) {
  // `seen` lives in the closure and, because of the &&, advances only on calls of the chosen kind.
  // Other calls, and the chosen kind before and after the n-th, return 0 and go ahead.
  ops.fault = [failing, n, seen = 0](FileCall call, const std::string&) mutable {
    return call == failing && ++seen == n ? EIO : 0;
  };
}

TEST(UsersFileTest, AFailedReadEndsTheWalkAfterTheRecordsBeforeIt) {
  struct Case {
    const char* what;
    std::size_t max_transfer;
    int failing_read;
    int records_before;
  };
  // With a limit of 100, three reads bring 300 bytes before the fourth fails: 300 / 158 is one
  // whole record, which is still visited, and the failure is in record 2. With no limit the first
  // read brings the whole block, so a failing second read leaves 400 records visited.
  const Case cases[] = {
      {"the first read", 0, 1, 0},
      {"the second block", 0, 2, 400},
      {"inside a record", 100, 4, 1},  // 300 bytes arrived: one whole record
      {"after three records", 158 * 3, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps ops;
    ops.max_transfer = c.max_transfer;
    ops.files[kPath] = numbered_records(500);
    fail_call(ops, FileCall::read_at, c.failing_read);
    const Walked walked = walk(ops);
    EXPECT_EQ(walked.result.error, EIO);
    // Failed records are counted from 1 and positions from 0, so the failed one is the number
    // visited plus 1.
    EXPECT_EQ(walked.result.failed_record, c.records_before + 1);
    EXPECT_EQ(walked.result.records, c.records_before);
    EXPECT_EQ(walked.positions, first_positions(c.records_before));
  }
}

TEST(UsersFileTest, CountsWholeRecords) {
  MemoryFileOps ops;
  // 7 * 158 + 157 is 1263 bytes; divided by 158 that is 7, and the remainder must not count as an
  // eighth record.
  ops.files[kPath] = numbered_records(7) + std::string(157, 'z');
  UsersFile users;
  ASSERT_EQ(users.open(ops, kPath, OpenMode::read_write), std::nullopt);
  EXPECT_EQ(users.count_user_records(), 7);
  // Counting does not move the walk: it still starts at the first record.
  std::vector<std::int64_t> positions;
  users.walk([&](UserRecord&, std::int64_t position) { positions.push_back(position); });
  EXPECT_EQ(positions, first_positions(7));
}

TEST(UsersFileTest, OpensOnlyAnExistingRegularFile) {
  MemoryFileOps ops;
  ops.directories.insert("DIR");
  UsersFile users;
  const auto missing = users.open(ops, "MISSING", OpenMode::read_write);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->error, ENOENT);
  EXPECT_EQ(missing->text(), "Unable to open MISSING: No such file or directory");
  // Even a read-write open must not create the file.
  EXPECT_EQ(ops.files.count("MISSING"), 0u);
  EXPECT_TRUE(users.open(ops, "DIR", OpenMode::read_only));
  EXPECT_FALSE(users.is_open());
  // A refused open must leave no handle behind, for the missing file or for the directory.
  EXPECT_EQ(ops.open_handles(), 0);
}

TEST(UsersFileTest, LocksConflictBetweenOpensOfTheSameFile) {
  MemoryFileOps ops;
  ops.files[kPath] = numbered_records(1);
  UsersFile run;
  UsersFile other;
  ASSERT_EQ(run.open(ops, kPath, OpenMode::read_write), std::nullopt);
  ASSERT_EQ(other.open(ops, kPath, OpenMode::read_only), std::nullopt);
  // Not waiting matters here: both opens are in one thread, so a waiting lock on the second could
  // never be granted.
  EXPECT_EQ(run.lock(LockMode::exclusive, false), 0);
  EXPECT_EQ(other.lock(LockMode::shared, false), EWOULDBLOCK);
  EXPECT_EQ(run.close(), 0);  // closing releases the lock
  EXPECT_EQ(other.lock(LockMode::shared, false), 0);
  FileInfo info;
  EXPECT_EQ(other.identify(&info), 0);
  EXPECT_EQ(info.size, kUserRecordSize);
  // This object was closed above, so UsersFile answers EBADF itself without asking the file
  // system.
  EXPECT_EQ(run.lock(LockMode::shared, false), EBADF);
}

TEST(UsersFileTest, CloseReportsItsError) {
  MemoryFileOps ops;
  ops.files[kPath] = numbered_records(1);
  // Fails each close, not just the first, so a second attempt that reached the file system would
  // show.
  ops.fault = [](FileCall call, const std::string&) { return call == FileCall::close ? EIO : 0; };
  UsersFile users;
  ASSERT_EQ(users.open(ops, kPath, OpenMode::read_write), std::nullopt);
  EXPECT_EQ(users.close(), EIO);
  // The handle is given up although the close failed.
  EXPECT_FALSE(users.is_open());
  EXPECT_EQ(users.close(), 0);  // closing twice does nothing
}

}  // namespace
}  // namespace qv
