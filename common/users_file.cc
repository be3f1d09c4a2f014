/*
 * Keeps at most one open handle and does all file work through the FileOps given to open, which
 * must stay alive as long as the file is open. kNoFile marks the closed state, in which no method
 * here calls FileOps except open.
 */
#include "common/users_file.h"

namespace qv {

UsersFile& UsersFile::operator=(UsersFile&& other) noexcept {
  if (this != &other) {
    // Must come before ops_ is replaced, since the old handle belongs to the old FileOps.
    close();
    ops_ = other.ops_;
    file_ = std::exchange(other.file_, kNoFile);
    block_ = std::move(other.block_);
  }
  return *this;
}

UsersFile::~UsersFile() {
  close();
}

std::optional<Failure> UsersFile::open(FileOps& ops, const std::string& path, OpenMode mode) {
  close();
  ops_ = &ops;
  int error = 0;
  file_ = open_regular_file(ops, path, mode, &error);
  if (file_ == kNoFile) return Failure{"Unable to open " + path, error, path};
  return std::nullopt;
}

std::int64_t UsersFile::count_user_records(int* error) const {
  FileInfo info;
  int stat_error = 0;
  if (file_ == kNoFile) return 0;
  if (!ops_->stat(file_, &info, &stat_error)) {
    // Written only when stat fails, so the caller has to set it to 0 beforehand.
    if (error != nullptr) *error = stat_error;
    return 0;
  }
  return static_cast<std::int64_t>(info.size / kUserRecordSize);
}

int UsersFile::lock(LockMode mode, bool wait) {
  return file_ == kNoFile ? EBADF : ops_->lock(file_, mode, wait);
}

int UsersFile::identify(FileInfo* info) const {
  if (file_ == kNoFile) return EBADF;
  int error = 0;
  return ops_->stat(file_, info, &error) ? 0 : error;
}

int UsersFile::close() {
  if (file_ == kNoFile) return 0;
  // The handle is forgotten before the close runs, so a close that fails is not tried again by the
  // destructor.
  return ops_->close(std::exchange(file_, kNoFile));
}

UserRecord* UsersFile::block() {
  // Made on first use and kept for later walks: 400 records of 158 bytes, 63200 bytes.
  if (!block_) block_ = std::make_unique<UserRecord[]>(kRecordsPerBlock);
  return block_.get();
}

}  // namespace qv
