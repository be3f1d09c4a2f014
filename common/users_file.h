#pragma once

// The users file as both programs walk it: whole records in file order, read and (for the
// level manager) written back in place in blocks of whole records, so a run costs a few system
// calls per block rather than several per record, in constant memory whatever the file's size.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/file_ops.h"
#include "common/user_record.h"

namespace qv {

inline constexpr std::size_t kRecordsPerBlock = 400;
// While the level manager walks, what it has written back is handed to the disk every this
// many blocks (about 4 MB), so the disk works while the pass goes on and the flush at the end
// has only the last piece to wait for.
inline constexpr std::size_t kBlocksPerWriteback = 64;

enum class WalkFailureKind { none, read, write };

struct WalkResult {
  std::int64_t records = 0;  // whole records handed to the visitor
  // Bytes after the last whole record: never visited, never written.
  std::size_t fragment_bytes = 0;
  WalkFailureKind failure = WalkFailureKind::none;
  std::int64_t failed_record = 0;  // counted from 1
  int error = 0;                   // errno of the failed call
};

class UsersFile {
 public:
  UsersFile() = default;
  UsersFile(const UsersFile&) = delete;
  UsersFile& operator=(const UsersFile&) = delete;
  UsersFile(UsersFile&& other) noexcept { *this = std::move(other); }
  UsersFile& operator=(UsersFile&& other) noexcept;
  ~UsersFile();

  // Opens an existing regular file, without creating it; read-write for the level manager,
  // read-only for the lister. Returns false with *error set when it cannot be opened.
  bool open(FileOps& ops, const std::string& path, bool writable, int* error);
  bool is_open() const { return file_ != kNoFile; }
  // Whether `path` leads to this open file, so that creating a file there would empty it.
  bool is_same_file(const std::string& path) const {
    return is_open() && names_open_file(*ops_, path, file_);
  }

  // The number of whole records: the file's length divided by 158, the remainder dropped.
  // When the length cannot be had, returns 0 and sets *error if one is given.
  std::int64_t count_user_records(int* error = nullptr) const;

  // Hands every whole record to visit(UserRecord&, std::int64_t position) in file order,
  // positions counted from 0. With write_back, each block is written over itself once its
  // records have been visited; a failed write ends the walk, and nothing after the failed
  // record is touched. A fragment at the end is reported, never visited or written.
  template <typename Visit>
  WalkResult walk(bool write_back, Visit&& visit);

  // Flushes to stable storage; returns 0 or the errno value.
  int sync();
  // Returns 0 or the errno value.
  int close();

 private:
  UserRecord* block();

  FileOps* ops_ = nullptr;
  FileHandle file_ = kNoFile;
  std::unique_ptr<UserRecord[]> block_;
};

template <typename Visit>
WalkResult UsersFile::walk(bool write_back, Visit&& visit) {
  WalkResult result;
  UserRecord* records = block();
  const std::size_t block_bytes = kRecordsPerBlock * kUserRecordSize;
  std::uint64_t offset = 0;
  std::uint64_t handed_to_disk = 0;  // end of the last range given to start_writeback
  for (;;) {
    const IoResult got = read_fully_at(*ops_, file_, records, block_bytes, offset);
    const std::size_t whole = got.bytes / kUserRecordSize;
    for (std::size_t i = 0; i < whole; ++i) {
      visit(records[i], result.records + static_cast<std::int64_t>(i));
    }
    if (write_back && whole > 0) {
      const IoResult put = write_fully_at(*ops_, file_, records, whole * kUserRecordSize, offset);
      if (put.error != 0) {
        result.failure = WalkFailureKind::write;
        result.failed_record =
            result.records + static_cast<std::int64_t>(put.bytes / kUserRecordSize) + 1;
        result.error = put.error;
        result.records += static_cast<std::int64_t>(whole);
        return result;
      }
    }
    result.records += static_cast<std::int64_t>(whole);
    offset += whole * kUserRecordSize;
    if (write_back && offset - handed_to_disk >= kBlocksPerWriteback * block_bytes) {
      ops_->start_writeback(file_, handed_to_disk, offset - handed_to_disk);
      handed_to_disk = offset;
    }
    if (got.error != 0) {
      result.failure = WalkFailureKind::read;
      result.failed_record = result.records + 1;
      result.error = got.error;
      return result;
    }
    if (got.bytes < block_bytes) {
      result.fragment_bytes = got.bytes % kUserRecordSize;
      return result;
    }
  }
}

}  // namespace qv
