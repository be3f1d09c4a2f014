// The floor of the benchmark: the least work any implementation of the level manager must do
// on a users file. It reads the file in blocks of whole records, changes each record's level
// by a trivial rule, writes each block back in place and flushes the file to stable storage;
// with a log path it also writes one log line per record with snprintf, CR LF ended, through
// a large buffer. Nothing here is shared with the programs, so it stays a fixed yardstick.
// With --writeback it also hands what it has written to the disk every 64 blocks, as the
// level manager does, which shows the level manager's own cost without that head start.
//
// Usage: floor [--writeback] <users file> [<log file>]

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kRecordSize = 158;
constexpr std::size_t kRecordsPerBlock = 400;
constexpr std::size_t kBlockBytes = kRecordSize * kRecordsPerBlock;
constexpr std::size_t kLogBufferBytes = 64 * 1024;
constexpr std::size_t kBlocksPerWriteback = 64;

unsigned char block[kBlockBytes];
char log_buffer[kLogBufferBytes];
std::size_t log_used = 0;

int get16(const unsigned char* record, std::size_t offset) {
  return static_cast<std::int16_t>(record[offset] | (record[offset + 1] << 8));
}

void put16(unsigned char* record, std::size_t offset, int value) {
  record[offset] = static_cast<unsigned char>(value & 0xFF);
  record[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool pwrite_all(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Reads until the block is full or the file ends; returns the bytes read, or -1.
ssize_t pread_block(int fd, off_t offset) {
  std::size_t got = 0;
  while (got < kBlockBytes) {
    const ssize_t n = ::pread(fd, block + got, kBlockBytes - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool log_record(int log_fd, const unsigned char* record) {
  char name[36];
  std::size_t length = record[0] > 35 ? 35 : record[0];
  std::memcpy(name, record + 1, length);
  name[length] = '\0';
  if (log_used + 256 > kLogBufferBytes) {
    if (!write_all(log_fd, log_buffer, log_used)) return false;
    log_used = 0;
  }
  const int n = std::snprintf(log_buffer + log_used, kLogBufferBytes - log_used,
                              "%-25s  %-5d    [UL:DL=%d:%d] [MSG:CALL not used]\r\n", name,
                              get16(record, 132), get16(record, 136), get16(record, 138));
  if (n > 0) log_used += static_cast<std::size_t>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool writeback = argc > 1 && std::strcmp(argv[1], "--writeback") == 0;
  if (writeback) {
    --argc;
    ++argv;
  }
  if (argc != 2 && argc != 3) {
    std::fputs("usage: floor [--writeback] <users file> [<log file>]\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  int log_fd = -1;
  if (argc == 3) {
    log_fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log_fd < 0) {
      std::perror(argv[2]);
      return 1;
    }
  }

  off_t offset = 0;
  off_t handed_to_disk = 0;
  for (;;) {
    const ssize_t got = pread_block(fd, offset);
    if (got < 0) {
      std::perror(argv[1]);
      return 1;
    }
    const std::size_t whole = static_cast<std::size_t>(got) / kRecordSize;
    for (std::size_t i = 0; i < whole; ++i) {
      unsigned char* record = block + i * kRecordSize;
      // The trivial rule: every user one level up (16-bit, wrapping).
      put16(record, 132, get16(record, 132) + 1);
      if (log_fd >= 0 && !log_record(log_fd, record)) {
        std::perror(argv[2]);
        return 1;
      }
    }
    if (whole > 0 && !pwrite_all(fd, block, whole * kRecordSize, offset)) {
      std::perror(argv[1]);
      return 1;
    }
    offset += static_cast<off_t>(whole * kRecordSize);
    if (writeback &&
        offset - handed_to_disk >= static_cast<off_t>(kBlocksPerWriteback * kBlockBytes)) {
      ::sync_file_range(fd, handed_to_disk, offset - handed_to_disk, SYNC_FILE_RANGE_WRITE);
      handed_to_disk = offset;
    }
    if (static_cast<std::size_t>(got) < kBlockBytes) break;
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  if (log_fd >= 0 && (!write_all(log_fd, log_buffer, log_used) || ::close(log_fd) != 0)) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
