#include "quorvint/text_file.h"

#include <algorithm>
#include <cstring>

namespace qv {

bool TextFile::create(FileOps& ops, const std::string& path, int* error) {
  close();
  ops_ = &ops;
  write_failed_ = false;
  file_ = ops.open(path, OpenMode::create_truncate, error);
  if (file_ == kNoFile) return false;
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
  return true;
}

void TextFile::put(std::string_view text) {
  if (file_ == kNoFile) return;
  for (;;) {
    const std::size_t newline = text.find('\n');
    append(text.substr(0, newline));
    if (newline == std::string_view::npos) return;
    append("\r\n");
    text.remove_prefix(newline + 1);
  }
}

void TextFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == kBufferSize) flush();
    const std::size_t n = std::min(bytes.size(), kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

char* TextFile::room(std::size_t size) {
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
  if (kBufferSize - used_ < size) flush();
  return buffer_.get() + used_;
}

void TextFile::commit(const char* end) {
  used_ = file_ == kNoFile ? 0 : static_cast<std::size_t>(end - buffer_.get());
}

void TextFile::flush() {
  if (!write_failed_ && used_ != 0) {
    write_failed_ = write_fully(*ops_, file_, buffer_.get(), used_).error != 0;
  }
  used_ = 0;
}

void TextFile::close() {
  if (file_ == kNoFile) return;
  flush();
  ops_->close(file_);
  file_ = kNoFile;
}

}  // namespace qv
