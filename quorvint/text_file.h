#pragma once

// An output text file in the DOS manner: every newline stored as CR LF, bytes otherwise as they
// stand. Writes are buffered; a failed write ends further writing and is kept, so the caller
// learns of a full disk before it trusts the file.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/file_ops.h"

namespace qv {

class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() { close(); }

  // Opens with mode "w": a missing file is created, an existing one is emptied.
  bool create(FileOps& ops, const std::string& path, int* error);
  bool is_open() const { return file_ != kNoFile; }

  // Text as the program builds it, each line ending in "\n"; nothing happens on a file that is
  // not open.
  void put(std::string_view text);

  // Writes out what is buffered and closes the file.
  void close();

  // The errno value of the first write that failed, or 0.
  int write_error() const { return write_error_; }

 private:
  static constexpr std::size_t kFlushSize = 64 * 1024;

  void flush();

  FileOps* ops_ = nullptr;
  FileHandle file_ = kNoFile;
  int write_error_ = 0;
  std::string buffer_;  // as stored: CR LF already
};

}  // namespace qv
