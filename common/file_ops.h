#pragma once

// The one seam between the programs and the operating system's files. Everything that opens,
// reads, writes, syncs, locks, renames or removes a file goes through a FileOps, so tests can
// serve files from memory, make any single call fail, and crash a run at any call.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.h"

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

// A file by its identity, as a stat of it says: which file, and how long it was.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;

  bool is(const FileInfo& info) const {
    return info.device == device && info.inode == inode && info.size == size;
  }
  static FileIdentity of(const FileInfo& info) { return {info.device, info.inode, info.size}; }
  bool operator==(const FileIdentity&) const = default;
};

enum class OpenMode {
  read_only,   // an existing file, for reading
  read_write,  // an existing file, for reading and writing, never created
  create_new,  // read-write, created; fails with EEXIST when the name exists at all
  // As create_new, readable and writable by this process's user only (mode 0600) from the
  // first instant: for a file that others must not read, nor open to change it later.
  create_private,
};

enum class LockMode { shared, exclusive };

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
  // A file with no name, for reading and writing, gone when closed.
  virtual FileHandle open_anonymous(int* error) = 0;

  // The operations on names. Each returns 0 or an errno value.
  virtual int stat_path(const std::string& path, FileInfo* info, bool follow_links) = 0;
  virtual int read_link(const std::string& path, std::string* target) = 0;
  // Whether this process may write to `path` (a file to replace, or a directory to create in).
  virtual int check_writable(const std::string& path) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // A second name for the file `existing` names; EEXIST when `new_path` names anything, and
  // EPERM, EXDEV or ENOTSUP (among others) where the file system has no such names.
  virtual int hard_link(const std::string& existing, const std::string& new_path) = 0;
  virtual int remove(const std::string& path) = 0;
  // Makes the names created, renamed or removed in directory `path` durable.
  virtual int sync_directory(const std::string& path) = 0;
  virtual int list_directory(const std::string& path, std::vector<std::string>* names) = 0;
  // The absolute path of the current directory, for what people read: messages and reports.
  virtual int current_directory(std::string* path) = 0;
  // Whose rights this process has, for the rule on following symbolic links in directories
  // that others can write.
  virtual std::uint32_t effective_user() = 0;
};

// A handle that closes itself: the file is open for as long as its holder is.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(FileOps& ops, FileHandle handle) : ops_(&ops), handle_(handle) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile(OpenFile&& other) noexcept
      : ops_(other.ops_), handle_(std::exchange(other.handle_, kNoFile)) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    if (this != &other) {
      close();
      ops_ = other.ops_;
      handle_ = std::exchange(other.handle_, kNoFile);
    }
    return *this;
  }
  ~OpenFile() { close(); }

  FileHandle handle() const { return handle_; }
  bool is_open() const { return handle_ != kNoFile; }
  void close() {
    if (handle_ != kNoFile) ops_->close(std::exchange(handle_, kNoFile));
  }

 private:
  FileOps* ops_ = nullptr;
  FileHandle handle_ = kNoFile;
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

// Copies the regular file `from` to the new file `to` (which must not exist), with the same
// permission bits, and makes the copy durable; 0 or an errno value. A copy that fails is
// removed again.
int copy_file(FileOps& ops, const std::string& from, const std::string& to);

// Opens `path` and accepts it only when it is a regular file; anything else (a directory, a
// FIFO, a device) counts as a file that cannot be opened.
FileHandle open_regular_file(FileOps& ops, const std::string& path, OpenMode mode, int* error);

// The directory that holds `path` ("." for a bare name) and the name within it.
std::string directory_of(const std::string& path);

// A file that tells a program what to do (a journal, a file that a journal names) is acted on
// only when no one but the program's own user, or root, can have written it: a regular file,
// reached by no symbolic link, owned by that user or by root, and writable by neither its group
// nor others. Any other user could otherwise plant one, or change one, and have the program
// change the board on their behalf.
struct FileRole {
  std::string_view program;  // who acts on the file: "quorvint"
  std::string_view what;     // what the file is to it, with its article: "a journal"
};

// Why the file that `info` describes (a stat of it, or of its name without following links)
// may not be acted on by a program whose effective user is `user`, or nothing when it may. The
// failure names the file as `path`, its owner and its mode, and says what to check.
std::optional<Failure> untrusted_file_problem(const FileInfo& info, std::uint32_t user,
                                              const std::string& path, const FileRole& role);

// The same for the file open as `file`, which was opened by `path`: the handle is examined, so
// that what is judged is what will be read, and `path` must lead to that same file without a
// symbolic link. Any check that cannot be made counts against the file.
std::optional<Failure> check_trusted_file(FileOps& ops, FileHandle file, const std::string& path,
                                          const FileRole& role);

// Whether a lookup's errno value says only that the name leads to no file.
inline bool names_nothing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

}  // namespace qv
