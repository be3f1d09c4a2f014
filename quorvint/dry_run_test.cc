#include "quorvint/dry_run.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::FileCall;
using testing::MemoryFileOps;
using Flags = std::array<std::uint8_t, 4>;

// One record the run would change, as the list takes it and as it shows it.
struct Entry {
  // Counted from 0, as the list stores it; line() adds 1.
  std::uint64_t position;
  std::string name;
  std::uint16_t level_before;
  std::uint16_t level_after;
  Flags flags_before{};
  Flags flags_after{};

  // The level and the flags each only where they change.
  std::string line() const {
    // An empty text stands for "no change", and the flags part looks at the level text to decide
    // whether it needs a comma before it.
    char level[64] = "";
    char flags[64] = "";
    if (level_before != level_after) {
      std::snprintf(level, sizeof level, "level %d -> %d", static_cast<std::int16_t>(level_before),
                    static_cast<std::int16_t>(level_after));
    }
    if (flags_before != flags_after) {
      std::snprintf(flags, sizeof flags, "%sflags %02X %02X %02X %02X -> %02X %02X %02X %02X",
                    level[0] != '\0' ? ", " : "", flags_before[0], flags_before[1], flags_before[2],
                    flags_before[3], flags_after[0], flags_after[1], flags_after[2],
                    flags_after[3]);
    }
    return "    record " + std::to_string(position + 1) + " (" + name + "): " + level + flags +
           "\n";
  }
};

// One newline is in the text that print() passes and the other is added by put_line().
const std::string kClosingLine = " \xFE Dry run: nothing was written\n\n";

// A dry run's list over a file system in memory, whose calls on the list's file can fail.
class DryRunListTest : public ::testing::Test {
 protected:
  std::optional<Failure> begin() { return list.begin(ConfigFiles{}, 0); }
  std::optional<Failure> add(const Entry& entry) {
    const UserRecord after = testing::record_of(
        {.name = entry.name, .level = entry.level_after, .flags = entry.flags_after});
    const LevelAndFlags before{entry.level_before, entry.flags_before};
    return list.add(change_between(static_cast<std::int64_t>(entry.position), before, after),
                    after);
  }
  // What print() shows, or its failure.
  std::optional<Failure> print() {
    std::optional<Failure> failure = list.print(screen);
    screen.flush();
    return failure;
  }
  // Every call of this kind on the list's file, which has no name, fails with `error`.
  void fail(FileCall failing, int error) {
    ops.fault = [=](FileCall call, const std::string& path) {
      return call == failing && path.empty() ? error : 0;
    };
  }

  // Must be declared before `list`, which holds a reference to it and closes its file through it
  // when destroyed; members are destroyed in reverse order.
  MemoryFileOps ops;
  DryRunList list{ops};
  StringSink shown;
  Screen screen{shown, /*line_buffered=*/false};
};

TEST_F(DryRunListTest, EachEntryComesBackAsItsLineInTheOrderGiven) {
  const Entry entries[] = {
      {11, "Ann Smith", 10, 30, {0x01, 0, 0, 0}, {0x01, 0x04, 0, 0}},
      {0, std::string(35, 'N'), 65535, 10},  // a name of 35 bytes; the stored 65535 is -1
      {5'000'000'000, "", 20, 20, {0, 0, 0, 0xFF}, {0x80, 0, 0, 0x7F}},
  };
  ASSERT_EQ(begin(), std::nullopt);
  std::string expected;
  for (const Entry& entry : entries) {
    ASSERT_EQ(add(entry), std::nullopt);
    expected += entry.line();
  }
  ASSERT_EQ(print(), std::nullopt);
  // Then the moves between levels, the flags alone moving no one.
  EXPECT_EQ(shown.text, expected +
                            "    level -1 -> 10: 1 record\n"
                            "    level 10 -> 30: 1 record\n" +
                            kClosingLine);
}

TEST_F(DryRunListTest, AnEmptyListShowsTheClosingLineAlone) {
  // With nothing added `stored_` stays 0, so the read loop is not entered.
  ASSERT_EQ(begin(), std::nullopt);
  ASSERT_EQ(print(), std::nullopt);
  EXPECT_EQ(shown.text, kClosingLine);
}

// More entries than one flush of the list and one read of it hold, through short reads and
// writes: every entry comes back once, in order.
TEST_F(DryRunListTest, ALongListMakesTheRoundTripWhole) {
  ops.max_transfer = 5000;
  ASSERT_EQ(begin(), std::nullopt);
  std::string expected;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    const auto byte = static_cast<std::uint8_t>(i);
    const Entry entry{i * 3,
                      "Caller " + std::to_string(i),
                      static_cast<std::uint16_t>(i % 90),
                      static_cast<std::uint16_t>(i % 70),
                      Flags{byte, 0, 0, 0},
                      Flags{0, byte, 0, 0}};
    ASSERT_EQ(add(entry), std::nullopt) << i;
    expected += entry.line();
  }
  ASSERT_EQ(print(), std::nullopt);
  EXPECT_TRUE(shown.text == expected + level_move_lines(list.level_moves(), "    ") + kClosingLine);
  EXPECT_GT(ops.count(FileCall::read_at), 1);
}

TEST_F(DryRunListTest, ADirectoryTheRunCouldNotWriteStopsItAsTheRunWouldStop) {
  // The directory check comes first in begin(), so the list's own file is not opened here.
  ops.read_only.insert(".");
  const std::optional<Failure> failure = begin();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "Unable to write QUORVINT.JNL: Permission denied");
}

TEST_F(DryRunListTest, AListFileThatCannotBeMadeIsReported) {
  ops.fault = [](FileCall call, const std::string&) {
    return call == FileCall::open_anonymous ? EMFILE : 0;
  };
  const std::optional<Failure> failure = begin();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "Unable to keep the list of changes: Too many open files");
}

TEST_F(DryRunListTest, AFailingWriteIsReportedAndNothingIsShown) {
  ASSERT_EQ(begin(), std::nullopt);
  fail(FileCall::write_at, ENOSPC);
  ASSERT_EQ(add({0, "Ann", 10, 20}), std::nullopt);  // still in memory
  // print() flushes before it reads, so the waiting entry meets the failing write here and no line
  // is produced.
  const std::optional<Failure> failure = print();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "Unable to keep the list of changes: No space left on device");
  EXPECT_EQ(shown.text, "");
}

TEST_F(DryRunListTest, AFailingWriteOfALongListIsReportedByTheEntryThatMetIt) {
  ASSERT_EQ(begin(), std::nullopt);
  fail(FileCall::write_at, ENOSPC);
  std::optional<Failure> failure;
  // One entry alone stays in memory, so the error appears only when the buffer fills, at i = 1170;
  // 5000 is just a bound that ends the loop if no failure comes.
  for (std::uint64_t i = 0; i < 5000 && !failure; ++i)
    failure = add({i, "Caller", 10, 20});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "Unable to keep the list of changes: No space left on device");
}

TEST_F(DryRunListTest, AFailingReadIsReportedAndNothingIsShown) {
  ASSERT_EQ(begin(), std::nullopt);
  ASSERT_EQ(add({0, "Ann", 10, 20}), std::nullopt);
  // Writes still work, so the flush inside print() succeeds and the first read is what fails,
  // before any entry is decoded.
  fail(FileCall::read_at, EIO);
  const std::optional<Failure> failure = print();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "Unable to read the list of changes: Input/output error");
  EXPECT_EQ(shown.text, "");
}

}  // namespace
}  // namespace qv
