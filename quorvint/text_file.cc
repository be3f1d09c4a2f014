/*
 * Text gathers in one buffer and goes out in positioned writes that advance the file offset and a
 * running CRC-32 together. finish() and close() both give up the handle, but only finish() flushes
 * first; the error and checksum stay readable until the next adopt(). Reading a file back uses the
 * same CRC step, so the two results compare.
 */
#include "quorvint/text_file.h"

#include <zlib.h>

#include <utility>
#include <vector>

namespace qv {
namespace {

std::uint32_t crc_after(std::uint32_t crc, const void* bytes, std::uint64_t size) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, static_cast<const Bytef*>(bytes), static_cast<z_size_t>(size)));
}

}  // namespace

void TextFile::adopt(FileOps& ops, FileHandle file) {
  close();
  ops_ = &ops;
  file_ = file;
  write_error_ = 0;
  stored_ = 0;
  handed_to_disk_ = 0;
  checksum_ = 0;
  buffer_.reserve(kFlushSize + 1024);
}

void TextFile::put(std::string_view text) {
  if (file_ == kNoFile) return;
  for (;;) {
    // Only the newline is looked for, so "\r\n" in the text is stored as CR CR LF.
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
    // Counts put.bytes, not the buffer's size: a write that fails 100 bytes in adds just those 100
    // to checksum and offset.
    checksum_ = crc_after(checksum_, buffer_.data(), put.bytes);
    stored_ += put.bytes;
    if (stored_ - handed_to_disk_ >= kWritebackSize) {
      ops_->start_writeback(file_, handed_to_disk_, stored_ - handed_to_disk_);
      handed_to_disk_ = stored_;
    }
  }
  // Emptied after a failure too, or later text would pile up in memory.
  buffer_.clear();
}

int TextFile::finish() {
  if (file_ == kNoFile) return write_error_;
  flush();
  int error = write_error_;
  if (error == 0) error = ops_->sync(file_);
  // Closes even after a failed write or sync, whose error outranks the close's.
  const int close_error = ops_->close(std::exchange(file_, kNoFile));
  std::string().swap(buffer_);  // its room is not needed while the run commits
  return error != 0 ? error : close_error;
}

void TextFile::close() {
  if (file_ == kNoFile) return;
  ops_->close(std::exchange(file_, kNoFile));
  std::string().swap(buffer_);
}

int checksum_of_file(FileOps& ops, const std::string& path, std::uint32_t* checksum) {
  *checksum = 0;
  int error = 0;
  const OpenFile file(ops, open_regular_file(ops, path, OpenMode::read_only, &error));
  if (!file.is_open()) return error;
  std::vector<char> piece(64 * 1024);
  for (std::uint64_t at = 0;; at += piece.size()) {
    const IoResult got = read_fully_at(ops, file.handle(), piece.data(), piece.size(), at);
    if (got.error != 0) return got.error;
    *checksum = crc_after(*checksum, piece.data(), got.bytes);
    // A short piece means the end; a file of exactly 65536 bytes takes a second read, of 0 bytes.
    if (got.bytes < piece.size()) return 0;
  }
}

}  // namespace qv
