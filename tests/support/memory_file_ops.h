#pragma once

// A file system in memory for unit tests: files are strings keyed by path, and any call can be
// made to fail, or to move fewer bytes than asked, so every fault path can be reached.

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/file_ops.h"

namespace qv::testing {

enum class FileCall { open, stat, read, read_at, write, write_at, sync, close };

class MemoryFileOps final : public FileOps {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> directories;

  // Asked before every call with the call and the file's path; returning an errno value makes
  // the call fail with it, 0 lets it proceed.
  std::function<int(FileCall, const std::string& path)> fault;
  // When non-zero, one read or write moves at most this many bytes.
  std::size_t max_transfer = 0;

  // A fault tied to a place in one file, for reads (FileCall::read_at, which covers read too)
  // or writes (FileCall::write_at, which covers write). With an error, the file fails from
  // `offset` on, as a bad sector or a disk that fills up there: a call that reaches `offset`
  // moves only the bytes before it, and a call that starts at or past it fails. Without one,
  // the first call that spans `offset` stops short there, once.
  struct TransferFault {
    FileCall call = FileCall::read_at;
    std::string path;
    std::uint64_t offset = 0;
    int error = 0;
    bool spent = false;
  };
  std::vector<TransferFault> transfer_faults;

  // Calls made so far, for tests that check what was (not) done.
  int count(FileCall call) const;
  int open_handles() const { return static_cast<int>(handles_.size()); }

  FileHandle open(const std::string& path, OpenMode mode, int* error) override;
  bool stat(FileHandle file, FileInfo* info, int* error) override;
  IoResult read(FileHandle file, void* buffer, std::size_t size) override;
  IoResult read_at(FileHandle file, void* buffer, std::size_t size, std::uint64_t offset) override;
  IoResult write(FileHandle file, const void* data, std::size_t size) override;
  IoResult write_at(FileHandle file, const void* data, std::size_t size,
                    std::uint64_t offset) override;
  int sync(FileHandle file) override;
  int close(FileHandle file) override;

 private:
  struct Handle {
    std::string path;
    std::uint64_t offset = 0;
    bool readable = false;
    bool writable = false;
  };

  int check(FileCall call, const std::string& path);
  Handle* find(FileHandle file);
  std::size_t cap(std::size_t size) const;
  // Applies transfer_faults to a call of `size` bytes at `offset`: returns the errno value the
  // call fails with, or 0 with *size cut to what it may move.
  int limit_transfer(FileCall call, const std::string& path, std::uint64_t offset,
                     std::size_t* size);

  std::map<FileHandle, Handle> handles_;
  std::map<FileCall, int> calls_;
  FileHandle next_handle_ = 3;
};

}  // namespace qv::testing
