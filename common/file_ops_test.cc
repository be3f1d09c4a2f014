/*
 * Runs the system-backed FileOps and the path helper directly, with real files for the copy and
 * link tests. Each of those two tests works in its own TempDir and goes to the disk through
 * system_file_ops(), so it needs a file system with permission bits and hard links. The path test
 * only handles strings.
 */
#include "common/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace qv {
namespace {

using testing::TempDir;

// The kept copy of a replaced bulletin, where the file system has no second names.
TEST(SystemFileOpsTest, CopiesAFileWithItsPermissionsAndRefusesToOverwrite) {
  TempDir dir;
  const std::string content(200000, '\x5A');  // more than one buffer
  dir.write("TOPA.BBS", content);
  // A mode unlike the 0644 a new file commonly gets, so a copy that kept default permissions would
  // fail the check below.
  ASSERT_EQ(chmod(dir.file_path("TOPA.BBS").c_str(), 0640), 0);
  FileOps& ops = system_file_ops();
  EXPECT_EQ(copy_file(ops, dir.file_path("TOPA.BBS"), dir.file_path("TOPA.BBS.qvold")), 0);
  EXPECT_EQ(dir.read("TOPA.BBS.qvold"), content);
  FileInfo info;
  ASSERT_EQ(ops.stat_path(dir.file_path("TOPA.BBS.qvold"), &info, false), 0);
  EXPECT_EQ(info.mode, 0640u);
  // The copy made above now holds the name, so creating it again must fail with EEXIST.
  EXPECT_EQ(copy_file(ops, dir.file_path("TOPA.BBS"), dir.file_path("TOPA.BBS.qvold")), EEXIST);
  EXPECT_EQ(copy_file(ops, dir.file_path("NONE"), dir.file_path("NONE.qvold")), ENOENT);
  EXPECT_FALSE(dir.exists("NONE.qvold"));
}

TEST(SystemFileOpsTest, ASecondNameIsTheSameFile) {
  TempDir dir;
  dir.write("quorvint.log", "log");
  FileOps& ops = system_file_ops();
  ASSERT_EQ(ops.hard_link(dir.file_path("quorvint.log"), dir.file_path("quorvint.log.qvold")), 0);
  FileInfo first;
  FileInfo second;
  ASSERT_EQ(ops.stat_path(dir.file_path("quorvint.log"), &first, false), 0);
  ASSERT_EQ(ops.stat_path(dir.file_path("quorvint.log.qvold"), &second, false), 0);
  // Equal device and inode numbers prove one file; equal contents would also fit a copy.
  EXPECT_TRUE(first.is_same_file(second));
  EXPECT_EQ(ops.hard_link(dir.file_path("quorvint.log"), dir.file_path("quorvint.log.qvold")),
            EEXIST);
}

TEST(NamesTest, DirectoryOfAPath) {
  EXPECT_EQ(directory_of("TOP.ANS"), ".");
  EXPECT_EQ(directory_of("txt/TOP.ANS"), "txt");
  // The root keeps its slash: cutting at the last one would leave an empty string.
  EXPECT_EQ(directory_of("/TOP.ANS"), "/");
  EXPECT_EQ(directory_of("/srv/bbs/txt/TOP.ANS"), "/srv/bbs/txt");
}

}  // namespace
}  // namespace qv
