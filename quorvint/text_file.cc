#include "quorvint/text_file.h"

namespace qv {

bool TextFile::create(FileOps& ops, const std::string& path, int* error) {
  close();
  ops_ = &ops;
  write_error_ = 0;
  file_ = ops.open(path, OpenMode::create_truncate, error);
  if (file_ == kNoFile) return false;
  buffer_.reserve(kFlushSize + 1024);
  return true;
}

void TextFile::put(std::string_view text) {
  if (file_ == kNoFile) return;
  for (;;) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      buffer_.append(text);
      break;
    }
    buffer_.append(text.data(), newline);
    buffer_.append("\r\n");
    text.remove_prefix(newline + 1);
  }
  if (buffer_.size() >= kFlushSize) flush();
}

void TextFile::flush() {
  if (write_error_ == 0 && !buffer_.empty()) {
    write_error_ = write_fully(*ops_, file_, buffer_.data(), buffer_.size()).error;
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
