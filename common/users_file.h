#pragma once

// The users file as both programs walk it: whole records in file order, read in blocks of
// whole records, so a walk costs a few system calls per block rather than several per record,
// in constant memory whatever the file's size. The walk only reads; the level manager writes
// its changes afterwards, all together, in place.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/failure.h"
#include "common/file_ops.h"
#include "common/user_record.h"

namespace qv {

inline constexpr std::size_t kRecordsPerBlock = 400;

struct WalkResult {
  std::int64_t records = 0;  // whole records handed to the visitor
  // Bytes after the last whole record: never visited.
  std::size_t fragment_bytes = 0;
  int error = 0;                   // errno of a read that failed, which ended the walk
  std::int64_t failed_record = 0;  // the record it failed in, counted from 1
  bool stopped = false;            // the visitor asked to stop
};

class UsersFile {
 public:
  UsersFile() = default;
  UsersFile(const UsersFile&) = delete;
  UsersFile& operator=(const UsersFile&) = delete;
  UsersFile(UsersFile&& other) noexcept { *this = std::move(other); }
  UsersFile& operator=(UsersFile&& other) noexcept;
  ~UsersFile();

  // Opens an existing regular file, without creating it: read-write for a run of the level
  // manager, read-only for the lister and a dry run. A file that is there but no regular file
  // fails with EINVAL (see open_problem).
  std::optional<Failure> open(FileOps& ops, const std::string& path, OpenMode mode);
  bool is_open() const { return file_ != kNoFile; }
  FileHandle handle() const { return file_; }

  // Locks the whole file for this open (see FileOps::lock); 0 or an errno value.
  int lock(LockMode mode, bool wait);
  // Which file this is and how long it is now; 0 or an errno value.
  int identify(FileInfo* info) const;

  // The number of whole records: the file's length divided by 158, the remainder dropped.
  // When the length cannot be had, returns 0 and sets *error if one is given.
  std::int64_t count_user_records(int* error = nullptr) const;

  // Hands every whole record to visit(UserRecord&, std::int64_t position) in file order,
  // positions counted from 0. A read that fails ends the walk after the records before it. A
  // fragment at the end is reported, never visited. A visitor that returns bool ends the walk
  // by returning false.
  template <typename Visit>
  WalkResult walk(Visit&& visit);

  // Gives back the walk's block of records, for a program that walks no more.
  void release_block() { block_.reset(); }

  // Returns 0 or the errno value.
  int close();

 private:
  UserRecord* block();

  FileOps* ops_ = nullptr;
  FileHandle file_ = kNoFile;
  std::unique_ptr<UserRecord[]> block_;
};

template <typename Visit>
WalkResult UsersFile::walk(Visit&& visit) {
  WalkResult result;
  UserRecord* records = block();
  const std::size_t block_bytes = kRecordsPerBlock * kUserRecordSize;
  std::uint64_t offset = 0;
  for (;;) {
    const IoResult got = read_fully_at(*ops_, file_, records, block_bytes, offset);
    const std::size_t whole = got.bytes / kUserRecordSize;
    for (std::size_t i = 0; i < whole; ++i) {
      const std::int64_t position = result.records + static_cast<std::int64_t>(i);
      if constexpr (std::is_same_v<std::invoke_result_t<Visit, UserRecord&, std::int64_t>, bool>) {
        if (!visit(records[i], position)) {
          result.records = position + 1;
          result.stopped = true;
          return result;
        }
      } else {
        visit(records[i], position);
      }
    }
    result.records += static_cast<std::int64_t>(whole);
    offset += whole * kUserRecordSize;
    if (got.error != 0) {
      result.error = got.error;
      result.failed_record = result.records + 1;
      return result;
    }
    if (got.bytes < block_bytes) {
      result.fragment_bytes = got.bytes % kUserRecordSize;
      return result;
    }
  }
}

}  // namespace qv
