#include "quorvint/state_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/memory_file_ops.h"

namespace qv {
namespace {

using testing::FileCall;
using testing::kStateFileNotice;
using testing::lottery_state_file;
using testing::MemoryFileOps;

// A new state file: no draw yet.
const std::string kNewStateFile = lottery_state_file(0);

// A state file whose every byte is distinct from its neighbours, so a moved or lost byte shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(0x11 + i * 13);
  return bytes;
}

std::string image_of(const LotteryState& state) {
  return std::string(state.image.begin(), state.image.end());
}

struct Opened {
  std::optional<Failure> failure;
  std::string screen;
  std::string image;
};

// Opens and reads the state file as a run does, and keeps it open in `state_file`.
Opened open_and_read(StateFile& state_file, bool for_update) {
  StringSink sink;
  Opened opened;
  LotteryState state;
  state.image.fill(0xEE);  // whatever was there before, the image holds only the file
  {
    Screen screen(sink, /*line_buffered=*/false);
    opened.failure = state_file.open(screen, for_update ? kChangeTheBoard : kOnlyReadTheBoard);
    if (!opened.failure) opened.failure = state_file.read(state);
  }
  opened.screen = sink.text;
  opened.image = image_of(state);
  return opened;
}

TEST(StateFileTest, AMissingFileIsCreatedSyncedAndHeldForTheRun) {
  MemoryFileOps ops;
  StateFile state_file(ops);
  const Opened opened = open_and_read(state_file, /*for_update=*/true);
  ASSERT_EQ(opened.failure, std::nullopt);
  EXPECT_EQ(opened.screen, kStateFileNotice);
  EXPECT_EQ(opened.image, kNewStateFile);
  EXPECT_EQ(ops.files["QUORVINT.BBS"], kNewStateFile);
  EXPECT_EQ(ops.count(FileCall::sync), 1);
  EXPECT_EQ(ops.open_handles(), 1);  // open, and locked, until the run ends

  StateFile second_run(ops);
  const Opened refused = open_and_read(second_run, /*for_update=*/true);
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(refused.failure->text(), "QUORVINT.BBS is in use by another run of quorvint");
  StateFile dry_run(ops);
  EXPECT_TRUE(open_and_read(dry_run, /*for_update=*/false).failure);
}

TEST(StateFileTest, ADryRunCreatesNothingAndSharesItsLock) {
  {
    MemoryFileOps ops;
    StateFile state_file(ops);
    const Opened opened = open_and_read(state_file, /*for_update=*/false);
    EXPECT_EQ(opened.failure, std::nullopt);
    EXPECT_EQ(opened.screen, kStateFileNotice);
    EXPECT_EQ(opened.image, kNewStateFile);
    EXPECT_EQ(ops.files.count("QUORVINT.BBS"), 0u);
  }
  MemoryFileOps ops;
  ops.files["QUORVINT.BBS"] = lottery_state_file(5);
  StateFile first(ops);
  StateFile second(ops);
  EXPECT_EQ(open_and_read(first, false).image, lottery_state_file(5));
  EXPECT_EQ(open_and_read(second, false).failure, std::nullopt);
  StateFile real_run(ops);
  EXPECT_TRUE(open_and_read(real_run, true).failure);
}

// An existing state file that cannot be read would let the run draw a second time in a day;
// one that cannot be created leaves the run without the lock that keeps other runs out.
TEST(StateFileTest, FilesThatCannotBeUsedStopTheRun) {
  struct Case {
    const char* what;
    bool directory;
    std::function<int(FileCall)> fault;  // for the calls on QUORVINT.BBS
    std::string line;
    bool file_left;
  };
  const std::vector<Case> cases = {
      {"a directory", true, [](FileCall) { return 0; }, "QUORVINT.BBS is not a regular file",
       false},
      {"open refused", false, [](FileCall call) { return call == FileCall::open ? EACCES : 0; },
       "Unable to open QUORVINT.BBS: Permission denied", true},
      {"read fails", false, [](FileCall call) { return call == FileCall::read_at ? EIO : 0; },
       "Unable to read QUORVINT.BBS: Input/output error", true},
      {"lock fails", false, [](FileCall call) { return call == FileCall::lock ? ENOLCK : 0; },
       "Unable to lock QUORVINT.BBS: No locks available", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps ops;
    if (c.directory) {
      ops.directories.insert("QUORVINT.BBS");
    } else {
      ops.files["QUORVINT.BBS"] = lottery_state_file(9);
    }
    ops.fault = [&](FileCall call, const std::string& path) {
      return path == "QUORVINT.BBS" ? c.fault(call) : 0;
    };
    StateFile state_file(ops);
    const Opened opened = open_and_read(state_file, true);
    ASSERT_TRUE(opened.failure);
    EXPECT_EQ(opened.failure->text(), c.line);
    EXPECT_EQ(opened.screen, "");
    if (c.file_left) {
      EXPECT_EQ(ops.files["QUORVINT.BBS"], lottery_state_file(9));
    }
  }
}

TEST(StateFileTest, CreationFailuresStopTheRun) {
  struct Case {
    const char* what;
    FileCall failing;
    int error;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"creation refused", FileCall::open, EACCES,
       "Unable to create QUORVINT.BBS: Permission denied"},
      {"disk full", FileCall::write_at, ENOSPC,
       "Unable to create QUORVINT.BBS: No space left on device"},
      {"sync fails", FileCall::sync, EIO, "Unable to create QUORVINT.BBS: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps ops;
    int opens = 0;
    ops.fault = [&](FileCall call, const std::string&) {
      // The first open finds the file missing; the one that creates it is the second.
      if (call == FileCall::open && ++opens == 1) return 0;
      return call == c.failing ? c.error : 0;
    };
    StateFile state_file(ops);
    const Opened opened = open_and_read(state_file, true);
    ASSERT_TRUE(opened.failure);
    EXPECT_EQ(opened.screen, kStateFileNotice);
    EXPECT_EQ(opened.failure->text(), c.line);
  }
}

TEST(StateFileTest, ReadTakesAsMuchAsTheFileHoldsAndNoMore) {
  struct Case {
    const char* what;
    std::string file;
    std::size_t max_transfer;
    std::string image;
  };
  const std::string long_file = patterned(1100);
  const std::vector<Case> cases = {
      {"exact", patterned(1024), 0, patterned(1024)},
      {"short", patterned(3), 0, patterned(3) + std::string(1021, '\0')},
      {"long", long_file, 0, long_file.substr(0, 1024)},
      {"short reads", long_file, 7, long_file.substr(0, 1024)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps ops;
    ops.files["QUORVINT.BBS"] = c.file;
    ops.max_transfer = c.max_transfer;
    StateFile state_file(ops);
    const Opened opened = open_and_read(state_file, true);
    EXPECT_EQ(opened.failure, std::nullopt);
    EXPECT_EQ(opened.screen, "");
    EXPECT_EQ(opened.image, c.image);
    EXPECT_EQ(ops.files["QUORVINT.BBS"], c.file);
  }
}

// An empty state file is a creation that was broken off, or one another run made a moment
// before this run took the lock: it becomes the new file it was meant to be.
TEST(StateFileTest, AnEmptyFileBecomesANewOne) {
  MemoryFileOps ops;
  ops.files["QUORVINT.BBS"] = "";
  StateFile state_file(ops);
  const Opened opened = open_and_read(state_file, true);
  EXPECT_EQ(opened.failure, std::nullopt);
  EXPECT_EQ(opened.screen, "");
  EXPECT_EQ(opened.image, kNewStateFile);
  EXPECT_EQ(ops.files["QUORVINT.BBS"], kNewStateFile);
}

TEST(StateFileTest, SaveWritesTheWholeImageOverTheStartKeepsTheRestAndSyncs) {
  const std::string image = patterned(1024);
  const std::string tail(76, '\x5A');
  for (const auto& [before, after] : std::vector<std::pair<std::string, std::string>>{
           {"\x01\x02\x03", image}, {std::string(1024, '\0') + tail, image + tail}}) {
    MemoryFileOps ops;
    ops.files["QUORVINT.BBS"] = before;
    ops.max_transfer = 100;  // short writes are completed
    StateFile state_file(ops);
    ASSERT_EQ(open_and_read(state_file, true).failure, std::nullopt);
    LotteryState state;
    std::copy(image.begin(), image.end(), state.image.begin());
    EXPECT_EQ(state_file.save(state.image), std::nullopt);
    EXPECT_EQ(ops.files["QUORVINT.BBS"], after);
    EXPECT_EQ(ops.count(FileCall::sync), 1);
  }
  MemoryFileOps ops;
  ops.files["QUORVINT.BBS"] = lottery_state_file(22);
  StateFile state_file(ops);
  ASSERT_EQ(open_and_read(state_file, true).failure, std::nullopt);
  ops.fault = [](FileCall call, const std::string&) {
    return call == FileCall::write_at ? ENOSPC : 0;
  };
  const auto failure = state_file.save(new_lottery_state().image);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error, ENOSPC);
}

}  // namespace
}  // namespace qv
