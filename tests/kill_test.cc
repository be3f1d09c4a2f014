// A run killed outright in the middle of the users file: the board must be left with a file
// of its old length in which every record is whole, either as it was or as the run made it,
// and the next run must finish the work as if nothing had happened.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_control.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

constexpr std::size_t kUsers = 200000;
constexpr std::size_t kRecord = 158;

// No lottery and no mass edit: the adjusted level depends on the record alone, so a second run
// over a half-done file gives every record the level a single run would.
const std::string kConfig =
    "USERS.BBS\n"
    "AUTOLOG OFF\n"
    "LOTTERY OFF\n"
    "TOP OFF\n"
    "10\n"
    "10 20 30 40 50\n"
    "0.5 1 2 4 99\n"
    "RATIO TIMES\n"
    "3 10\n"
    "1.5 -10\n";

std::string many_users() {
  std::mt19937 random(2026);
  const std::uint16_t levels[] = {10, 20, 30, 40, 50, 5, 255};
  std::vector<UserSpec> users;
  users.reserve(kUsers);
  for (std::size_t i = 0; i < kUsers; ++i) {
    users.push_back({.name = "Caller " + std::to_string(i),
                     .level = levels[random() % 7],
                     .uploads = static_cast<std::int16_t>(random() % 50),
                     .downloads = static_cast<std::int16_t>(random() % 50),
                     .msgs = static_cast<std::int16_t>(random() % 200),
                     .calls = static_cast<std::int16_t>(random() % 60)});
  }
  return make_users_file(users);
}

// The whole file at once: the support's byte-wise reader is too slow for 32 MB in a debug build.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

enum class Progress { untouched, partly, done };

struct Inspection {
  bool whole = true;  // the length kept, and every record original or final
  std::size_t first_bad_record = 0;
  Progress progress = Progress::untouched;
};

// Records that the run does not change count for neither side.
Inspection inspect(const std::string& got, const std::string& original, const std::string& final) {
  Inspection result;
  if (got.size() != original.size()) {
    result.whole = false;
    return result;
  }
  bool some_final = false;
  bool some_original = false;
  for (std::size_t i = 0; i < kUsers; ++i) {
    const std::size_t at = i * kRecord;
    const bool is_original = got.compare(at, kRecord, original, at, kRecord) == 0;
    const bool is_final = got.compare(at, kRecord, final, at, kRecord) == 0;
    if (!is_original && !is_final) {
      result.whole = false;
      result.first_bad_record = i + 1;
      return result;
    }
    if (is_original && is_final) continue;
    some_final = some_final || is_final;
    some_original = some_original || is_original;
  }
  result.progress = !some_final     ? Progress::untouched
                    : some_original ? Progress::partly
                                    : Progress::done;
  return result;
}

TEST(KillTest, KilledRunLeavesWholeRecordsAndTheNextRunFinishesTheJob) {
  const std::string original = many_users();

  TempDir reference_dir;
  reference_dir.write("QUORVINT.CFG", kConfig);
  reference_dir.write("USERS.BBS", original);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_program(quorvint_binary(), reference_dir.path(), {}).status, 0);
  const auto run_time = std::chrono::steady_clock::now() - start;
  const std::string final = read_file(reference_dir.file_path("USERS.BBS"));
  ASSERT_NE(final, original);

  // Kills spread over the length of a whole run, then more inside the window in which they
  // landed in the middle of the walk, until enough of them have.
  constexpr int kWantedMidWalk = 30;
  constexpr int kMaxAttempts = 150;
  std::mt19937 random(7);
  auto earliest_partly = run_time;
  auto latest_partly = decltype(run_time)::zero();
  int mid_walk = 0;
  int attempts = 0;
  TempDir dir;
  dir.write("QUORVINT.CFG", kConfig);
  while (mid_walk < kWantedMidWalk && attempts < kMaxAttempts) {
    auto delay = run_time * attempts / 12;
    if (attempts >= 12) {
      const auto low = mid_walk > 0 ? earliest_partly : decltype(run_time)::zero();
      const auto high = mid_walk > 0 ? latest_partly : run_time;
      delay = low + (high - low) * static_cast<int>(random() % 1000) / 1000;
    }
    ++attempts;
    dir.write("USERS.BBS", original);
    {
      StartedProgram program(quorvint_binary(), dir.path(), {});
      std::this_thread::sleep_for(delay);
      program.kill(SIGKILL);
      program.wait();
    }
    const std::string killed = read_file(dir.file_path("USERS.BBS"));
    const Inspection seen = inspect(killed, original, final);
    ASSERT_TRUE(seen.whole) << "after a kill at " << delay.count() << " ns: "
                            << (seen.first_bad_record == 0
                                    ? "the length changed"
                                    : "record " + std::to_string(seen.first_bad_record) +
                                          " is neither as it was nor as the run makes it");
    if (seen.progress == Progress::partly) {
      ++mid_walk;
      earliest_partly = std::min(earliest_partly, delay);
      latest_partly = std::max(latest_partly, delay);
    }
    if (seen.progress == Progress::untouched) continue;

    ASSERT_EQ(run_program(quorvint_binary(), dir.path(), {}).status, 0);
    ASSERT_TRUE(read_file(dir.file_path("USERS.BBS")) == final)
        << "the run after a kill at " << delay.count() << " ns left another file";
  }
  EXPECT_GE(mid_walk, kWantedMidWalk / 2)
      << "too few kills landed inside the walk in " << attempts << " attempts";
  std::printf("[ figures  ] %d kills, %d inside the walk; a whole run took %lld ms\n", attempts,
              mid_walk,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(run_time).count()));
}

}  // namespace
}  // namespace qv::testing
