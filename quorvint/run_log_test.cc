/*
 * Checks the bytes a run's log is made of: a row of the level table by itself, then user lines and
 * the summary as they reach the file. Most tests open a log over an in-memory file system, write
 * lines and the summary through it, finish the file and compare what is stored under its temporary
 * name with a text spelled out by hand. The expected texts are written with bare line feeds and
 * turned into CR LF by `crlf`, as the log stores them. The last test makes writing fail and looks
 * for the error at the finish, since the log's own methods return nothing.
 */
#include "quorvint/run_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "quorvint/level_adjust.h"
#include "tests/support/expected_texts.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::record_of;

using testing::crlf;
using testing::MemoryFileOps;

// Fills the rungs in the order given and counts them in `level_count`, which bounds the loops of
// the summary. Levels are neither sorted nor checked for duplicates, so a test can list the same
// one twice.
Settings ladder_of(std::initializer_list<std::int16_t> levels) {
  Settings settings;
  for (const std::int16_t level : levels)
    settings.ladder[static_cast<std::size_t>(settings.level_count++)].level = level;
  settings.log_enabled = true;
  return settings;
}

Settings ladder_10_20_30() {
  return ladder_of({10, 20, 30});
}

// Where a run writes its new log until the commit puts it in place of quorvint.log.
const OutputTarget kLogTarget{.written = "quorvint.log",
                              .target = "quorvint.log",
                              .temporary = "quorvint.log.qvtmp",
                              .existing = std::nullopt};

// A log that writes into the file that replaces quorvint.log at the commit.
struct OpenLog {
  // The file has to be created before the log is pointed at it. The log keeps only the address of
  // the file's text, so both live in one struct and the log is of use only as long as `file` is.
  explicit OpenLog(MemoryFileOps& ops) {
    EXPECT_EQ(file.create(ops, kLogTarget), std::nullopt);
    log.write_to(file.text());
  }
  OutputFile file;
  RunLog log;
};

// The new log as the run leaves it for the commit.
std::string finished_log(MemoryFileOps& ops, OpenLog& open) {
  // Nothing commits in these tests, so the bytes are read under the temporary name. Finishing
  // comes first: only then is the file complete, and the size it reports must match what was
  // stored. Call this once, after the last line.
  FileIdentity written;
  EXPECT_EQ(open.file.finish(&written), std::nullopt);
  EXPECT_EQ(written.size, ops.files.at(kLogTarget.temporary).size());
  return ops.files.at(kLogTarget.temporary);
}

// The expected bar, one 0xB1 byte per column. A row's length is the share times 50, cut to a whole
// number, plus 1, so a level without users still shows one byte.
std::string bar(std::size_t length) {
  return std::string(length, '\xB1');
}

// Percentage and bar treat fractions differently: the percentage is rounded, the bar is cut. For 5
// of 8 the share is 0.625, which gives 62 percent, and 31.25 cut to 31 plus 1 makes a bar of 32. A
// full share gives 50 + 1 = 51 bytes, below the cap of 55.
TEST(LevelTableRowTest, PercentageAndBar) {
  struct Case {
    std::int16_t level;
    std::int64_t count;
    std::int64_t total;
    std::string row;
  };
  const Case cases[] = {
      {10, 1, 4, "10          25        " + bar(13) + "\n\n"},
      {20, 2, 4, "20          50        " + bar(26) + "\n\n"},
      {30, 0, 4, "30          00        " + bar(1) + "\n\n"},
      {30, 4, 4, "30          100        " + bar(51) + "\n\n"},
      {10, 1, 8, "10          12        " + bar(7) + "\n\n"},   // 12.5 rounds to even
      {10, 3, 8, "10          38        " + bar(19) + "\n\n"},  // 37.5 rounds to even
      {10, 5, 8, "10          62        " + bar(32) + "\n\n"},  // 62.5 rounds to even
      {10, 1, 19, "10          05        " + bar(3) + "\n\n"},  // 5.26
      {10, 2, 3, "10          67        " + bar(34) + "\n\n"},  // 66.67, bar 33.3 + 1
      {10, 0, 0, "10          00        " + bar(1) + "\n\n"},   // no user on the ladder
      {-1, 1, 1, "-1          100        " + bar(51) + "\n\n"},
      {32000, 1, 2, "32000       50        " + bar(26) + "\n\n"},
      {-32768, 1, 2, "-32768       50        " + bar(26) + "\n\n"},  // %-5d never cuts
      {10, 70000, 70000, "10          100        " + bar(51) + "\n\n"},
      {10, 1, 70000, "10          00        " + bar(1) + "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.count) + "/" +
                 std::to_string(c.total));
    EXPECT_EQ(level_table_row(c.level, c.count, c.total), c.row);
  }
}

// Each case gives a record, the reason bits and the ratio setting, and the exact line they must
// produce. Levels are given unsigned but printed as signed 16-bit numbers: 65535 comes out as -1
// and 32768 as -32768. The name fills 25 columns and pushes the rest to the right when it is
// longer.
TEST(RunLogTest, UserLineForms) {
  struct Case {
    const char* what;
    testing::UserSpec user;
    std::uint8_t reasons;
    bool ratio_in_kb;
    std::string line;
  };
  const std::string pad = std::string(20, ' ');  // "Alice" to 25 columns
  const Case cases[] = {
      {"off the ladder",
       {.name = "Alice", .level = 50, .uploads = 1, .downloads = 2},
       kNotQualified,
       false,
       "Alice" + pad + "  50       [security level didn't qualify]\n"},
      {"off the ladder prints nothing else",
       {.name = "Alice", .level = 50, .uploads = 1, .downloads = 2},
       kNotQualified | kMsgCallBonus,
       true,
       "Alice" + pad + "  50       [security level didn't qualify]\n"},
      {"file counts",
       {.name = "Alice", .level = 20, .uploads = 5, .downloads = 10},
       0,
       false,
       "Alice" + pad + "  20       [UL:DL=5:10] [MSG:CALL not used]\n"},
      {"kilobytes",
       {.name = "Alice",
        .level = 20,
        .uploads = 5,
        .downloads = 10,
        .msgs = 30,
        .calls = 10,
        .upload_kb = 300,
        .download_kb = 100},
       kMsgCallBonus,
       true,
       "Alice" + pad + "  20       [UK:DK=300:100] [MSG:CALL=30:10]\n"},
      {"no transfers",
       {.name = "Alice", .level = 20},
       kNoTransfers,
       false,
       "Alice" + pad + "  20       [no uploads/downloads] [MSG:CALL not used]\n"},
      {"no transfers with a bonus",
       {.name = "Alice", .level = 30, .msgs = 30, .calls = 10},
       kNoTransfers | kMsgCallBonus,
       false,
       "Alice" + pad + "  30       [no uploads/downloads] [MSG:CALL=30:10]\n"},
      {"fields are signed",
       {.name = "Alice", .level = 65535, .uploads = -5, .downloads = -32768},
       0,
       false,
       "Alice" + pad + "  -1       [UL:DL=-5:-32768] [MSG:CALL not used]\n"},
      {"a long name pushes the line",
       {.name = std::string(30, 'N'), .level = 10, .uploads = 1, .downloads = 1},
       0,
       false,
       std::string(30, 'N') + "  10       [UL:DL=1:1] [MSG:CALL not used]\n"},
      {"a name of the field's whole 35 bytes",
       {.name = std::string(35, 'N'), .level = 32768, .uploads = 1, .downloads = 1},
       0,
       false,
       std::string(35, 'N') + "  -32768    [UL:DL=1:1] [MSG:CALL not used]\n"},
      {"a zero byte ends the name; the bytes after it are not printed",
       {.name = std::string("Bob\0xyz", 7), .level = 10, .uploads = 1, .downloads = 1},
       0,
       false,
       "Bob" + std::string(22, ' ') + "  10       [UL:DL=1:1] [MSG:CALL not used]\n"},
      {"a line feed in the name is stored as CR LF, and counts as one column",
       {.name = "Al\nce", .level = 10, .uploads = 1, .downloads = 1},
       0,
       false,
       "Al\nce" + pad + "  10       [UL:DL=1:1] [MSG:CALL not used]\n"},
      {"a five-digit level fills its field",
       {.name = "", .level = 32000, .uploads = 1, .downloads = 1},
       0,
       false,
       std::string(25, ' ') + "  32000    [UL:DL=1:1] [MSG:CALL not used]\n"},
      {"the name bytes stand as they are",
       {.name = "J\x8E"
                "rg",
        .level = 10,
        .uploads = 1,
        .downloads = 1},
       0,
       false,
       "J\x8E"
       "rg" +
           std::string(21, ' ') + "  10       [UL:DL=1:1] [MSG:CALL not used]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new file system and log for every case, so that the line under test is the first thing in
    // the file.
    MemoryFileOps ops;
    Settings settings = ladder_10_20_30();
    settings.ratio_in_kb = c.ratio_in_kb;
    OpenLog open(ops);
    RunLog& log = open.log;
    log.log_user_line(settings, record_of(c.user), c.reasons);
    // The summary is written right after the line to fix where the line ends. With all counts zero
    // it starts with two line ends and "0 records", so a stray byte after the line, or a missing
    // line end, breaks the comparison below.
    log.write_log_summary(settings, RunCounters{}, false);
    const std::string file = finished_log(ops, open);
    EXPECT_TRUE(file.starts_with(crlf(c.line) + "\r\n\r\n0 records")) << file;
  }
}

// The part of the summary before the level rows. `counts` holds the change counts with their line
// ends, including the blank line that closes them, as these differ between tests.
std::string summary_head(const std::string& counts) {
  return "\n\n" + counts + "Security    Percentage\n" + std::string(76, '\xC4') + "\n";
}

// Five users, of whom the one at 500 is off the ladder: that user has a line but no row, and the
// shares are taken of the 4 counted on the ladder, not of the 5 records seen. So 2 of 4 at level
// 20 makes 50 percent and a bar of 26.
TEST(RunLogTest, WholeLogWithLevelTable) {
  MemoryFileOps ops;
  Settings settings = ladder_10_20_30();
  OpenLog open(ops);
  RunLog& log = open.log;
  const std::uint16_t final_levels[] = {10, 20, 20, 30, 500};
  for (const std::uint16_t level : final_levels) {
    log.log_user_line(settings, record_of({.name = "U", .level = level, .uploads = 1}), 0);
  }
  // The summary takes its figures from the counters alone and never from the lines logged before
  // it, so the test sets them to fit the five users by hand.
  RunCounters counters;
  counters.level_histogram = {1, 2, 1};
  counters.auto_adjust_changes = 3;
  counters.records_altered = 4;
  counters.records_seen = 5;
  log.write_log_summary(settings, counters, false);

  std::string user_lines;
  for (const std::uint16_t level : final_levels) {
    // The level is padded to 5 columns: 20 needs 3 blanks and 500 needs 2. The 4 blanks before the
    // reasons follow in either case.
    user_lines += "U" + std::string(24, ' ') + "  " + std::to_string(level) +
                  std::string(level < 100 ? 3 : 2, ' ') + "    [UL:DL=1:0] [MSG:CALL not used]\n";
  }
  EXPECT_EQ(finished_log(ops, open),
            crlf(user_lines +
                 summary_head("3 records altered from last run due to auto-adjust.\n"
                              "4 out of 5 records altered in total\n\n") +
                 "10          25        " + bar(13) + "\n\n" + "20          50        " + bar(26) +
                 "\n\n" + "30          25        " + bar(13) + "\n\n"));
  // Finishing the log must also close it; a handle left open would show here.
  EXPECT_EQ(ops.open_handles(), 0);
}

// The mass edit line depends on the flag passed in, not on the count. With no user on the ladder
// the total is 0, and each rung still gets its row with "00" and one byte, without a division by
// zero.
TEST(RunLogTest, MassEditLineAndAnEmptyTable) {
  MemoryFileOps ops;
  Settings settings = ladder_10_20_30();
  OpenLog open(ops);
  RunLog& log = open.log;
  RunCounters counters;
  counters.mass_edit_matches = 7;
  log.write_log_summary(settings, counters, true);
  EXPECT_EQ(finished_log(ops, open),
            crlf(summary_head("0 records altered from last run due to auto-adjust.\n"
                              "7 records altered due to mass user edit.\n"
                              "0 out of 0 records altered in total\n\n") +
                 "10          00        " + bar(1) + "\n\n" + "20          00        " + bar(1) +
                 "\n\n" + "30          00        " + bar(1) + "\n\n"));
}

// Rows go by rung, not by distinct level, so the two rungs of 20 are neither merged nor skipped.
TEST(RunLogTest, ALevelListedTwiceHasARowOfItsOwn) {
  MemoryFileOps ops;
  const Settings settings = ladder_of({10, 20, 20});
  OpenLog open(ops);
  RunLog& log = open.log;
  // One user at 10 and one at 20, which the record pass counts on both rungs of 20.
  RunCounters counters;
  // The total is the sum over the rungs, so the user at 20 counts twice and two users make 3. Each
  // share is a third: 33 percent, and 16.67 cut to 16 plus 1 gives a bar of 17.
  counters.level_histogram = {1, 1, 1};
  log.write_log_summary(settings, counters, false);
  const std::string file = finished_log(ops, open);
  // Total 3: each row holds a third.
  EXPECT_NE(file.find(crlf("10          33        " + bar(17) + "\n\n" + "20          33        " +
                           bar(17) + "\n\n" + "20          33        " + bar(17) + "\n\n")),
            std::string::npos);
}

// Only writing fails here; creating the file still works, as `OpenLog` expects. The calls that log
// go through without a sign of trouble, and the caller learns of the full disk from `finish`,
// which must therefore be checked before a commit.
TEST(RunLogTest, AFullDiskIsReportedWhenTheLogIsFinished) {
  MemoryFileOps ops;
  ops.fault = [](testing::FileCall call, const std::string&) {
    return call == testing::FileCall::write_at ? ENOSPC : 0;
  };
  Settings settings = ladder_10_20_30();
  OpenLog open(ops);
  RunLog& log = open.log;
  log.log_user_line(settings, record_of({.name = "", .level = 10}), kNoTransfers);
  log.write_log_summary(settings, RunCounters{}, false);
  FileIdentity written;
  const auto failure = open.file.finish(&written);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error, ENOSPC);
  // A failed finish closes the file too, so the caller has no handle to release.
  EXPECT_EQ(ops.open_handles(), 0);
  // Giving the file up must leave nothing under the temporary name.
  open.file.abandon();
  EXPECT_EQ(ops.files.count(kLogTarget.temporary), 0u);
}

}  // namespace
}  // namespace qv
