#pragma once

// The one seam between the programs and the operating system's files. Everything that opens,
// reads, writes, syncs, locks, renames or removes a file goes through a FileOps, so tests can
// serve files from memory, make any single call fail, and crash a run at any call.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
  bool is_directory = false;
  bool is_link = false;  // only from stat_path without following links
  std::uint64_t size = 0;
  // Together they tell one file from another, whatever paths lead to them.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // the permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;

  bool is_same_file(const FileInfo& other) const {
    return device == other.device && inode == other.inode;
  }
};

enum class OpenMode {
  read_only,   // an existing file, for reading
  read_write,  // an existing file, for reading and writing, never created
  create_new,  // read-write, created; fails with EEXIST when the name exists at all
};

enum class LockMode { shared, exclusive };

// One byte to change in place: the bits of `mask` at `offset` take those of `value`.
struct BytePatch {
  std::uint64_t offset = 0;
  std::uint8_t value = 0;
  std::uint8_t mask = 0;
};

// Changes bytes of a file open for writing in place and touches no other byte of it, so that
// what other programs write to the rest of the file meanwhile is kept: for a few bytes in each
// of many records scattered over a large file. Patches come in ascending order of offset.
class Patcher {
 public:
  virtual ~Patcher() = default;
  // Returns 0 or an errno value (EIO when the file was cut short under the patches, EINVAL for
  // an offset past the length given to start_patching).
  virtual int patch(std::span<const BytePatch> patches) = 0;
  // Hands every change to the file; a sync of the file then makes them durable.
  virtual int finish() = 0;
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

  // An advisory lock on the whole file, held until the handle is closed; 0, EWOULDBLOCK when
  // another open of the file holds a lock that conflicts and `wait` is false, or an errno value.
  virtual int lock(FileHandle file, LockMode mode, bool wait) = 0;
  // Permission bits and owner for a file just created, to match the file it replaces.
  virtual int set_mode(FileHandle file, std::uint32_t mode) = 0;
  virtual int set_owner(FileHandle file, std::uint32_t owner, std::uint32_t group) = 0;
  // For up to `length` bytes of `file`, which must be open for writing.
  virtual std::unique_ptr<Patcher> start_patching(FileHandle file, std::uint64_t length,
                                                  int* error) = 0;
  // A file with no name, for reading and writing, gone when closed.
  virtual FileHandle open_anonymous(int* error) = 0;

  // The operations on names. Each returns 0 or an errno value.
  virtual int stat_path(const std::string& path, FileInfo* info, bool follow_links) = 0;
  virtual int read_link(const std::string& path, std::string* target) = 0;
  // Whether this process may write to `path` (a file to replace, or a directory to create in).
  virtual int check_writable(const std::string& path) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& path) = 0;
  // Makes the names created, renamed or removed in directory `path` durable.
  virtual int sync_directory(const std::string& path) = 0;
  virtual int list_directory(const std::string& path, std::vector<std::string>* names) = 0;
  // The absolute path of the current directory, for what people read: messages and reports.
  virtual int current_directory(std::string* path) = 0;
};

// The real file system.
FileOps& system_file_ops();

// For a program's first step: standard input, output or error that its caller left closed
// gets a descriptor on /dev/null, open for reading only, so that writing to it fails as writing
// to a closed descriptor does. Otherwise the first file the program opened would take that
// number and receive the screen or the diagnostics: QUORVINT.BBS, say.
void reserve_standard_descriptors();

// Reads until `size` bytes, the end of the file or an error. On return, bytes holds what
// arrived and error is 0 unless a call failed.
IoResult read_fully_at(FileOps& ops, FileHandle file, void* buffer, std::size_t size,
                       std::uint64_t offset);

// Writes all of `data`, completing short writes. A write that moves nothing is reported as
// ENOSPC so that the caller never loops.
IoResult write_fully_at(FileOps& ops, FileHandle file, const void* data, std::size_t size,
                        std::uint64_t offset);

// Opens `path` and accepts it only when it is a regular file; anything else (a directory, a
// FIFO, a device) counts as a file that cannot be opened.
FileHandle open_regular_file(FileOps& ops, const std::string& path, OpenMode mode, int* error);

// The directory that holds `path` ("." for a bare name) and the name within it.
std::string directory_of(const std::string& path);

// Follows `path` while it is a symbolic link, so that a file replaced by rename is the link's
// target and the link stays. Returns 0 with *target set (to `path` itself when it is no link,
// or does not exist), or an errno value (ELOOP after 40 links).
int resolve_links(FileOps& ops, const std::string& path, std::string* target);

// Whether a lookup's errno value says only that the name leads to no file.
inline bool names_nothing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

}  // namespace qv
