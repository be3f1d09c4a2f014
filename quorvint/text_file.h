#pragma once

// An output text file in the DOS manner: every newline stored as CR LF, bytes otherwise as they
// stand. Writes are buffered; the first write that fails ends further writing and is kept, so
// the run learns of a full disk before it trusts the file. The file's CRC-32 is taken as its
// bytes go out, so that an undo can tell the file the run wrote from one edited since without
// the run reading a large log a second time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_ops.h"
#include "common/text_builder.h"

namespace qv {

class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() { close(); }

  // Writes to `file`, already open for writing, from its start; the TextFile closes it.
  void adopt(FileOps& ops, FileHandle file);
  bool is_open() const { return file_ != kNoFile; }

  // Text as the program builds it, each line ending in "\n"; nothing happens on a file that is
  // not open.
  void put(std::string_view text);
  // For text built once per record, straight into the file's buffer: `build(TextBuilder&)`
  // appends the bytes as they are stored, each line end already CR LF.
  template <typename Build>
  void put_stored(Build&& build) {
    if (file_ == kNoFile) return;
    TextBuilder builder(buffer_);
    build(builder);
    if (buffer_.size() >= kFlushSize) flush();
  }

  // Writes out what is buffered, makes it durable and closes the file; 0, or the errno value of
  // the first write, the sync or the close that failed.
  int finish();
  // Closes the file without writing out what is buffered, for a file that will not be kept.
  void close();

  // The errno value of the first write that failed, or 0.
  int write_error() const { return write_error_; }
  // The bytes stored so far, CR LF counted as two.
  std::uint64_t size() const { return stored_ + buffer_.size(); }
  // The CRC-32 (zlib's) of the bytes written to the file so far: of the whole file once
  // finish() has succeeded, as checksum_of_file() gives it.
  std::uint32_t checksum() const { return checksum_; }

 private:
  static constexpr std::size_t kFlushSize = 64 * 1024;
  // Written data is handed to the disk in pieces this large, so the final sync waits less.
  static constexpr std::uint64_t kWritebackSize = 4 * 1024 * 1024;

  void flush();

  FileOps* ops_ = nullptr;
  FileHandle file_ = kNoFile;
  int write_error_ = 0;
  std::uint64_t stored_ = 0;
  std::uint64_t handed_to_disk_ = 0;
  std::uint32_t checksum_ = 0;
  std::string buffer_;  // as stored: CR LF already
};

// The CRC-32 of every byte of the regular file at `path`, as TextFile::checksum() gives it for
// the file it wrote; 0, or the errno value of the open or the read that failed.
int checksum_of_file(FileOps& ops, const std::string& path, std::uint32_t* checksum);

}  // namespace qv
