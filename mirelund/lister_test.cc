#include "mirelund/lister.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::record_from;

using testing::FileCall;
using testing::MemoryFileOps;
using testing::UserSpec;

std::string row_for(const std::string& record_bytes) {
  std::string row;
  append_ratio_row(row, record_from(record_bytes));
  return row;
}

TEST(MirelundRowTest, ColumnsMatchThePrintfLayout) {
  struct Case {
    UserSpec user;
    std::string row;
  };
  const std::vector<Case> cases = {
      {{.name = "Ann", .level = 10, .uploads = 3, .downloads = 12, .msgs = 7, .calls = 8},
       "Ann                             10           3:12       [7:8]\n"},
      {{.name = "", .level = 0}, std::string(32, ' ') + "0            0:0        [0:0]\n"},
      {{.name = "Top",
        .level = 65535,
        .uploads = -32768,
        .downloads = 32767,
        .msgs = -1,
        .calls = -32768},
       "Top                             65535    -32768:32767    [-1:-32768]\n"},
      {{.name = "Wide", .level = 40000, .uploads = 12345, .downloads = -1234},
       "Wide                            40000    12345:-1234    [0:0]\n"},
      {{.name = std::string(31, 'N'), .level = 5},
       std::string(31, 'N') + " 5            0:0        [0:0]\n"},
      {{.name = std::string(35, 'L'), .level = 5},
       std::string(35, 'L') + " 5            0:0        [0:0]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_for(testing::make_record(c.user)), c.row) << c.user.name;
  }
}

TEST(MirelundRowTest, NameStopsAtZeroByteAndAtThirtyFiveBytes) {
  std::string zero = testing::make_record({.name = "BobXSmith", .level = 1});
  zero[4] = '\0';
  zero[0] = 9;
  EXPECT_EQ(row_for(zero), "Bob" + std::string(28, ' ') + " 1            0:0        [0:0]\n");

  std::string damaged = testing::make_record({.name = std::string(35, 'D'), .level = 1});
  damaged[0] = static_cast<char>(200);
  EXPECT_EQ(row_for(damaged), std::string(35, 'D') + " 1            0:0        [0:0]\n");
}

struct Listing {
  int status = -1;
  std::string screen;
  std::string diagnostics;
};

// Lists USERS.BBS; `screen_error`, when not 0, is what every write to standard output fails
// with.
Listing list_users(MemoryFileOps& files, int screen_error = 0) {
  StringSink sink;
  sink.error = screen_error;
  StringSink errors;
  Listing listing;
  {
    Screen screen(sink, /*line_buffered=*/false);
    Diagnostics diagnostics(errors, "mirelund");
    const std::vector<std::string> arguments = {"USERS.BBS"};
    listing.status = run_mirelund(files, screen, diagnostics, arguments);
  }
  listing.screen = sink.text;
  listing.diagnostics = errors.text;
  return listing;
}

TEST(MirelundReadFailureTest, ListsRowsReadThenReportsTheFailure) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = testing::make_users_file(
      {{.name = "One", .level = 1}, {.name = "Two", .level = 2}, {.name = "Three", .level = 3}});
  // Each read delivers at most two records; the second read fails.
  files.max_transfer = 2 * kUserRecordSize;
  int reads = 0;
  files.fault = [&reads](FileCall call, const std::string&) {
    return call == FileCall::read_at && ++reads == 2 ? EIO : 0;
  };
  const Listing listing = list_users(files);
  EXPECT_EQ(listing.status, 1);
  const std::string rows =
      "One                             1            0:0        [0:0]\n"
      "Two                             2            0:0        [0:0]\n";
  const std::string tail = rows + "ERROR - Unable to read user file: Input/output error\n";
  EXPECT_TRUE(listing.screen.ends_with(tail)) << listing.screen;
  EXPECT_EQ(files.count(FileCall::write_at), 0);
  EXPECT_EQ(files.open_handles(), 0);
  EXPECT_EQ(listing.diagnostics, "");
}

// The lister takes a shared lock, so while a run of the level manager holds its exclusive lock
// it waits; the double cannot wait, and says so.
TEST(MirelundLockTest, WaitsForARunThatHoldsTheUsersFile) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = testing::make_users_file({{.name = "One", .level = 1}});
  int error = 0;
  const FileHandle run = files.open("USERS.BBS", OpenMode::read_write, &error);
  ASSERT_EQ(files.lock(run, LockMode::exclusive, false), 0);
  EXPECT_EQ(list_users(files).diagnostics,
            "mirelund: waiting for quorvint to finish with USERS.BBS\n"
            "mirelund: cannot lock USERS.BBS: Resource deadlock avoided; listing it as it is\n");
  files.close(run);
}

TEST(MirelundOutputTest, AFailingStandardOutputIsAFailure) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = testing::make_users_file({{.name = "One", .level = 1}});
  const Listing listing = list_users(files, /*screen_error=*/ENOSPC);
  EXPECT_EQ(listing.status, 1);
  EXPECT_EQ(listing.diagnostics,
            "mirelund: cannot write to standard output: No space left on device\n");
}

}  // namespace
}  // namespace qv
