#include "quorvint/text_file.h"

#include <cstring>

namespace qv {

bool TextFile::create(FileOps& ops, const std::string& path, int* error) {
  close();
  ops_ = &ops;
  write_failed_ = false;
  file_ = ops.open(path, OpenMode::create_truncate, error);
  if (file_ == kNoFile) return false;
  buffer_.reserve(kFlushSize + 512);
  return true;
}

void TextFile::put(std::string_view text) {
  if (file_ == kNoFile) return;
  while (!text.empty()) {
    const void* newline = std::memchr(text.data(), '\n', text.size());
    if (newline == nullptr) {
      buffer_.append(text);
      break;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - text.data());
    buffer_.append(text.data(), length);
    buffer_.append("\r\n");
    text.remove_prefix(length + 1);
  }
  if (buffer_.size() >= kFlushSize) flush();
}

void TextFile::flush() {
  if (!write_failed_ && !buffer_.empty()) {
    write_failed_ = write_fully(*ops_, file_, buffer_.data(), buffer_.size()).error != 0;
  }
  buffer_.clear();
}

void TextFile::close() {
  if (file_ == kNoFile) return;
  flush();
  ops_->close(file_);
  file_ = kNoFile;
}

}  // namespace qv
