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

// The same file after a walk that added 1000 to the level of the first `visited` records.
std::string raised(std::string file, int visited) {
  for (int i = 0; i < visited; ++i) {
    const auto at = static_cast<std::size_t>(i) * kUserRecordSize;
    file.replace(at, kUserRecordSize,
                 testing::with_level(file.substr(at, kUserRecordSize),
                                     static_cast<std::uint16_t>(i + 1000)));
  }
  return file;
}

struct Walked {
  WalkResult result;
  std::vector<std::int64_t> positions;
};

Walked walk(MemoryFileOps& ops, bool write_back) {
  UsersFile users;
  int error = 0;
  EXPECT_TRUE(users.open(ops, kPath, write_back, &error));
  Walked walked;
  walked.result = users.walk(write_back, [&walked](UserRecord& record, std::int64_t position) {
    EXPECT_EQ(security_level(record), static_cast<std::int16_t>(position));
    walked.positions.push_back(position);
    set_security_level(record, static_cast<std::int16_t>(position + 1000));
  });
  EXPECT_EQ(users.sync(), 0);
  EXPECT_EQ(users.close(), 0);
  return walked;
}

std::vector<std::int64_t> first_positions(int count) {
  std::vector<std::int64_t> positions;
  for (int i = 0; i < count; ++i)
    positions.push_back(i);
  return positions;
}

TEST(UsersFileTest, WalksEveryRecordInOrderAndWritesEachBlockBackOnce) {
  struct Case {
    int records;
    std::size_t fragment;
    int block_writes;
  };
  const Case cases[] = {
      {0, 0, 0},   {1, 0, 1},    {399, 0, 1}, {400, 0, 1}, {401, 0, 2},
      {800, 0, 2}, {1000, 0, 3}, {0, 57, 0},  {3, 157, 1}, {400, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records, " + std::to_string(c.fragment) +
                 " bytes more");
    MemoryFileOps ops;
    const std::string fragment(c.fragment, '\x5A');
    const std::string original = numbered_records(c.records) + fragment;
    ops.files[kPath] = original;
    const Walked walked = walk(ops, /*write_back=*/true);
    EXPECT_EQ(walked.result.failure, WalkFailureKind::none);
    EXPECT_EQ(walked.result.records, c.records);
    EXPECT_EQ(walked.result.fragment_bytes, c.fragment);
    EXPECT_EQ(walked.positions, first_positions(c.records));
    EXPECT_EQ(ops.files[kPath], raised(original, c.records));  // length and fragment kept
    EXPECT_EQ(ops.count(FileCall::write_at), c.block_writes);
    EXPECT_EQ(ops.count(FileCall::sync), 1);
  }
}

TEST(UsersFileTest, ReadOnlyWalkNeverWrites) {
  MemoryFileOps ops;
  const std::string original = numbered_records(5) + "xy";
  ops.files[kPath] = original;
  const Walked walked = walk(ops, /*write_back=*/false);
  EXPECT_EQ(walked.result.records, 5);
  EXPECT_EQ(walked.result.fragment_bytes, 2u);
  EXPECT_EQ(ops.files[kPath], original);
  EXPECT_EQ(ops.count(FileCall::write_at) + ops.count(FileCall::write), 0);
}

TEST(UsersFileTest, ShortReadsAndWritesAreCompleted) {
  for (const std::size_t max_transfer : {std::size_t{1}, std::size_t{100}, std::size_t{158},
                                         std::size_t{1000}, std::size_t{63201}}) {
    SCOPED_TRACE(max_transfer);
    MemoryFileOps ops;
    ops.max_transfer = max_transfer;
    const std::string original = numbered_records(403) + "tail";
    ops.files[kPath] = original;
    const Walked walked = walk(ops, /*write_back=*/true);
    EXPECT_EQ(walked.result.failure, WalkFailureKind::none);
    EXPECT_EQ(walked.result.records, 403);
    EXPECT_EQ(walked.result.fragment_bytes, 4u);
    EXPECT_EQ(walked.positions, first_positions(403));
    EXPECT_EQ(ops.files[kPath], raised(original, 403));
  }
}

// Fails the n-th call of `failing` (counted from 1) with EIO.
void fail_call(MemoryFileOps& ops, FileCall failing, int n) {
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
    const std::string original = numbered_records(500);
    ops.files[kPath] = original;
    fail_call(ops, FileCall::read_at, c.failing_read);
    const Walked walked = walk(ops, /*write_back=*/true);
    EXPECT_EQ(walked.result.failure, WalkFailureKind::read);
    EXPECT_EQ(walked.result.failed_record, c.records_before + 1);
    EXPECT_EQ(walked.result.error, EIO);
    EXPECT_EQ(walked.result.records, c.records_before);
    EXPECT_EQ(walked.positions, first_positions(c.records_before));
    // The records before the failure are written back; nothing from the failed one on.
    EXPECT_EQ(ops.files[kPath], raised(original, c.records_before));
  }
}

TEST(UsersFileTest, AFailedWriteEndsTheWalkAndTouchesNothingAfterTheRecord) {
  struct Case {
    const char* what;
    std::size_t max_transfer;
    int failing_write;
    std::int64_t failed_record;
    std::size_t bytes_written;
  };
  const Case cases[] = {
      {"the first write", 0, 1, 1, 0},
      {"the second block", 0, 2, 401, 400 * kUserRecordSize},
      {"inside the third record", 2 * kUserRecordSize + 50, 2, 3, 2 * kUserRecordSize + 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps ops;
    ops.max_transfer = c.max_transfer;
    const std::string original = numbered_records(500);
    ops.files[kPath] = original;
    fail_call(ops, FileCall::write_at, c.failing_write);
    const Walked walked = walk(ops, /*write_back=*/true);
    EXPECT_EQ(walked.result.failure, WalkFailureKind::write);
    EXPECT_EQ(walked.result.failed_record, c.failed_record);
    EXPECT_EQ(walked.result.error, EIO);
    const std::string expected = raised(original, 500);
    const std::string& file = ops.files[kPath];
    ASSERT_EQ(file.size(), original.size());
    EXPECT_EQ(file.substr(0, c.bytes_written), expected.substr(0, c.bytes_written));
    EXPECT_EQ(file.substr(c.bytes_written), original.substr(c.bytes_written));
    // No record is read again after the failure.
    EXPECT_LE(walked.positions.size(), 500u);
    EXPECT_EQ(walked.positions, first_positions(static_cast<int>(walked.positions.size())));
  }
}

TEST(UsersFileTest, CountsWholeRecords) {
  MemoryFileOps ops;
  ops.files[kPath] = numbered_records(7) + std::string(157, 'z');
  UsersFile users;
  int error = 0;
  ASSERT_TRUE(users.open(ops, kPath, /*writable=*/true, &error));
  EXPECT_EQ(users.count_user_records(), 7);
  // Counting does not move the walk: it still starts at the first record.
  std::vector<std::int64_t> positions;
  users.walk(false, [&](UserRecord&, std::int64_t position) { positions.push_back(position); });
  EXPECT_EQ(positions, first_positions(7));
}

TEST(UsersFileTest, OpensOnlyAnExistingRegularFile) {
  MemoryFileOps ops;
  ops.directories.insert("DIR");
  UsersFile users;
  int error = 0;
  EXPECT_FALSE(users.open(ops, "MISSING", true, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(ops.files.count("MISSING"), 0u);
  EXPECT_FALSE(users.open(ops, "DIR", false, &error));
  EXPECT_FALSE(users.is_open());
  EXPECT_EQ(ops.open_handles(), 0);
}

TEST(UsersFileTest, SyncAndCloseReportTheirErrors) {
  MemoryFileOps ops;
  ops.files[kPath] = numbered_records(1);
  ops.fault = [](FileCall call, const std::string&) {
    return call == FileCall::sync ? EIO : call == FileCall::close ? ENOSPC : 0;
  };
  UsersFile users;
  int error = 0;
  ASSERT_TRUE(users.open(ops, kPath, true, &error));
  EXPECT_EQ(users.sync(), EIO);
  EXPECT_EQ(users.close(), ENOSPC);
  EXPECT_FALSE(users.is_open());
  EXPECT_EQ(users.close(), 0);  // closing twice does nothing
}

}  // namespace
}  // namespace qv
