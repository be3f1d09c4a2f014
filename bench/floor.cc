// The floor of the benchmark: the least work any implementation of the level manager must do
// on a users file. It reads the file in blocks of whole records, gives each record the level
// its counts call for by a trivial rule, writes the blocks back in place and flushes the file
// to stable storage; with a log path it also writes one log line per record with snprintf,
// CR LF ended, through a large buffer. Nothing here is shared with the programs, so it stays a
// fixed yardstick.
//
// The rule makes the level a pure function of the call count, 1000 + calls % 1000, outside
// every level a generated users file holds: on a fresh file every record changes, and a
// second pass over the floor's own output changes none, as a nightly run of the level manager
// over yesterday's result changes only the few records whose day it is.
//
// With --ladder the rule is instead the level manager's automatic update over the ladder and
// message:call rules of the benchmark's minimal.cfg (which the build makes from
// tests/support/config_seeds.cc), written out here once with the values fixed: the least
// arithmetic that update itself costs. It too reaches its fixed point in one pass.
//
// Options:
//   --ladder        give each record the level of minimal.cfg's automatic update
//   --changed-only  write back only the blocks that hold a changed record (by default every
//                   block is written back, changed or not)
//   --sync-log      flush the log to stable storage too before exiting
//   --writeback     hand what has been written to the disk every 64 blocks (users file and
//                   log), as the level manager does, so the final flushes have less left to do
//   --pwrite-per-change  write back no block, but each changed record's level with a pwrite
//                   of its own, as a program must that writes only the bytes it changed
//
// Usage: floor [--ladder] [--changed-only] [--sync-log] [--writeback] [--pwrite-per-change]
//              <users file> [<log file>]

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
constexpr off_t kWritebackBytes = 64 * static_cast<off_t>(kBlockBytes);
constexpr std::size_t kMsgsOffset = 128;
constexpr std::size_t kLevelOffset = 132;
constexpr std::size_t kCallsOffset = 134;
constexpr std::size_t kUploadsOffset = 136;
constexpr std::size_t kDownloadsOffset = 138;

// minimal.cfg's ladder, in the file's order: a ratio below a rung's limit takes the first such
// rung's level.
constexpr int kRungCount = 10;
constexpr int kRungLevels[kRungCount] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
constexpr double kRungLimits[kRungCount] = {0.05, 0.1, 0.2, 0.35, 0.5, 0.75, 1, 1.5, 2.5, 5};
constexpr int kDefaultLevel = 20;
// Its message:call rules, in the file's order: the first whose bound the ratio exceeds adds
// its bonus.
constexpr int kRuleCount = 3;
constexpr double kRuleBounds[kRuleCount] = {4, 2, 1};
constexpr int kRuleBonuses[kRuleCount] = {30, 20, 10};

struct Options {
  bool ladder = false;
  bool changed_only = false;
  bool sync_log = false;
  bool writeback = false;
  bool pwrite_per_change = false;
  const char* users_path = nullptr;
  const char* log_path = nullptr;
};

int get16(const unsigned char* record, std::size_t offset) {
  return static_cast<std::int16_t>(record[offset] | (record[offset + 1] << 8));
}

void put16(unsigned char* record, std::size_t offset, int value) {
  record[offset] = static_cast<unsigned char>(value & 0xFF);
  record[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// Returns whether the level changed.
bool apply_calls_rule(unsigned char* record) {
  const int calls = get16(record, kCallsOffset);
  const int level = 1000 + (calls < 0 ? -calls : calls) % 1000;
  if (get16(record, kLevelOffset) == level) return false;
  put16(record, kLevelOffset, level);
  return true;
}

bool on_ladder(int level) {
  for (int rung = 0; rung < kRungCount; ++rung) {
    if (kRungLevels[rung] == level) return true;
  }
  return false;
}

double as_divisor(int count) {
  return count == 0 ? 0.001 : static_cast<double>(count);
}

int ladder_level(double ratio) {
  for (int rung = 0; rung < kRungCount; ++rung) {
    if (kRungLimits[rung] > ratio) return kRungLevels[rung];
  }
  return kRungLevels[kRungCount - 1];
}

// The bonus of the first rule the message:call ratio exceeds; -1 when none applies.
int message_bonus(int messages, int calls) {
  if (messages == 0 || calls == 0) return -1;
  const double ratio = static_cast<double>(messages) / static_cast<double>(calls);
  for (int rule = 0; rule < kRuleCount; ++rule) {
    if (kRuleBounds[rule] < ratio) return kRuleBonuses[rule];
  }
  return -1;
}

// The automatic update: a level off the ladder is left alone; no transfers give the default
// level; a bonus is added in 16 bits; the result is clamped to the ladder's first and last
// rungs, and a result that only the default level or a bonus could put off the ladder keeps
// the record's level. Returns whether the level changed.
bool apply_ladder_rule(unsigned char* record) {
  const int saved = get16(record, kLevelOffset);
  if (!on_ladder(saved)) return false;
  const int uploads = get16(record, kUploadsOffset);
  const int downloads = get16(record, kDownloadsOffset);
  bool may_be_off_the_ladder = false;
  int level;
  if (uploads == 0 && downloads == 0) {
    level = kDefaultLevel;
    may_be_off_the_ladder = true;
  } else {
    level = ladder_level(as_divisor(uploads) / as_divisor(downloads));
  }
  const int bonus = message_bonus(get16(record, kMsgsOffset), get16(record, kCallsOffset));
  if (bonus >= 0) {
    level = static_cast<std::int16_t>(static_cast<std::uint16_t>(level + bonus));
    may_be_off_the_ladder = true;
  }
  if (level < kRungLevels[0]) level = kRungLevels[0];
  if (level > kRungLevels[kRungCount - 1]) level = kRungLevels[kRungCount - 1];
  if (may_be_off_the_ladder && !on_ladder(level)) level = saved;
  if (level == saved) return false;
  put16(record, kLevelOffset, level);
  return true;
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
ssize_t pread_block(int fd, unsigned char* block, off_t offset) {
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

// Starts the disk on whatever has been written since the last call, once there is enough.
class Writeback {
 public:
  explicit Writeback(bool enabled) : enabled_(enabled) {}
  void written_up_to(int fd, off_t end) {
    if (!enabled_ || end - handed_ < kWritebackBytes) return;
    ::sync_file_range(fd, handed_, end - handed_, SYNC_FILE_RANGE_WRITE);
    handed_ = end;
  }

 private:
  bool enabled_;
  off_t handed_ = 0;
};

class Log {
 public:
  Log(int fd, bool writeback) : fd_(fd), writeback_(writeback) {}

  bool add(const unsigned char* record) {
    if (used_ + 256 > sizeof buffer_ && !flush()) return false;
    char name[36];
    const std::size_t length = record[0] > 35 ? 35 : record[0];
    std::memcpy(name, record + 1, length);
    name[length] = '\0';
    const int n =
        std::snprintf(buffer_ + used_, sizeof buffer_ - used_,
                      "%-25s  %-5d    [UL:DL=%d:%d] [MSG:CALL not used]\r\n", name,
                      get16(record, kLevelOffset), get16(record, 136), get16(record, 138));
    if (n > 0) used_ += static_cast<std::size_t>(n);
    return true;
  }

  bool finish(bool sync) {
    if (!flush()) return false;
    if (sync && ::fsync(fd_) != 0) return false;
    return ::close(fd_) == 0;
  }

 private:
  bool flush() {
    if (!write_all(fd_, buffer_, used_)) return false;
    written_ += static_cast<off_t>(used_);
    used_ = 0;
    writeback_.written_up_to(fd_, written_);
    return true;
  }

  int fd_;
  // On the stack with the rest: no allocation, so the floor needs no C++ run-time library.
  char buffer_[kLogBufferBytes];
  std::size_t used_ = 0;
  off_t written_ = 0;
  Writeback writeback_;
};

bool parse_options(int argc, char** argv, Options* options) {
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--ladder") == 0) {
      options->ladder = true;
    } else if (std::strcmp(argv[i], "--changed-only") == 0) {
      options->changed_only = true;
    } else if (std::strcmp(argv[i], "--sync-log") == 0) {
      options->sync_log = true;
    } else if (std::strcmp(argv[i], "--writeback") == 0) {
      options->writeback = true;
    } else if (std::strcmp(argv[i], "--pwrite-per-change") == 0) {
      options->pwrite_per_change = true;
    } else {
      return false;
    }
  }
  if (argc - i != 1 && argc - i != 2) return false;
  options->users_path = argv[i];
  if (argc - i == 2) options->log_path = argv[i + 1];
  return true;
}

// Returns the process's exit status.
int run(const Options& options) {
  const int fd = ::open(options.users_path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::perror(options.users_path);
    return 1;
  }
  int log_fd = -1;
  if (options.log_path != nullptr) {
    log_fd = ::open(options.log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log_fd < 0) {
      std::perror(options.log_path);
      return 1;
    }
  }
  Log log(log_fd, options.writeback);
  Writeback users_writeback(options.writeback);
  unsigned char block[kBlockBytes];

  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread_block(fd, block, offset);
    if (got < 0) {
      std::perror(options.users_path);
      return 1;
    }
    const std::size_t whole = static_cast<std::size_t>(got) / kRecordSize;
    bool changed = false;
    for (std::size_t i = 0; i < whole; ++i) {
      unsigned char* record = block + i * kRecordSize;
      // A branch the processor always guesses, where a pointer to the rule would keep it from
      // being inlined.
      const bool record_changed =
          options.ladder ? apply_ladder_rule(record) : apply_calls_rule(record);
      changed = record_changed || changed;
      if (record_changed && options.pwrite_per_change) {
        const off_t at = offset + static_cast<off_t>(i * kRecordSize + kLevelOffset);
        if (!pwrite_all(fd, record + kLevelOffset, 2, at)) {
          std::perror(options.users_path);
          return 1;
        }
      }
      if (log_fd >= 0 && !log.add(record)) {
        std::perror(options.log_path);
        return 1;
      }
    }
    const bool block_written = !options.pwrite_per_change && (changed || !options.changed_only);
    if (whole > 0 && block_written) {
      if (!pwrite_all(fd, block, whole * kRecordSize, offset)) {
        std::perror(options.users_path);
        return 1;
      }
    }
    offset += static_cast<off_t>(whole * kRecordSize);
    users_writeback.written_up_to(fd, offset);
    if (static_cast<std::size_t>(got) < kBlockBytes) break;
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::perror(options.users_path);
    return 1;
  }
  if (log_fd >= 0 && !log.finish(options.sync_log)) {
    std::perror(options.log_path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    std::fputs(
        "usage: floor [--ladder] [--changed-only] [--sync-log] [--writeback] "
        "[--pwrite-per-change] <users file> [<log file>]\n",
        stderr);
    return 2;
  }
  return run(options);
}
