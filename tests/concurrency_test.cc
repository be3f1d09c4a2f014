// Runs and other programs at work on one board at the same time, for real: two runs started
// together, of which exactly one does the work and the other stops at once and changes
// nothing; a run in another board directory that shares the users file; two runs that both
// find QUORVINT.BBS missing; a board process that keeps writing other bytes of the records
// while a run changes their levels and flags, and loses none of its writes; and the ratio
// lister, which waits for the run's lock before it reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/process_control.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRecord = 158;
constexpr const char* kRunTime = "2026-12-23 10:00:00";

// A board on which a run changes every file: a draw is due, the log is on and both bulletins
// are written.
const std::string kConfig = ConfigText{
    .mode = "AUTOLOG ON",
    .lottery = "LOTTERY 3 99",
    .top = "TOP TOPG.BBS TOPA.BBS",
    .default_level = "10",
    .levels = "10 20 30 40 50",
    .ratios = "0.5 1 2 4 99",
    .rules = {"3 10"}}.text();

const std::string kStateInUse = " \xFE ERROR: QUORVINT.BBS is in use by another run of quorvint\n";
// The users file's lock is also held by the lister, and the message may say so.
bool is_users_file_in_use(const std::string& screen, const std::string& path) {
  const std::string in_use =
      kBanner + " \xFE ERROR: " + path + " is in use by another run of quorvint";
  return screen == in_use + "\n" || screen == in_use + ", or by mirelund\n";
}

Board big_board() {
  return busy_board(kConfig, many_callers(100000));
}

// What one run alone does to a board: its screen and the board it leaves.
struct SoloRun {
  std::string screen;
  Board board;
};

SoloRun solo_run(const Board& before) {
  TempDir dir;
  write_board(dir, before);
  const RunResult run = run_program(quorvint_binary(), dir.path(), {}, at_time(kRunTime));
  EXPECT_EQ(run.status, 0) << run.output;
  return {run.output, board_in(dir)};
}

// Names only, for a readable failure when whole boards differ.
std::string differing_files(const Board& got, const Board& expected) {
  std::string names;
  for (const auto& [name, bytes] : expected) {
    const auto it = got.find(name);
    if (it == got.end() || it->second != bytes) names += " " + name;
  }
  for (const auto& [name, bytes] : got) {
    if (!expected.contains(name)) names += " +" + name;
  }
  return names;
}

// Two runs of the board in `dir`, started in the same moment.
std::array<RunResult, 2> two_runs_at_once(const TempDir& dir, const RunOptions& options) {
  std::array<RunResult, 2> runs;
  std::latch start(2);
  std::vector<std::thread> threads;
  for (RunResult& run : runs) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      run = run_program(quorvint_binary(), dir.path(), {}, options);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  return runs;
}

TEST(TwoRunsTest, OfTwoRunsStartedTogetherOneDoesTheWorkAndTheOtherStopsAtOnce) {
  const Board before = big_board();
  const SoloRun solo = solo_run(before);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    TempDir dir;
    write_board(dir, before);
    std::array<RunResult, 2> runs = two_runs_at_once(dir, at_time(kRunTime));
    std::sort(runs.begin(), runs.end(),
              [](const RunResult& a, const RunResult& b) { return a.status < b.status; });
    EXPECT_EQ(runs[0].status, 0);
    EXPECT_EQ(runs[0].output, solo.screen);
    EXPECT_EQ(runs[1].status, 1);
    // The same directory: the state file's lock is the first the second run meets.
    EXPECT_TRUE(runs[1].output == kBanner + kStateInUse ||
                is_users_file_in_use(runs[1].output, "USERS.BBS"))
        << runs[1].output;
    const Board after = board_in(dir);
    EXPECT_TRUE(after == solo.board)
        << "differs from one run's outcome:" << differing_files(after, solo.board);
  }
}

// Waits until `path` exists; false when it did not within `timeout`.
bool wait_for_file(const std::string& path, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!std::filesystem::exists(path)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The first board's run holds the users file from before it creates its journal until its
// commit is complete; a run of a second board whose configuration names the same users file
// finds it in use, stops and changes nothing of its own board. The first run is held still
// (SIGSTOP) from the moment its journal appears until the second run has given up, however long
// that one waits for the lock; then it goes on and completes as if alone.
TEST(TwoRunsTest, ARunOfAnotherBoardDirectoryOnTheSameUsersFileStops) {
  const Board before = big_board();
  const SoloRun solo = solo_run(before);
  TempDir first;
  write_board(first, before);
  TempDir second;
  const std::string shared_users = first.file_path("USERS.BBS");
  const Board second_board = {
      {"QUORVINT.CFG", ConfigText{.users = shared_users, .lottery = "LOTTERY 3 99"}.text()},
      {"QUORVINT.BBS", lottery_state_file(22)}};
  write_board(second, second_board);

  StartedProgram holder(quorvint_binary(), first.path(), {}, at_time(kRunTime));
  ASSERT_TRUE(wait_for_file(first.file_path("QUORVINT.JNL"), std::chrono::seconds(30)));
  holder.kill(SIGSTOP);
  const RunResult other = run_program(quorvint_binary(), second.path(), {}, at_time(kRunTime));
  holder.kill(SIGCONT);
  const RunResult held = holder.wait();

  EXPECT_EQ(other.status, 1);
  EXPECT_TRUE(is_users_file_in_use(other.output, shared_users)) << other.output;
  EXPECT_TRUE(board_in(second) == second_board);
  EXPECT_EQ(held.status, 0);
  const Board after = board_in(first);
  EXPECT_TRUE(after == solo.board)
      << "differs from one run's outcome:" << differing_files(after, solo.board);
}

// Both runs find no QUORVINT.BBS, and one of them creates it while the other is about to. Every
// lock waits a moment first (up to 20 ms, a different time in each run), so that the run that
// created the file often comes to lock it last; whoever wins, the board is left with the new
// state file, not an empty one.
TEST(TwoRunsTest, TwoRunsThatBothFindNoStateFileLeaveANewOne) {
  const std::string users = make_users_file(
      {{.name = "Ann", .level = 10, .uploads = 1}, {.name = "Bob", .level = 20, .downloads = 1}});
  const std::string config = ConfigText{}.text();
  RunOptions slow_locks = at_time(kRunTime);
  slow_locks.environment = {"QV_LOCK_DELAY_US=20000"};
  int one_stopped = 0;
  int loser_found_none = 0;  // rounds in which the run that stopped had found no file either
  for (int round = 1; round <= 30; ++round) {
    TempDir dir;
    dir.write("USERS.BBS", users);
    dir.write("QUORVINT.CFG", config);
    const std::array<RunResult, 2> runs = two_runs_at_once(dir, slow_locks);
    for (const RunResult& run : runs) {
      // The loser may have found the file missing too, or already there.
      ASSERT_TRUE(run.status == 0 ||
                  (run.status == 1 && (run.output == kBanner + kStateInUse ||
                                       run.output == kBanner + kStateFileNotice + kStateInUse)))
          << "round " << round << ": " << run.output;
    }
    const int stopped = runs[0].status + runs[1].status;
    // Only a run holding the lock stops another: one of the two always does the work.
    ASSERT_LE(stopped, 1) << "round " << round << ": both runs stopped";
    one_stopped += stopped;
    for (const RunResult& run : runs)
      loser_found_none += run.output == kBanner + kStateFileNotice + kStateInUse;
    ASSERT_EQ(dir.read("QUORVINT.BBS"), lottery_state_file(0))
        << "round " << round << ", in which " << stopped << " run(s) stopped:\n"
        << runs[0].output << runs[1].output;
  }
  std::printf(
      "[ figures  ] in %d of 30 rounds one run stopped, in %d after it found no file either\n",
      one_stopped, loser_found_none);
}

// ---- A board process writing beside a run --------------------------------------------------

// What the writer wrote last at each position of the users file, kept in memory it shares with
// the test, so that it survives the writer.
class WriterLog {
 public:
  explicit WriterLog(std::size_t file_size) : size_(file_size) {
    bytes_ = sizeof(Control) + 2 * size_;
    void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
    memory_ = static_cast<unsigned char*>(memory);
    new (memory_) Control{};
  }
  ~WriterLog() { munmap(memory_, bytes_); }
  WriterLog(const WriterLog&) = delete;
  WriterLog& operator=(const WriterLog&) = delete;

  struct Control {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> writes{0};
    std::atomic<std::uint64_t> rounds{0};
  };
  static_assert(std::atomic<bool>::is_always_lock_free &&
                    std::atomic<std::uint64_t>::is_always_lock_free,
                "shared between processes");

  Control& control() { return *reinterpret_cast<Control*>(memory_); }
  unsigned char* last_value() { return memory_ + sizeof(Control); }
  unsigned char* written() { return memory_ + sizeof(Control) + size_; }

 private:
  std::size_t size_;
  std::size_t bytes_;
  unsigned char* memory_;
};

// Bytes of a record the writer rewrites, as (offset, length): the opaque bytes right after the
// name, the four bytes after the flags, the opaque pair right before the level, and opaque
// bytes after the counts. The level (132-133) and the flag sets (120-123) are the run's, the
// name (0-35) is the user's and the counts (128-129, 134-143) are what the run decided from: a
// record whose name or counts change between the run's reading and its commit is left as it
// is, and named (tested with the commit's other checks, and in same_name_test.cc).
constexpr std::array<std::pair<std::size_t, std::size_t>, 4> kWriterFields = {
    {{36, 4}, {124, 4}, {130, 2}, {144, 4}}};

// A board process: a plain loop of pwrite calls over every fourth record, round after round,
// in a forked child, until told to stop. What it wrote last is in its log.
class BoardWriter {
 public:
  BoardWriter(const std::string& path, std::size_t records, WriterLog& log) : log_(log) {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) write_until_stopped(path, records);
  }
  ~BoardWriter() { stop(); }
  BoardWriter(const BoardWriter&) = delete;
  BoardWriter& operator=(const BoardWriter&) = delete;

  // Waits until the first write is done; false if the writer ended without one.
  bool started() {
    while (log_.control().writes.load() == 0) {
      if (waitpid(pid_, nullptr, WNOHANG) != 0) {
        pid_ = -1;
        return false;
      }
      std::this_thread::yield();
    }
    return true;
  }
  void ask_to_stop() { log_.control().stop.store(true); }
  // Stops the writer and waits for it; true when it ended as it should.
  bool stop() {
    if (pid_ < 0) return false;
    ask_to_stop();
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  [[noreturn]] void write_until_stopped(const std::string& path, std::size_t records) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) _exit(2);
    WriterLog::Control& control = log_.control();
    for (std::uint64_t round = 0; !control.stop.load(); ++round) {
      for (std::size_t record = 0; record < records && !control.stop.load(); record += 4) {
        for (const auto& [offset, length] : kWriterFields) {
          unsigned char value[4];
          for (std::size_t i = 0; i < length; ++i)
            value[i] = static_cast<unsigned char>(round * 37 + record + offset + i);
          const std::size_t at = record * kRecord + offset;
          if (pwrite(fd, value, length, static_cast<off_t>(at)) != static_cast<ssize_t>(length))
            _exit(3);
          std::memcpy(log_.last_value() + at, value, length);
          std::memset(log_.written() + at, 1, length);
          control.writes.fetch_add(1);
        }
      }
      control.rounds.store(round + 1);
    }
    _exit(0);
  }

  WriterLog& log_;
  pid_t pid_ = -1;
};

// A run changes the level and the flags of every record while a board process rewrites other
// bytes of many records all along. Once both are done, every byte the writer wrote last is in
// the file, and every level and flag byte is what the run alone would have set. The writer
// stops at a different moment of the run each round (in the walk, in the commit, after it), so
// that its last writes fall between the run's reading of a record and its commit.
TEST(BoardWriterTest, ARunLosesNoneOfTheWritesOfABoardProcessToOtherBytes) {
  constexpr std::size_t kUsers = 100000;
  std::vector<UserSpec> rows;
  for (std::size_t i = 0; i < kUsers; ++i) {
    // Level 20 with a ratio of 0 goes down to 10; the edit sets flag B3 at level 20.
    rows.push_back({.name = "Caller " + std::to_string(i),
                    .level = 20,
                    .downloads = 5,
                    .flags = {static_cast<std::uint8_t>(i % 3), 0, 0, 0}});
  }
  const std::string original = make_users_file(rows);
  const std::string config = ConfigText{}.text();
  const std::vector<std::string> edit = {"IF", "=20", "B3=1"};

  std::string alone;
  Clock::duration run_length{};
  {
    TempDir dir;
    dir.write("USERS.BBS", original);
    dir.write("QUORVINT.CFG", config);
    const auto start = Clock::now();
    ASSERT_EQ(run_program(quorvint_binary(), dir.path(), edit).status, 0);
    run_length = Clock::now() - start;
    alone = read_file(dir.file_path("USERS.BBS")).value();
  }
  for (std::size_t i = 0; i < kUsers; ++i) {
    ASSERT_NE(record_level(alone, i), record_level(original, i)) << "record " << i + 1;
    ASSERT_NE(alone[i * kRecord + 121], original[i * kRecord + 121]) << "record " << i + 1;
  }

  for (const double stop_at : {0.5, 0.75, 0.9, 1.0}) {
    SCOPED_TRACE("writer stopped at " + std::to_string(stop_at) + " of the run");
    TempDir dir;
    dir.write("USERS.BBS", original);
    dir.write("QUORVINT.CFG", config);
    WriterLog log(original.size());
    BoardWriter writer(dir.file_path("USERS.BBS"), kUsers, log);
    ASSERT_TRUE(writer.started());
    RunResult run;
    {
      const auto start = Clock::now();
      StartedProgram program(quorvint_binary(), dir.path(), edit);
      if (stop_at < 1.0) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(run_length * stop_at));
        writer.ask_to_stop();
      }
      run = program.wait();
    }
    ASSERT_TRUE(writer.stop());
    EXPECT_EQ(run.status, 0);

    std::string expected = alone;
    for (std::size_t at = 0; at < expected.size(); ++at) {
      if (log.written()[at] != 0) expected[at] = static_cast<char>(log.last_value()[at]);
    }
    const std::string got = read_file(dir.file_path("USERS.BBS")).value();
    ASSERT_EQ(got.size(), expected.size());
    const auto [got_at, expected_at] = std::mismatch(got.begin(), got.end(), expected.begin());
    if (got_at != got.end()) {
      const auto at = static_cast<std::size_t>(got_at - got.begin());
      ADD_FAILURE() << "record " << at / kRecord + 1 << ", byte " << at % kRecord << " is "
                    << int(static_cast<unsigned char>(*got_at)) << ", not "
                    << int(static_cast<unsigned char>(*expected_at))
                    << (log.written()[at] != 0 ? " as the writer wrote last" : " as the run set");
    }
    std::printf("[ figures  ] the writer made %llu writes in %llu rounds\n",
                static_cast<unsigned long long>(log.control().writes.load()),
                static_cast<unsigned long long>(log.control().rounds.load()));
  }
}

// ---- The lister and the run's lock ----------------------------------------------------------

// Whether some process waits for a lock on the file with this inode (a "->" line of
// /proc/locks).
bool someone_waits_for_lock_on(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string device_and_inode_end = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos &&
        line.find(device_and_inode_end) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The run's exclusive lock on the users file is held here by the test itself, as a run holds it
// from before it reads the file until its commit is complete.
TEST(MirelundWaitEndToEndTest, TheListerWaitsForARunToFinishWithTheUsersFile) {
  TempDir dir;
  dir.write("USERS.BBS", make_users_file({{.name = "Ann", .level = 10, .uploads = 1},
                                          {.name = "Bob", .level = 20, .msgs = 2}}));
  const RunResult unlocked = run_program(mirelund_binary(), dir.path(), {"USERS.BBS"});
  ASSERT_EQ(unlocked.status, 0);

  const int fd = open(dir.file_path("USERS.BBS").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  struct stat users_stat;
  ASSERT_EQ(fstat(fd, &users_stat), 0);

  std::atomic<bool> listed{false};
  RunResult listing;
  std::thread lister([&] {
    listing = run_program(mirelund_binary(), dir.path(), {"USERS.BBS"});
    listed = true;
  });
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  bool waiting = false;
  while (!waiting && !listed && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    waiting = someone_waits_for_lock_on(users_stat.st_ino);
  }
  // Still waiting a while later: it waits for the lock, not merely on the way to it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const bool listed_while_locked = listed;
  flock(fd, LOCK_UN);
  close(fd);
  lister.join();

  EXPECT_TRUE(waiting) << "the lister never waited for the lock";
  EXPECT_FALSE(listed_while_locked);
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.output, unlocked.output);
  EXPECT_EQ(listing.error_output, "mirelund: waiting for quorvint to finish with USERS.BBS\n");
}

}  // namespace
}  // namespace qv::testing
