/*
 * Turns program text into CR LF bytes in a single buffer and writes it out at explicit offsets,
 * stored_ being both the bytes written and the next write's position. Text put before adopt(), or
 * after finish() or close(), is dropped. Once a write fails, flush() only empties the buffer.
 */
#include "quorvint/text_file.h"

#include <utility>

namespace qv {

void TextFile::adopt(FileOps& ops, FileHandle file) {
  close();
  ops_ = &ops;
  file_ = file;
  write_error_ = 0;
  stored_ = 0;
  handed_to_disk_ = 0;
  buffer_.reserve(kFlushSize + 1024);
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
    const IoResult put = write_fully_at(*ops_, file_, buffer_.data(), buffer_.size(), stored_);
    write_error_ = put.error;
    stored_ += put.bytes;
    if (stored_ - handed_to_disk_ >= kWritebackSize) {
      ops_->start_writeback(file_, handed_to_disk_, stored_ - handed_to_disk_);
      handed_to_disk_ = stored_;
    }
  }
  // Emptied even after a failure, so text put on a full disk does not pile up in memory.
  buffer_.clear();
}

int TextFile::finish() {
  if (file_ == kNoFile) return write_error_;
  flush();
  int error = write_error_;
  // A write error skips the sync but not the close.
  if (error == 0) error = ops_->sync(file_);
  const int close_error = ops_->close(std::exchange(file_, kNoFile));
  std::string().swap(buffer_);  // its room is not needed while the run commits
  return error != 0 ? error : close_error;
}

void TextFile::close() {
  if (file_ == kNoFile) return;
  ops_->close(std::exchange(file_, kNoFile));
  std::string().swap(buffer_);
}

}  // namespace qv
