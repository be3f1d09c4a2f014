/*
 * Carries out the FileOps calls with POSIX system calls, then builds helpers on that interface for
 * moving whole ranges, copying files and judging whether a file may be acted on. Each wrapper
 * turns errno into a returned value straight after the call, so the helpers pass errors on as
 * plain numbers. Those helpers reach files through the FileOps they are given, and so behave alike
 * over another implementation. reserve_standard_descriptors is the exception: it calls the system
 * directly and has to run before the program opens its first file.
 */
#include "common/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qv {
namespace {

// O_EXCL with O_CREAT makes an existing name fail with EEXIST, even when it is a symbolic link
// that leads nowhere. The two creating modes share their flags and differ only in the permission
// bits that open passes.
int open_flags(OpenMode mode) {
  // O_NONBLOCK keeps a FIFO or a device from stalling the open; regular files ignore it.
  const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OpenMode::read_only:
      return common | O_RDONLY;
    case OpenMode::read_write:
      return common | O_RDWR;
    case OpenMode::create_new:
    case OpenMode::create_private:
      return common | O_RDWR | O_CREAT | O_EXCL;
  }
  return common | O_RDONLY;
}

// Must directly follow the system call, since any call in between could overwrite errno. A result
// of 0 is a success with 0 bytes, which the callers read as the end of the file or as no progress.
IoResult from_syscall(ssize_t result) {
  if (result < 0) return {0, errno};
  return {static_cast<std::size_t>(result), 0};
}

int from_status(int result) {
  return result == 0 ? 0 : errno;
}

// is_link can come out true only when `st` was filled by lstat, because stat and fstat describe
// the file a link leads to. The mask 07777 drops the file type from the mode: 0100664 becomes
// 0664.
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

class SystemFileOps final : public FileOps {
 public:
  FileHandle open(const std::string& path, OpenMode mode, int* error) override {
    int fd;
    do {
      // The umask still reduces these bits: 0666 under a umask of 022 creates a file with 0644.
      // The system ignores them when the flags create nothing.
      fd = ::open(path.c_str(), open_flags(mode), mode == OpenMode::create_private ? 0600 : 0666);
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

  // Reads at the handle's own position and advances it, while read_at and write_at take an offset
  // and leave that position alone.
  IoResult read(FileHandle file, void* buffer, std::size_t size) override {
    ssize_t n;
    do {
      // EINTR means a signal came before any byte was moved, so repeating the same call neither
      // loses nor doubles data.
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

  // flock ties the lock to this opening of the file, so a second open conflicts with it even
  // within the same process. Without `wait`, LOCK_NB makes a conflict return at once.
  int lock(FileHandle file, LockMode mode, bool wait) override {
    const int operation = (mode == LockMode::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
    int result;
    do {
      result = ::flock(file, operation);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return 0;
    // Some systems give the two names different values; callers need to test for EWOULDBLOCK only.
    return errno == EAGAIN ? EWOULDBLOCK : errno;
  }

  int set_mode(FileHandle file, std::uint32_t mode) override {
    return from_status(::fchmod(file, static_cast<mode_t>(mode)));
  }

  int set_owner(FileHandle file, std::uint32_t owner, std::uint32_t group) override {
    return from_status(::fchown(file, static_cast<uid_t>(owner), static_cast<gid_t>(group)));
  }

  // An empty TMPDIR counts as unset. Whatever makes the O_TMPFILE open fail leads to the named
  // attempt, so the error reported is that of mkstemp.
  FileHandle open_anonymous(int* error) override {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    // With O_TMPFILE, O_EXCL means that the file cannot be given a name later.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/quorvint-XXXXXX";
    // mkstemp writes the chosen characters over the six X's in place, so `name` afterwards holds
    // the real name that unlink needs.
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
      // readlink cuts a long target without saying so, so a result that fills the buffer may be
      // incomplete. A target of exactly 256 bytes is read again with 512, where 256 < 512 proves
      // it whole.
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
    // AT_EACCESS asks about the effective user and group, whose rights later opens and renames
    // will use; the default would ask about the real ones.
    return from_status(::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS));
  }

  int rename(const std::string& from, const std::string& to) override {
    return from_status(::rename(from.c_str(), to.c_str()));
  }

  int hard_link(const std::string& existing, const std::string& new_path) override {
    return from_status(::link(existing.c_str(), new_path.c_str()));
  }

  int remove(const std::string& path) override {
    return from_status(::unlink(path.c_str()));
  }

  // O_DIRECTORY makes a path to anything else fail instead of syncing the wrong thing.
  int sync_directory(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = from_status(::fsync(fd));
    ::close(fd);
    return error;
  }

  // The names come in the directory's own order, unsorted. If the directory cannot be opened
  // `names` is untouched; if reading fails midway it holds the entries seen so far, so the result
  // must be checked first.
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

  std::uint32_t effective_user() override {
    return static_cast<std::uint32_t>(::geteuid());
  }

  int current_directory(std::string* path) override {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return errno;
      buffer.resize(buffer.size() * 2);
    }
    // getcwd ends the path with a null byte inside the buffer; cutting there turns 256 characters
    // holding "/tmp" into 4.
    buffer.resize(buffer.find('\0'));
    *path = buffer;
    return 0;
  }
};

// Calls `step` with the count of bytes already moved until `size` is reached, a call fails or a
// call moves nothing. For a size of 10 and calls that move 4, 4 and 2, `step` is given 0, 4 and 8.
// After an error, `bytes` still tells how much was moved before it.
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

// A real error keeps its own value; only a silent stop is given one. If 6 of 10 bytes were written
// and the next call moved none, the result is 6 bytes with ENOSPC.
IoResult complete_writes(std::size_t size, IoResult result) {
  if (result.error == 0 && result.bytes < size) result.error = ENOSPC;
  return result;
}

}  // namespace

FileOps& system_file_ops() {
  static SystemFileOps ops;
  return ops;
}

// The numbers are taken in rising order because open returns the lowest free one. The descriptors
// are opened without O_CLOEXEC, so a program started later inherits them as it would ordinary
// standard streams.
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
  // Buffer, remaining size and offset move together: after 60 of 100 bytes, the next call asks for
  // 40 at `bytes + 60` and `offset + 60`.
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

namespace {

// A short block does not end the copy; only a read of 0 bytes does, and then the sync decides the
// result. A file of 150 KiB goes in blocks of 64, 64 and 22 KiB, followed by the empty read.
int copy_contents(FileOps& ops, FileHandle from, FileHandle to) {
  std::vector<unsigned char> buffer(64 * 1024);
  for (std::uint64_t offset = 0;;) {
    const IoResult got = read_fully_at(ops, from, buffer.data(), buffer.size(), offset);
    if (got.error != 0) return got.error;
    if (got.bytes == 0) return ops.sync(to);
    if (const int error = write_fully_at(ops, to, buffer.data(), got.bytes, offset).error) {
      return error;
    }
    offset += got.bytes;
  }
}

}  // namespace

int copy_file(FileOps& ops, const std::string& from, const std::string& to) {
  int error = 0;
  const FileHandle source = open_regular_file(ops, from, OpenMode::read_only, &error);
  if (source == kNoFile) return error;
  FileInfo info;
  if (!ops.stat(source, &info, &error)) {
    ops.close(source);
    return error;
  }
  // A failure here returns before the removal below, so a file that already had the name `to` is
  // left alone.
  const FileHandle copy = ops.open(to, OpenMode::create_new, &error);
  if (copy == kNoFile) {
    ops.close(source);
    return error;
  }
  // Set explicitly because the umask has cut the bits given at creation: under 022, a copy of a
  // 0664 file starts as 0644.
  error = ops.set_mode(copy, info.mode);
  if (error == 0) error = copy_contents(ops, source, copy);
  // The copy is closed whether or not the copying worked, and the first error is the one kept. A
  // failed close counts too, since it can report a lost write.
  const int close_error = ops.close(copy);
  if (error == 0) error = close_error;
  ops.close(source);
  if (error != 0) ops.remove(to);
  return error;
}

FileHandle open_regular_file(FileOps& ops, const std::string& path, OpenMode mode, int* error) {
  const FileHandle file = ops.open(path, mode, error);
  if (file == kNoFile) return kNoFile;
  FileInfo info;
  int stat_error = 0;
  // The check is made on the open handle, so the file examined is the one returned even if the
  // name changes meanwhile. A directory gives EISDIR, any other kind that is not regular EINVAL.
  if (!ops.stat(file, &info, &stat_error) || !info.is_regular) {
    *error = stat_error != 0 ? stat_error : (info.is_directory ? EISDIR : EINVAL);
    ops.close(file);
    return kNoFile;
  }
  return file;
}

namespace {

// "0664": the permission bits as chmod takes them.
std::string mode_text(std::uint32_t mode) {
  std::string text(4, '0');
  // Fills the digits from the right, three bits at a time: 0664 gives 4, 6, 6 and then 0. The test
  // comes before the decrement, so the body sees 3 down to 0.
  for (std::size_t digit = 4; digit-- > 0; mode >>= 3)
    text[digit] = static_cast<char>('0' + (mode & 7));
  return text;
}

// Meant for a file that is not regular or is a link; a regular file would fall through to the last
// description.
std::string kind_text(const FileInfo& info) {
  if (info.is_link) return "a symbolic link";
  if (info.is_directory) return "a directory";
  return "a special file (a FIFO, a socket or a device)";
}

bool may_act_on(const FileInfo& info, std::uint32_t user) {
  // The write bits of group and others: 0664 & 0022 leaves 0020 and is refused, while 0644 leaves
  // 0 and passes. Reading by others is no obstacle.
  constexpr std::uint32_t kGroupOrOthersWrite = 0022;
  return info.is_regular && !info.is_link && (info.owner == user || info.owner == 0) &&
         (info.mode & kGroupOrOthersWrite) == 0;
}

Failure cannot_examine(const std::string& path, int error) {
  return Failure{"Unable to examine " + path, error, path};
}

}  // namespace

std::optional<Failure> untrusted_file_problem(const FileInfo& info, std::uint32_t user,
                                              const std::string& path, const FileRole& role) {
  if (may_act_on(info, user)) return std::nullopt;
  const std::string owner = "uid " + std::to_string(info.owner);
  const std::string mode = mode_text(info.mode);
  const std::string rule = std::string(role.program) + " acts only on " + std::string(role.what) +
                           " of its own user (uid " + std::to_string(user) +
                           ") or root that no group or other may write";
  // The kind is reported ahead of owner and mode, so past this branch the file is regular and its
  // owner or its write bits are the reason.
  if (!info.is_regular || info.is_link) {
    return Failure{path + " is " + kind_text(info) + " owned by " + owner + " with mode " + mode +
                       ": " + rule + ", and only on a regular file; check who put it there",
                   0, path};
  }
  return Failure{path + " is owned by " + owner + " and has mode " + mode + ": " + rule +
                     "; check who wrote it",
                 0, path};
}

std::optional<Failure> check_trusted_file(FileOps& ops, FileHandle file, const std::string& path,
                                          const FileRole& role) {
  FileInfo opened;
  int error = 0;
  if (!ops.stat(file, &opened, &error)) return cannot_examine(path, error);
  FileInfo named;
  // Not following links is what lets a link at the name itself be seen; the handle's stat would
  // show only its target.
  if (const int name_error = ops.stat_path(path, &named, /*follow_links=*/false)) {
    return cannot_examine(path, name_error);
  }
  // The name is judged as well as the handle: a link to a file of our own is still a name
  // someone else may have put there.
  if (named.is_link) return untrusted_file_problem(named, ops.effective_user(), path, role);
  // The name may have been moved to another file between the open and this lookup. Differing
  // device or inode numbers reveal that, and the file is refused even if both would pass on their
  // own.
  if (!named.is_same_file(opened)) {
    return Failure{path + " was replaced while " + std::string(role.program) +
                       " opened it; check who is changing it",
                   0, path};
  }
  return untrusted_file_problem(opened, ops.effective_user(), path, role);
}

// Works on the text alone: "a.txt" gives ".", "/a.txt" gives "/" and "/srv/bbs/a.txt" gives
// "/srv/bbs". The root needs its own case, since cutting at position 0 would leave an empty
// string.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace qv
