#pragma once

// An output text file in the DOS manner: created or emptied on open, every newline stored as
// CR LF, bytes otherwise as they stand. Writes are buffered; a failed write is not reported and
// ends further writing, so a full disk shortens the file and the run goes on.

#include <cstddef>
#include <memory>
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

  void put(std::string_view text);

  // For text built in place, once per record: room for `size` bytes (at most kBufferSize) at
  // the end of the buffer, which the caller fills with bytes as they are to be stored, each
  // line end already CR LF; commit() keeps the bytes up to `end`. On a file that is not open
  // the bytes are dropped.
  char* room(std::size_t size);
  void commit(const char* end);

  void close();

  static constexpr std::size_t kBufferSize = 64 * 1024;

 private:
  void append(std::string_view bytes);
  void flush();

  FileOps* ops_ = nullptr;
  FileHandle file_ = kNoFile;
  bool write_failed_ = false;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace qv
