#include "common/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/memory_file_ops.h"
#include "tests/support/program_runner.h"

namespace qv {
namespace {

using testing::FileCall;
using testing::MemoryFileOps;
using testing::TempDir;

constexpr FileRole kJournal{"quorvint", "a journal"};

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

// Who may have written a file that quorvint acts on, for a run of user 1000 and of root.
TEST(TrustedFileTest, OnlyARegularFileOfTheUserOrRootThatNoOneElseMayWrite) {
  const auto file = [](std::uint32_t owner, std::uint32_t mode) {
    return FileInfo{.is_regular = true, .mode = mode, .owner = owner};
  };
  struct Case {
    const char* what;
    FileInfo info;
    std::uint32_t user;
    bool trusted;
  };
  const Case cases[] = {
      {"ours", file(1000, 0600), 1000, true},
      {"ours, readable by all", file(1000, 0644), 1000, true},
      {"root's", file(0, 0644), 1000, true},
      {"root's, for root", file(0, 0600), 0, true},
      {"another user's", file(1001, 0600), 1000, false},
      {"another user's, for root", file(1000, 0600), 0, false},
      {"group-writable", file(1000, 0660), 1000, false},
      {"writable by others", file(1000, 0602), 1000, false},
      {"root's, group-writable", file(0, 0620), 1000, false},
      {"a directory", {.is_directory = true, .mode = 0700, .owner = 1000}, 1000, false},
      {"a link", {.is_link = true, .mode = 0777, .owner = 1000}, 1000, false},
      {"a FIFO", {.mode = 0600, .owner = 1000}, 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!untrusted_file_problem(c.info, c.user, "QUORVINT.JNL", kJournal), c.trusted)
        << c.what;
  }
}

TEST(TrustedFileTest, ARefusalNamesTheFileItsOwnerAndItsModeAndWhatToCheck) {
  const auto refusal = [](const FileInfo& info) {
    const auto failure = untrusted_file_problem(info, 1000, "QUORVINT.JNL", kJournal);
    return failure ? failure->text() + " [" + failure->path + "]" : "trusted";
  };
  EXPECT_EQ(refusal({.is_regular = true, .mode = 0664, .owner = 1001}),
            "QUORVINT.JNL is owned by uid 1001 and has mode 0664: quorvint acts only on a "
            "journal of its own user (uid 1000) or root that no group or other may write; check "
            "who wrote it [QUORVINT.JNL]");
  EXPECT_EQ(refusal({.is_directory = true, .mode = 01777, .owner = 0}),
            "QUORVINT.JNL is a directory owned by uid 0 with mode 1777: quorvint acts only on a "
            "journal of its own user (uid 1000) or root that no group or other may write, and "
            "only on a regular file; check who put it there [QUORVINT.JNL]");
}

// The handle is judged, and its name must still lead to it, without a link.
TEST(TrustedFileTest, AnOpenFileIsJudgedByItsHandleAndItsName) {
  MemoryFileOps ops;
  ops.user = 1000;
  ops.files["QUORVINT.JNL"] = "journal";
  ops.files["ELSEWHERE.JNL"] = "another journal";
  const auto judged = [&ops](const std::string& path) -> std::string {
    int error = 0;
    const FileHandle file = ops.open(path, OpenMode::read_only, &error);
    EXPECT_NE(file, kNoFile) << path;
    const auto failure = check_trusted_file(ops, file, path, kJournal);
    ops.close(file);
    return failure ? failure->text() : "trusted";
  };
  EXPECT_EQ(judged("QUORVINT.JNL"), "trusted");

  ops.set_owner_and_mode("QUORVINT.JNL", 1000, 0666);
  EXPECT_TRUE(judged("QUORVINT.JNL")
                  .starts_with("QUORVINT.JNL is owned by uid 1000 and has mode "
                               "0666: "));
  ops.set_owner_and_mode("QUORVINT.JNL", 1000, 0600);

  // A link to a journal of our own is still a name someone else may have made.
  ops.links["QUORVINT.LST"] = "QUORVINT.JNL";
  ops.set_owner_and_mode("QUORVINT.LST", 1000, 0777);
  EXPECT_TRUE(judged("QUORVINT.LST")
                  .starts_with("QUORVINT.LST is a symbolic link owned by uid "
                               "1000 with mode 0777: "));

  int error = 0;
  const FileHandle file = ops.open("QUORVINT.JNL", OpenMode::read_only, &error);
  ASSERT_EQ(ops.rename("ELSEWHERE.JNL", "QUORVINT.JNL"), 0);
  auto failure = check_trusted_file(ops, file, "QUORVINT.JNL", kJournal);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(),
            "QUORVINT.JNL was replaced while quorvint opened it; check who is "
            "changing it");

  ops.fault = [](FileCall call, const std::string&) { return call == FileCall::stat ? EIO : 0; };
  failure = check_trusted_file(ops, file, "QUORVINT.JNL", kJournal);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "Unable to examine QUORVINT.JNL: Input/output error");
  ops.close(file);
}

// The journal is made for its user's eyes only, whatever the umask lets others have.
TEST(SystemFileOpsTest, APrivateFileIsCreatedForItsUserAlone) {
  TempDir dir;
  const mode_t umask_before = umask(0);
  FileOps& ops = system_file_ops();
  int error = 0;
  const FileHandle file = ops.open(dir.file_path("QUORVINT.JNL"), OpenMode::create_private, &error);
  umask(umask_before);
  ASSERT_NE(file, kNoFile) << error;
  FileInfo info;
  ASSERT_TRUE(ops.stat(file, &info, &error));
  EXPECT_EQ(info.mode, 0600u);
  ops.close(file);
  EXPECT_EQ(ops.open(dir.file_path("QUORVINT.JNL"), OpenMode::create_private, &error), kNoFile);
  EXPECT_EQ(error, EEXIST);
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
