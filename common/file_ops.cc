#include "common/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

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
    case OpenMode::create_new:
      return common | O_RDWR | O_CREAT | O_EXCL;
  }
  return common | O_RDONLY;
}

IoResult from_syscall(ssize_t result) {
  if (result < 0) return {0, errno};
  return {static_cast<std::size_t>(result), 0};
}

int from_status(int result) {
  return result == 0 ? 0 : errno;
}

void fill_info(const struct stat& st, FileInfo* info) {
  info->is_regular = S_ISREG(st.st_mode);
  info->is_directory = S_ISDIR(st.st_mode);
  info->is_link = S_ISLNK(st.st_mode);
  info->size = static_cast<std::uint64_t>(st.st_size);
  info->device = static_cast<std::uint64_t>(st.st_dev);
  info->inode = static_cast<std::uint64_t>(st.st_ino);
  info->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info->owner = static_cast<std::uint32_t>(st.st_uid);
  info->group = static_cast<std::uint32_t>(st.st_gid);
}

// A patch that touches a page of the mapping past the end of a file that another program has
// just shortened raises SIGBUS; while patches are made, the handler turns it into an error of
// the patch instead of the end of the run.
thread_local sigjmp_buf* active_patch_guard = nullptr;

void on_bus_error(int signal) {
  if (active_patch_guard != nullptr) siglongjmp(*active_patch_guard, 1);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Patches through a shared mapping of the file: each patch is a store into the page cache of
// just its byte. Pages behind the patches are dropped from the mapping as it goes (they stay
// in the page cache, dirty), so the program's memory stays small however large the file is.
class MappedPatcher final : public Patcher {
 public:
  MappedPatcher(unsigned char* base, std::uint64_t length, const struct sigaction& old_action)
      : base_(base), length_(length), old_action_(old_action) {}
  ~MappedPatcher() override { finish(); }

  int patch(std::span<const BytePatch> patches) override {
    if (base_ == nullptr) return EBADF;
    for (const BytePatch& p : patches) {
      if (p.offset >= length_) return EINVAL;
    }
    sigjmp_buf guard;
    if (sigsetjmp(guard, 0) != 0) {
      active_patch_guard = nullptr;
      return EIO;
    }
    active_patch_guard = &guard;
    for (const BytePatch& p : patches) {
      unsigned char& byte = base_[p.offset];
      // A byte replaced whole is only stored: reading it first would fault its page in once
      // for the read and again for the write.
      byte = p.mask == 0xFF ? p.value
                            : static_cast<unsigned char>((byte & ~p.mask) | (p.value & p.mask));
    }
    active_patch_guard = nullptr;
    if (!patches.empty()) drop_pages_before(patches.back().offset);
    return 0;
  }

  int finish() override {
    if (base_ == nullptr) return 0;
    const int error = from_status(::munmap(base_, length_));
    base_ = nullptr;
    sigaction(SIGBUS, &old_action_, nullptr);
    return error;
  }

 private:
  static constexpr std::uint64_t kDropGranule = 128 * 1024;

  void drop_pages_before(std::uint64_t offset) {
    const std::uint64_t end = offset / page_size_ * page_size_;
    if (end < dropped_ + kDropGranule) return;
    ::madvise(base_ + dropped_, end - dropped_, MADV_DONTNEED);
    dropped_ = end;
  }

  unsigned char* base_;
  std::uint64_t length_;
  std::uint64_t page_size_ = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::uint64_t dropped_ = 0;
  struct sigaction old_action_;
};

// Where a shared mapping cannot be had (some network and FUSE file systems): each run of
// bytes a patch replaces whole is written with one call, and a byte whose bits are only partly
// changed is read and written back at once. Slower, and as exact.
class WritingPatcher final : public Patcher {
 public:
  WritingPatcher(int fd, std::uint64_t length) : fd_(fd), length_(length) {}

  int patch(std::span<const BytePatch> patches) override {
    for (const BytePatch& p : patches) {
      if (p.offset >= length_) return EINVAL;  // never past the end: that would lengthen the file
    }
    std::size_t i = 0;
    while (i < patches.size()) {
      std::size_t end = i + 1;
      while (patches[i].mask == 0xFF && end < patches.size() && patches[end].mask == 0xFF &&
             patches[end].offset == patches[end - 1].offset + 1) {
        ++end;
      }
      unsigned char bytes[64];
      const std::size_t count = std::min<std::size_t>(end - i, sizeof bytes);
      end = i + count;
      if (patches[i].mask != 0xFF) {
        unsigned char current = 0;
        if (::pread(fd_, &current, 1, static_cast<off_t>(patches[i].offset)) != 1) {
          return errno != 0 ? errno : EIO;
        }
        bytes[0] = static_cast<unsigned char>((current & ~patches[i].mask) |
                                              (patches[i].value & patches[i].mask));
      } else {
        for (std::size_t k = 0; k < count; ++k)
          bytes[k] = patches[i + k].value;
      }
      const ssize_t n = ::pwrite(fd_, bytes, count, static_cast<off_t>(patches[i].offset));
      if (n != static_cast<ssize_t>(count)) return n < 0 ? errno : ENOSPC;
      i = end;
    }
    return 0;
  }
  int finish() override { return 0; }

 private:
  int fd_;
  std::uint64_t length_;
};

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
    fill_info(st, info);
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
    return from_status(::fsync(file));
  }

  // A close interrupted by a signal has still released the descriptor on Linux: no retry.
  int close(FileHandle file) override {
    return from_status(::close(file));
  }

  int lock(FileHandle file, LockMode mode, bool wait) override {
    const int operation = (mode == LockMode::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
    int result;
    do {
      result = ::flock(file, operation);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return 0;
    return errno == EAGAIN ? EWOULDBLOCK : errno;
  }

  int set_mode(FileHandle file, std::uint32_t mode) override {
    return from_status(::fchmod(file, static_cast<mode_t>(mode)));
  }

  int set_owner(FileHandle file, std::uint32_t owner, std::uint32_t group) override {
    return from_status(::fchown(file, static_cast<uid_t>(owner), static_cast<gid_t>(group)));
  }

  std::unique_ptr<Patcher> start_patching(FileHandle file, std::uint64_t length,
                                          int* error) override {
    if (length == 0) {
      *error = EINVAL;
      return nullptr;
    }
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (base == MAP_FAILED) return std::make_unique<WritingPatcher>(file, length);
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    action.sa_flags = SA_NODEFER;  // a second fault after the jump must reach the handler too
    sigemptyset(&action.sa_mask);
    struct sigaction old_action {};
    sigaction(SIGBUS, &action, &old_action);
    return std::make_unique<MappedPatcher>(static_cast<unsigned char*>(base), length, old_action);
  }

  FileHandle open_anonymous(int* error) override {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/quorvint-XXXXXX";
    fd = ::mkstemp(name.data());
    if (fd < 0) {
      *error = errno;
      return kNoFile;
    }
    ::unlink(name.c_str());
    return fd;
  }

  int stat_path(const std::string& path, FileInfo* info, bool follow_links) override {
    struct stat st;
    const int result = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0) return errno;
    fill_info(st, info);
    return 0;
  }

  int read_link(const std::string& path, std::string* target) override {
    std::string buffer(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
      if (n < 0) return errno;
      if (static_cast<std::size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(n));
        *target = buffer;
        return 0;
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  int check_writable(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    // Creating a name in a directory takes the right to search it as well as to write it.
    const int wanted = S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK;
    return from_status(::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS));
  }

  int rename(const std::string& from, const std::string& to) override {
    return from_status(::rename(from.c_str(), to.c_str()));
  }

  int remove(const std::string& path) override {
    return from_status(::unlink(path.c_str()));
  }

  int sync_directory(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = from_status(::fsync(fd));
    ::close(fd);
    return error;
  }

  int list_directory(const std::string& path, std::vector<std::string>* names) override {
    DIR* stream = ::opendir(path.c_str());
    if (stream == nullptr) return errno;
    names->clear();
    int error = 0;
    for (;;) {
      // readdir tells the end from a failure only through errno.
      errno = 0;
      const dirent* entry = ::readdir(stream);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names->emplace_back(name);
    }
    ::closedir(stream);
    return error;
  }

  int current_directory(std::string* path) override {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return errno;
      buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    *path = buffer;
    return 0;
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

void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since those below it are open by now.
    const int null = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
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

FileHandle open_regular_file(FileOps& ops, const std::string& path, OpenMode mode, int* error) {
  const FileHandle file = ops.open(path, mode, error);
  if (file == kNoFile) return kNoFile;
  FileInfo info;
  int stat_error = 0;
  if (!ops.stat(file, &info, &stat_error) || !info.is_regular) {
    *error = stat_error != 0 ? stat_error : (info.is_directory ? EISDIR : EINVAL);
    ops.close(file);
    return kNoFile;
  }
  return file;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int resolve_links(FileOps& ops, const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0; hops <= 40; ++hops) {
    FileInfo info;
    const int error = ops.stat_path(current, &info, /*follow_links=*/false);
    if (names_nothing(error)) break;
    if (error != 0) return error;
    if (!info.is_link) break;
    std::string link;
    if (const int link_error = ops.read_link(current, &link)) return link_error;
    current = link.starts_with('/') || current.find('/') == std::string::npos
                  ? link
                  : directory_of(current) + "/" + link;
    if (hops == 40) return ELOOP;
  }
  *target = current;
  return 0;
}

}  // namespace qv
