#include "tests/support/memory_file_ops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace qv::testing {
namespace {

// A file system with a little of every kind of state: files, a directory, a link, a read-only
// name, a fault, a transfer limit and fault, an open and locked handle, and calls counted.
MemoryFileOps busy_file_system(FileHandle* open_file) {
  MemoryFileOps fs;
  fs.files["USERS.BBS"] = "records";
  fs.directories.insert("TXT");
  fs.links["LINK.BBS"] = "USERS.BBS";
  fs.read_only.insert("LOCKED.BBS");
  fs.working_directory = "/srv/other";
  fs.fault = [](FileCall call, const std::string& path) {
    return call == FileCall::remove && path == "USERS.BBS" ? EPERM : 0;
  };
  fs.max_transfer = 3;
  fs.transfer_faults.push_back({.call = FileCall::write_at, .path = "NEW.BBS", .error = ENOSPC});
  int error = 0;
  *open_file = fs.open("USERS.BBS", OpenMode::read_write, &error);
  EXPECT_EQ(fs.lock(*open_file, LockMode::exclusive, false), 0);
  return fs;
}

// What a copy must hold as the original does.
void expect_same_state(MemoryFileOps& copy, const MemoryFileOps& original, FileHandle open_file) {
  EXPECT_EQ(copy.files.at("USERS.BBS"), "records");
  EXPECT_EQ(copy.directories, original.directories);
  EXPECT_EQ(copy.links, original.links);
  EXPECT_EQ(copy.read_only, original.read_only);
  EXPECT_EQ(copy.working_directory, "/srv/other");
  EXPECT_EQ(copy.max_transfer, 3u);
  EXPECT_EQ(copy.open_handles(), 1);
  EXPECT_EQ(copy.count(FileCall::lock), 1);
  EXPECT_EQ(copy.total_calls(), original.total_calls());
  EXPECT_EQ(copy.remove("USERS.BBS"), EPERM);  // the fault
  char bytes[8] = {};
  EXPECT_EQ(copy.read_at(open_file, bytes, sizeof bytes, 0).bytes, 3u);  // the limit
  EXPECT_EQ(std::string(bytes), "rec");
  int error = 0;
  const FileHandle other = copy.open("USERS.BBS", OpenMode::read_only, &error);
  EXPECT_EQ(copy.lock(other, LockMode::shared, false), EWOULDBLOCK);  // the lock
  const FileHandle created = copy.open("NEW.BBS", OpenMode::create_new, &error);
  EXPECT_EQ(copy.write_at(created, "x", 1, 0).error, ENOSPC);  // the transfer fault
}

TEST(MemoryFileOpsTest, ACopyTakesTheWholeState) {
  FileHandle open_file = kNoFile;
  const MemoryFileOps original = busy_file_system(&open_file);
  MemoryFileOps constructed(original);
  expect_same_state(constructed, original, open_file);
  MemoryFileOps assigned;
  assigned.files["STALE.BBS"] = "of the file system assigned to";
  assigned = original;
  expect_same_state(assigned, original, open_file);
  EXPECT_EQ(assigned.files.count("STALE.BBS"), 0u);
}

TEST(MemoryFileOpsTest, ACopysFilesAreItsOwn) {
  MemoryFileOps original;
  original.files["USERS.BBS"] = "before";
  MemoryFileOps constructed(original);
  MemoryFileOps assigned;
  assigned = original;
  constructed.files["USERS.BBS"] = "constructed";
  assigned.files["USERS.BBS"] = "assigned";
  EXPECT_EQ(original.files.at("USERS.BBS"), "before");
  // What each one's calls read is what its own `files` holds.
  for (MemoryFileOps* fs : {&original, &constructed, &assigned}) {
    int error = 0;
    const FileHandle file = fs->open("USERS.BBS", OpenMode::read_only, &error);
    std::string bytes(20, '\0');
    bytes.resize(fs->read_at(file, bytes.data(), bytes.size(), 0).bytes);
    EXPECT_EQ(bytes, fs->files.at("USERS.BBS"));
  }
}

}  // namespace
}  // namespace qv::testing
