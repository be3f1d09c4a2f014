#pragma once

// A file system in memory for unit tests. Files are inodes reached through names; any call can
// be made to fail, or to move fewer bytes than asked, so every fault path can be reached; and
// the file system can crash.
//
// The crash model is the page cache's: what a program wrote but did not sync may be lost at a
// crash, page by page, and a file's length may fall back to what it was when last synced. A
// name created, renamed or removed in a directory that was not synced since may be undone;
// within one directory such changes survive in the order they were made (a prefix of them),
// and a rename is never half done, as a journaling file system keeps them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/file_ops.h"

namespace qv::testing {

enum class FileCall {
  open,
  stat,
  read,
  read_at,
  write_at,
  sync,
  close,
  lock,
  set_mode,
  set_owner,
  hard_link,
  open_anonymous,
  stat_path,
  read_link,
  check_writable,
  rename,
  remove,
  sync_directory,
  list_directory,
};

// How a crash treats what was not yet durable.
enum class CrashKind {
  lose_everything,  // every unsynced page and name change is lost
  keep_everything,  // every one survives
  at_random,        // each page, each length and each directory's changes independently
};

class MemoryFileOps;

// The files by name, as tests set them up and look at them: files["USERS.BBS"] is the file's
// content (created empty when missing), the same bytes the program reads and writes.
class FileMap {
 public:
  explicit FileMap(MemoryFileOps& fs) : fs_(fs) {}
  std::string& operator[](const std::string& path);
  const std::string& at(const std::string& path) const;
  std::size_t count(const std::string& path) const;
  void erase(const std::string& path);
  std::optional<std::string> get(const std::string& path) const;

 private:
  MemoryFileOps& fs_;
};

// Everything a MemoryFileOps holds: the files and their names, what tests set to shape the
// calls, and the bookkeeping of handles, locks and calls. It is one struct so that the default
// copy takes all of it: the sweeps copy a board before every run, and a member left out of a
// copy would carry one run's state into the next.
class MemoryFileState {
 public:
  // Directories that exist besides "." (a directory that holds a file exists too).
  std::set<std::string> directories;
  // Symbolic links: the link's path and what it names.
  std::map<std::string, std::string> links;
  // A file system without hard links (FAT, some network file systems) refuses them with EPERM.
  bool hard_links_supported = true;
  // What current_directory() answers: "." as the rest of the world names it. It also makes
  // stat_path(".") another directory, so a copy of a board under another name is another board.
  std::string working_directory = "/srv/board";
  // Paths that check_writable() and an open for writing refuse with EACCES; in a directory
  // among them, no file can be created.
  std::set<std::string> read_only;
  // The user the program runs as: what effective_user() says, and the owner of every file
  // created from then on, the files a test sets up included.
  std::uint32_t user = 0;

  // Asked before every call with the call and the path (for a handle, the path it was opened
  // by); returning an errno value makes the call fail with it, 0 lets it proceed.
  std::function<int(FileCall, const std::string& path)> fault;
  // When non-zero, one read or write moves at most this many bytes.
  std::size_t max_transfer = 0;

  // A fault tied to a place in one file, for reads (FileCall::read_at, which covers read too)
  // or writes (FileCall::write_at). With an error, the file fails from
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

 protected:
  struct Inode {
    std::string data;
    std::string durable;  // what a crash falls back to
    std::uint32_t mode = 0644;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    FileHandle exclusive_holder = kNoFile;
    std::set<FileHandle> shared_holders;
  };
  struct Handle {
    std::uint64_t inode = 0;
    std::string path;
    std::uint64_t offset = 0;
    bool writable = false;
  };
  struct Ownership {
    std::uint32_t owner = 0;
    std::uint32_t mode = 0;
  };
  // One change to the names of a directory, made at once: a rename is two.
  using NameChange = std::vector<std::pair<std::string, std::optional<std::uint64_t>>>;

  std::map<std::uint64_t, Inode> inodes_;
  std::map<std::string, std::uint64_t> names_;
  std::map<std::string, std::uint64_t> durable_names_;
  std::map<std::string, std::vector<NameChange>> pending_;  // by directory
  // Of the symbolic links and directories, by path; files keep theirs in their inodes.
  std::map<std::string, Ownership> owners_;
  std::map<FileHandle, Handle> handles_;
  std::map<FileCall, int> calls_;
  int total_calls_ = 0;
  std::uint64_t next_inode_ = 1;
  FileHandle next_handle_ = 3;
};

class MemoryFileOps final : public FileOps, public MemoryFileState {
 public:
  MemoryFileOps() = default;
  // The copies take the whole state; `files` is left to its initializer, so that a copy's
  // files are its own.
  MemoryFileOps(const MemoryFileOps& other) : FileOps(other), MemoryFileState(other) {}
  MemoryFileOps& operator=(const MemoryFileOps& other) {
    MemoryFileState::operator=(other);
    return *this;
  }

  FileMap files{*this};

  // Calls made so far, for tests that check what was (not) done.
  int count(FileCall call) const;
  int total_calls() const { return total_calls_; }
  int open_handles() const { return static_cast<int>(handles_.size()); }

  // A second name for the file `existing` names.
  void link(const std::string& existing, const std::string& new_path);
  // Gives what `path` names, without following a link (a file, a symbolic link or a
  // directory), an owner and permission bits (with the sticky bit, 01000, for a directory).
  // A link or directory that was never given any has owner 0 and mode 0.
  void set_owner_and_mode(const std::string& path, std::uint32_t owner, std::uint32_t mode);
  // As if the machine had synced every file and directory: the state a crash starts from.
  void make_everything_durable();
  // The file system as it comes up after a crash now: no open files and no locks, and of what
  // was not durable, what `kind` keeps.
  MemoryFileOps crashed(CrashKind kind, std::uint32_t seed = 0) const;
  // Whether anything would be lost by a crash now.
  bool everything_durable() const;

  FileHandle open(const std::string& path, OpenMode mode, int* error) override;
  bool stat(FileHandle file, FileInfo* info, int* error) override;
  IoResult read(FileHandle file, void* buffer, std::size_t size) override;
  IoResult read_at(FileHandle file, void* buffer, std::size_t size, std::uint64_t offset) override;
  IoResult write_at(FileHandle file, const void* data, std::size_t size,
                    std::uint64_t offset) override;
  int sync(FileHandle file) override;
  int close(FileHandle file) override;
  int lock(FileHandle file, LockMode mode, bool wait) override;
  int set_mode(FileHandle file, std::uint32_t mode) override;
  int set_owner(FileHandle file, std::uint32_t owner, std::uint32_t group) override;
  FileHandle open_anonymous(int* error) override;
  int stat_path(const std::string& path, FileInfo* info, bool follow_links) override;
  int read_link(const std::string& path, std::string* target) override;
  int check_writable(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int hard_link(const std::string& existing, const std::string& new_path) override;
  int remove(const std::string& path) override;
  int sync_directory(const std::string& path) override;
  int list_directory(const std::string& path, std::vector<std::string>* names) override;
  int current_directory(std::string* path) override;
  std::uint32_t effective_user() override { return user; }

 private:
  friend class FileMap;

  int check(FileCall call, const std::string& path);
  Handle* find(FileHandle file);
  std::size_t cap(std::size_t size) const;
  // Applies transfer_faults to a call of `size` bytes at `offset`: returns the errno value the
  // call fails with, or 0 with *size cut to what it may move.
  int limit_transfer(FileCall call, const std::string& path, std::uint64_t offset,
                     std::size_t* size);
  std::string follow(const std::string& path) const;
  bool is_directory(const std::string& path) const;
  // What stat() and stat_path() say of the file `id`, and of the directory or link `path`.
  FileInfo info_of(std::uint64_t id) const;
  FileInfo info_of(const std::string& path) const;
  std::uint64_t new_inode();
  // Makes `change` to the names now; it becomes durable when its directory is synced.
  void change_names(const NameChange& change);
  static void apply(const NameChange& change, std::map<std::string, std::uint64_t>& names);
  void release_locks(FileHandle file);
};

}  // namespace qv::testing
