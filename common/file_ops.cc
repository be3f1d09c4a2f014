#include "common/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace qv {
namespace {

int open_flags(OpenMode mode) {
  // O_NONBLOCK keeps a FIFO or a device from stalling the open; regular files ignore it.
  const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OpenMode::read_only:
      return common | O_RDONLY;
    case OpenMode::read_write:
      return common | O_RDWR;
    case OpenMode::write_existing:
      return common | O_WRONLY;
    case OpenMode::create_keep:
      return common | O_WRONLY | O_CREAT;
    case OpenMode::create_truncate:
      return common | O_WRONLY | O_CREAT | O_TRUNC;
  }
  return common | O_RDONLY;
}

IoResult from_syscall(ssize_t result) {
  if (result < 0) return {0, errno};
  return {static_cast<std::size_t>(result), 0};
}

class SystemFileOps final : public FileOps {
 public:
  FileHandle open(const std::string& path, OpenMode mode, int* error) override {
    int fd;
    do {
      fd = ::open(path.c_str(), open_flags(mode), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      *error = errno;
      return kNoFile;
    }
    return fd;
  }

  bool stat(FileHandle file, FileInfo* info, int* error) override {
    struct stat st;
    if (::fstat(file, &st) != 0) {
      *error = errno;
      return false;
    }
    info->is_regular = S_ISREG(st.st_mode);
    info->size = static_cast<std::uint64_t>(st.st_size);
    info->device = static_cast<std::uint64_t>(st.st_dev);
    info->inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
  }

  IoResult read(FileHandle file, void* buffer, std::size_t size) override {
    ssize_t n;
    do {
      n = ::read(file, buffer, size);
    } while (n < 0 && errno == EINTR);
    return from_syscall(n);
  }

  IoResult read_at(FileHandle file, void* buffer, std::size_t size, std::uint64_t offset) override {
    ssize_t n;
    do {
      n = ::pread(file, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return from_syscall(n);
  }

  IoResult write(FileHandle file, const void* data, std::size_t size) override {
    ssize_t n;
    do {
      n = ::write(file, data, size);
    } while (n < 0 && errno == EINTR);
    return from_syscall(n);
  }

  IoResult write_at(FileHandle file, const void* data, std::size_t size,
                    std::uint64_t offset) override {
    ssize_t n;
    do {
      n = ::pwrite(file, data, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return from_syscall(n);
  }

#if defined(__linux__)
  void start_writeback(FileHandle file, std::uint64_t offset, std::uint64_t size) override {
    ::sync_file_range(file, static_cast<off_t>(offset), static_cast<off_t>(size),
                      SYNC_FILE_RANGE_WRITE);
  }
#endif

  int sync(FileHandle file) override {
    return ::fsync(file) == 0 ? 0 : errno;
  }

  // A close interrupted by a signal has still released the descriptor on Linux: no retry.
  int close(FileHandle file) override {
    return ::close(file) == 0 ? 0 : errno;
  }
};

template <typename Step>
IoResult repeat_until_done(std::size_t size, Step step) {
  IoResult total;
  while (total.bytes < size) {
    const IoResult part = step(total.bytes);
    if (part.error != 0) {
      total.error = part.error;
      break;
    }
    if (part.bytes == 0) break;
    total.bytes += part.bytes;
  }
  return total;
}

IoResult complete_writes(std::size_t size, IoResult result) {
  if (result.error == 0 && result.bytes < size) result.error = ENOSPC;
  return result;
}

}  // namespace

FileOps& system_file_ops() {
  static SystemFileOps ops;
  return ops;
}

IoResult read_fully_at(FileOps& ops, FileHandle file, void* buffer, std::size_t size,
                       std::uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return repeat_until_done(size, [&](std::size_t done) {
    return ops.read_at(file, bytes + done, size - done, offset + done);
  });
}

IoResult write_fully_at(FileOps& ops, FileHandle file, const void* data, std::size_t size,
                        std::uint64_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return complete_writes(size, repeat_until_done(size, [&](std::size_t done) {
                           return ops.write_at(file, bytes + done, size - done, offset + done);
                         }));
}

IoResult write_fully(FileOps& ops, FileHandle file, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return complete_writes(size, repeat_until_done(size, [&](std::size_t done) {
                           return ops.write(file, bytes + done, size - done);
                         }));
}

FileHandle open_regular_file(FileOps& ops, const std::string& path, OpenMode mode, int* error) {
  const FileHandle file = ops.open(path, mode, error);
  if (file == kNoFile) return kNoFile;
  FileInfo info;
  int stat_error = 0;
  if (!ops.stat(file, &info, &stat_error) || !info.is_regular) {
    *error = stat_error != 0 ? stat_error : (info.is_regular ? 0 : EISDIR);
    ops.close(file);
    return kNoFile;
  }
  return file;
}

bool names_open_file(FileOps& ops, const std::string& path, FileHandle open_file) {
  FileInfo open_info;
  int error = 0;
  if (open_file == kNoFile || !ops.stat(open_file, &open_info, &error)) return false;
  const FileHandle other = ops.open(path, OpenMode::read_only, &error);
  if (other == kNoFile) return false;  // a file that is not there is not the open one
  FileInfo other_info;
  const bool same = ops.stat(other, &other_info, &error) && other_info.device == open_info.device &&
                    other_info.inode == open_info.inode;
  ops.close(other);
  return same;
}

}  // namespace qv
