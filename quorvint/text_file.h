#pragma once

// An output text file in the DOS manner: created or emptied on open, every newline stored as
// CR LF, bytes otherwise as they stand. Writes are buffered; a failed write is not reported and
// ends further writing, so a full disk shortens the file and the run goes on.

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
  void close();

 private:
  static constexpr std::size_t kFlushSize = 64 * 1024;

  void flush();

  FileOps* ops_ = nullptr;
  FileHandle file_ = kNoFile;
  bool write_failed_ = false;
  std::string buffer_;
};

}  // namespace qv
