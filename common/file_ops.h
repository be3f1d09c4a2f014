#pragma once

// The one seam between the programs and the operating system's files. Everything that opens,
// reads, writes, syncs or closes a file goes through a FileOps, so tests can serve files from
// memory and make any single call fail.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// Result of one read or write call: the bytes moved, and the errno value when it failed.
struct IoResult {
  std::size_t bytes = 0;
  int error = 0;
};

struct FileInfo {
  bool is_regular = false;
  std::uint64_t size = 0;
  // Together they tell one file from another, whatever paths lead to them.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

enum class OpenMode {
  read_only,        // an existing file, for reading
  read_write,       // an existing file, for reading and writing, never created
  write_existing,   // an existing file, for writing, neither created nor truncated
  create_keep,      // write-only, created when missing, never truncated
  create_truncate,  // write-only, created when missing, emptied when present (text mode "w")
};

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Returns a handle, or kNoFile with *error set. Never blocks on a FIFO or device.
  virtual FileHandle open(const std::string& path, OpenMode mode, int* error) = 0;
  virtual bool stat(FileHandle file, FileInfo* info, int* error) = 0;
  // One call each; a result shorter than asked is not an error. A read of 0 bytes is the end.
  virtual IoResult read(FileHandle file, void* buffer, std::size_t size) = 0;
  virtual IoResult read_at(FileHandle file, void* buffer, std::size_t size,
                           std::uint64_t offset) = 0;
  virtual IoResult write(FileHandle file, const void* data, std::size_t size) = 0;
  virtual IoResult write_at(FileHandle file, const void* data, std::size_t size,
                            std::uint64_t offset) = 0;
  // Asks the system to start writing the range to stable storage without waiting for it, so
  // that a later sync finds most of the work done. Only a hint: nothing is reported, and sync
  // stays the call that makes the data durable and reports a failure. By default nothing.
  virtual void start_writeback(FileHandle /*file*/, std::uint64_t /*offset*/,
                               std::uint64_t /*size*/) {}
  // Both return 0 or an errno value.
  virtual int sync(FileHandle file) = 0;
  virtual int close(FileHandle file) = 0;
};

// The real file system.
FileOps& system_file_ops();

// Reads until `size` bytes, the end of the file or an error. On return, bytes holds what
// arrived and error is 0 unless a call failed.
IoResult read_fully_at(FileOps& ops, FileHandle file, void* buffer, std::size_t size,
                       std::uint64_t offset);

// Writes all of `data`, completing short writes. A write that moves nothing is reported as
// ENOSPC so that the caller never loops.
IoResult write_fully_at(FileOps& ops, FileHandle file, const void* data, std::size_t size,
                        std::uint64_t offset);
IoResult write_fully(FileOps& ops, FileHandle file, const void* data, std::size_t size);

// Opens `path` and accepts it only when it is a regular file; anything else (a directory, a
// FIFO, a device) counts as a file that cannot be opened.
FileHandle open_regular_file(FileOps& ops, const std::string& path, OpenMode mode, int* error);

// Whether `path` leads to the file open as `open_file`. False when either cannot be examined.
bool names_open_file(FileOps& ops, const std::string& path, FileHandle open_file);

}  // namespace qv
