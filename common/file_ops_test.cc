#include "common/file_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace qv {
namespace {

using testing::TempDir;

TEST(SystemPatcherTest, ChangesOnlyTheBitsOfItsMasks) {
  const std::string before(300000, '\x5A');  // more than one page, and than a dropped stretch
  TempDir dir;
  dir.write("USERS.BBS", before);
  FileOps& ops = system_file_ops();
  int error = 0;
  const FileHandle fd = ops.open(dir.file_path("USERS.BBS"), OpenMode::read_write, &error);
  ASSERT_NE(fd, kNoFile);
  auto patcher = ops.start_patching(fd, before.size(), &error);
  ASSERT_TRUE(patcher);
  const std::vector<BytePatch> first = {{0, 0x01, 0xFF}, {1, 0xFF, 0x0F}, {4095, 0xAA, 0xFF}};
  const std::vector<BytePatch> second = {{4096, 0xBB, 0xFF}, {299999, 0x00, 0xF0}};
  EXPECT_EQ(patcher->patch(first), 0);
  EXPECT_EQ(patcher->patch(second), 0);
  const std::vector<BytePatch> past_the_end = {{300000, 0x00, 0xFF}};
  EXPECT_EQ(patcher->patch(past_the_end), EINVAL);
  EXPECT_EQ(patcher->finish(), 0);
  EXPECT_EQ(ops.sync(fd), 0);
  EXPECT_EQ(ops.close(fd), 0);
  std::string expected = before;
  expected[0] = '\x01';
  expected[1] = '\x5F';  // 0x5A with its low four bits from 0xFF
  expected[4095] = '\xAA';
  expected[4096] = '\xBB';
  expected[299999] = '\x0A';
  EXPECT_EQ(dir.read("USERS.BBS"), expected);
}

// A file cut short under the mapping (a board that packs its users file meanwhile) makes the
// patch fail; it does not end the program.
TEST(SystemPatcherTest, AFileCutShortMeanwhileIsAnError) {
  TempDir dir;
  dir.write("USERS.BBS", std::string(3 * 4096, 'x'));
  FileOps& ops = system_file_ops();
  int error = 0;
  const FileHandle fd = ops.open(dir.file_path("USERS.BBS"), OpenMode::read_write, &error);
  ASSERT_NE(fd, kNoFile);
  auto patcher = ops.start_patching(fd, 3 * 4096, &error);
  ASSERT_TRUE(patcher);
  ASSERT_EQ(truncate(dir.file_path("USERS.BBS").c_str(), 4096), 0);
  const std::vector<BytePatch> beyond = {{2 * 4096 + 10, 0x01, 0xFF}};
  EXPECT_EQ(patcher->patch(beyond), EIO);
  const std::vector<BytePatch> within = {{10, 0x01, 0xFF}};
  EXPECT_EQ(patcher->patch(within), 0);  // the guard is ready again
  EXPECT_EQ(patcher->finish(), 0);
  EXPECT_EQ(ops.close(fd), 0);
  const std::string after = dir.read("USERS.BBS").value_or("");
  ASSERT_EQ(after.size(), 4096u);
  EXPECT_EQ(after[10], '\x01');
}

TEST(NamesTest, DirectoryOfAPath) {
  EXPECT_EQ(directory_of("TOP.ANS"), ".");
  EXPECT_EQ(directory_of("txt/TOP.ANS"), "txt");
  EXPECT_EQ(directory_of("/TOP.ANS"), "/");
  EXPECT_EQ(directory_of("/srv/bbs/txt/TOP.ANS"), "/srv/bbs/txt");
}

}  // namespace
}  // namespace qv
