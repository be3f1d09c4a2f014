// Runs that must leave a board exactly as it was, run for real on a board that uses every
// feature: a dry run, which shows what the real run then does and writes nothing; a run whose
// standard output cannot be written; and the help, the version and unknown options of both
// programs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

constexpr std::size_t kRecord = 158;
// The board last drew on the 22nd, so a run on the 23rd draws.
constexpr const char* kRunTime = "2026-12-23 10:00:00";
const std::string kHeading = " \xFE Generating Top Users bulletins\n";

// The log, a draw, both bulletins and the auto-adjust with a message bonus; the lottery level
// 99 is off the ladder.
const std::string kConfig = ConfigText{
    .mode = "AUTOLOG ON",
    .lottery = "LOTTERY 2 99",
    .top = "TOP TOPG.BBS TOPA.BBS",
    .default_level = "10",
    .levels = "10 20 30",
    .ratios = "0.5 1 99",
    .rules = {"3 10"}}.text();
const std::vector<std::string> kEdit = {"IF", "A1=1", "C1=1"};

// Records the auto-adjust moves, records the edit flags, records both do, a stored 65535
// (level -1), yesterday's lottery winner, a name in code page 437, and two records off the
// ladder that the run leaves as they are, one of which the edit matches.
std::string board_users() {
  return make_users_file({
      {.name = "Sysop", .level = 65535, .flags = {0x01, 0, 0, 0}},
      {.name = "Ann Archer", .level = 10, .uploads = 9, .downloads = 3},
      {.name = "Bob Baker", .level = 30, .uploads = 1, .downloads = 9, .flags = {0x81, 0, 0, 0}},
      {.name = "Cy Cole", .level = 20, .uploads = 4, .downloads = 4, .flags = {0x01, 0, 0x01, 0}},
      {.name = "Dee Dunn", .level = 20, .uploads = 4, .downloads = 4},
      {.name = "Eve Early", .level = 99, .uploads = 2, .downloads = 2, .msgs = 40, .calls = 4},
      {.name = "J\x81rgen \x99hman",
       .level = 10,
       .uploads = 0,
       .downloads = 6,
       .flags = {0x03, 0, 0, 0}},
      {.name = "Fay Ford", .level = 30, .uploads = 8, .downloads = 1, .msgs = 1, .calls = 1},
      {.name = "Gus Gray", .level = 50, .uploads = 1, .downloads = 1},
      {.name = "Hal Hunt", .level = 50, .flags = {0x01, 0, 0x01, 0}},
  });
}

Board full_board(bool with_state_file) {
  Board board = busy_board(kConfig, board_users());
  if (!with_state_file) board.erase("QUORVINT.BBS");
  return board;
}

std::string hex_flags(const std::string& record) {
  std::string text;
  for (std::size_t set = 0; set < 4; ++set) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%s%02X", set == 0 ? "" : " ",
                  static_cast<unsigned char>(record[120 + set]));
    text += byte;
  }
  return text;
}

// The dry run's line for each record that differs between the two users files.
std::string change_lines(const std::string& before, const std::string& after) {
  std::string lines;
  for (std::size_t i = 0; i * kRecord < before.size(); ++i) {
    const std::string old_record = before.substr(i * kRecord, kRecord);
    const std::string new_record = after.substr(i * kRecord, kRecord);
    if (old_record == new_record) continue;
    const std::string name = new_record.substr(1, static_cast<unsigned char>(new_record[0]));
    std::vector<std::string> parts;
    if (record_level(before, i) != record_level(after, i)) {
      parts.push_back("level " +
                      std::to_string(static_cast<std::int16_t>(record_level(before, i))) + " -> " +
                      std::to_string(static_cast<std::int16_t>(record_level(after, i))));
    }
    if (hex_flags(old_record) != hex_flags(new_record)) {
      parts.push_back("flags " + hex_flags(old_record) + " -> " + hex_flags(new_record));
    }
    lines += "    record " + std::to_string(i + 1) + " (" + name + "): " + parts.front() +
             (parts.size() > 1 ? ", " + parts.back() : "") + "\n";
  }
  return lines;
}

// The dry run's table of moves between levels for the records that differ: a line for each
// move, most records first, ties by the level moved from and then to.
std::string move_lines(const std::string& before, const std::string& after) {
  std::map<std::pair<std::int16_t, std::int16_t>, int> counts;
  for (std::size_t i = 0; i * kRecord < before.size(); ++i) {
    const auto from = static_cast<std::int16_t>(record_level(before, i));
    const auto to = static_cast<std::int16_t>(record_level(after, i));
    if (from != to) ++counts[{from, to}];
  }
  std::vector<std::pair<std::pair<std::int16_t, std::int16_t>, int>> moves(counts.begin(),
                                                                           counts.end());
  std::stable_sort(moves.begin(), moves.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string lines;
  for (const auto& [levels, count] : moves) {
    lines += "    level " + std::to_string(levels.first) + " -> " + std::to_string(levels.second) +
             ": " + std::to_string(count) + (count == 1 ? " record\n" : " records\n");
  }
  return lines;
}

TEST(DryRunEndToEndTest, WritesNothingAndListsWhatTheRealRunThenChanges) {
  for (const bool with_state_file : {true, false}) {
    SCOPED_TRACE(with_state_file ? "with QUORVINT.BBS" : "without QUORVINT.BBS");
    TempDir dir;
    write_board(dir, full_board(with_state_file));
    const auto untouched = snapshot(dir);
    std::vector<std::string> dry_arguments = {"--dry-run"};
    dry_arguments.insert(dry_arguments.end(), kEdit.begin(), kEdit.end());
    const RunResult dry =
        run_program(quorvint_binary(), dir.path(), dry_arguments, at_time(kRunTime));
    EXPECT_EQ(dry.status, 0) << dry.output;
    EXPECT_EQ(snapshot(dir), untouched);

    const std::string users_before = dir.read("USERS.BBS").value();
    const RunResult real = run_program(quorvint_binary(), dir.path(), kEdit, at_time(kRunTime));
    ASSERT_EQ(real.status, 0) << real.output;
    ASSERT_NE(real.output.find(kDrawingHeading), std::string::npos) << real.output;
    ASSERT_EQ(real.output.starts_with(kBanner + kStateFileNotice), !with_state_file);
    const std::size_t heading = real.output.find(kHeading);
    ASSERT_NE(heading, std::string::npos) << real.output;
    const std::string users_after = dir.read("USERS.BBS").value();
    const std::string lines = change_lines(users_before, users_after);
    ASSERT_NE(lines, "");
    const std::string moves = move_lines(users_before, users_after);
    ASSERT_NE(moves, "");
    EXPECT_EQ(dry.output, real.output.substr(0, heading + kHeading.size()) + lines + moves +
                              " \xFE Dry run: nothing was written\n\n");
    // The screen says "creating...", as the run's does; standard error says, first, what the
    // dry run did not do.
    const std::string not_created =
        "quorvint: QUORVINT.BBS is missing: a run would create it, and this dry run did not\n";
    EXPECT_EQ(dry.error_output.find(not_created), with_state_file ? std::string::npos : 0)
        << dry.error_output;
  }
}

// The screen is flushed before the commit, so a run that cannot show what it did does nothing.
TEST(UnwritableOutputTest, NeitherProgramSucceedsWithoutItsStandardOutput) {
  TempDir dir;
  write_board(dir, full_board(true));
  const auto untouched = snapshot(dir);
  RunOptions to_full_disk = at_time(kRunTime);
  to_full_disk.stdout_path = "/dev/full";

  const RunResult run = run_program(quorvint_binary(), dir.path(), kEdit, to_full_disk);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.error_output.ends_with(
      "quorvint: cannot write to standard output: No space left on device\n"
      "quorvint: the run stopped before it made any of its changes: the board is as it was\n"))
      << run.error_output;
  EXPECT_EQ(snapshot(dir), untouched);

  const RunResult listing = run_program(mirelund_binary(), dir.path(), {"USERS.BBS"}, to_full_disk);
  EXPECT_EQ(listing.status, 1);
  EXPECT_NE(listing.error_output.find("mirelund: cannot write to standard output: No space left on "
                                      "device\n"),
            std::string::npos)
      << listing.error_output;
  EXPECT_EQ(snapshot(dir), untouched);
}

// A caller that closes standard output or error (">&-") must not make the first file a program
// opens take its number: the screen would be written into QUORVINT.BBS, or the diagnostics
// into the journal. Writing to it fails instead, as it would on the closed descriptor.
TEST(UnwritableOutputTest, ClosedStandardDescriptorsReceiveNoFile) {
  struct Case {
    const char* what;
    std::string binary;
    std::vector<std::string> arguments;
    std::vector<int> closed;
    bool log_in_the_way;  // a directory named quorvint.log makes the run stop with a message
  };
  const Case cases[] = {
      {"quorvint >&-", quorvint_binary(), kEdit, {STDOUT_FILENO}, false},
      {"quorvint 2>&-, stopping", quorvint_binary(), kEdit, {STDERR_FILENO}, true},
      {"quorvint >&- 2>&-", quorvint_binary(), kEdit, {STDOUT_FILENO, STDERR_FILENO}, false},
      {"mirelund >&-", mirelund_binary(), {"USERS.BBS"}, {STDOUT_FILENO}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_board(dir, full_board(true));
    if (c.log_in_the_way) {
      std::filesystem::remove(dir.file_path("quorvint.log"));
      ASSERT_EQ(mkdir(dir.file_path("quorvint.log").c_str(), 0755), 0);
    }
    const auto untouched = snapshot(dir);
    const RunOptions options = at_time(kRunTime);
    const RunResult run =
        run_child(child_process(c.binary, c.arguments, options), dir.path(), options, [&] {
          for (const int fd : c.closed)
            close(fd);
          return true;
        });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(snapshot(dir), untouched);
  }
}

// Both programs answer --help and --version before they open anything: in a board's directory
// whose configuration names bulletins that exist, with its QUORVINT.BBS and without it, nothing
// is created or changed, and no banner is shown. Unknown options are a wrong command line.
TEST(OptionsEndToEndTest, HelpAndVersionTouchNothingAndUnknownOptionsAreTheUsageText) {
  struct Program {
    std::string binary;
    std::string name;
    std::string banner_start;
    std::vector<std::string> help_mentions;
    std::vector<std::string> wrong_command_line;  // another that gives the usage text
  };
  const Program programs[] = {
      {quorvint_binary(),
       "quorvint",
       "Quorvint 2.31 \xFE",
       {"--dry-run", "Exit status", "QUORVINT_SCREEN"},
       {"IF"}},
      {mirelund_binary(),
       "mirelund",
       "Mirelund ver. 2.31 \xFE",
       {"Exit status", "QUORVINT_SCREEN"},
       {}},
  };
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    for (const std::string option : {"--help", "--version"}) {
      for (const bool with_state_file : {false, true}) {
        SCOPED_TRACE(option + (with_state_file ? " with QUORVINT.BBS" : " without QUORVINT.BBS"));
        TempDir dir;
        write_board(dir, full_board(with_state_file));
        const auto untouched = snapshot(dir);
        const RunResult run = run_program(program.binary, dir.path(), {option});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.error_output, "");
        EXPECT_EQ(snapshot(dir), untouched);
        EXPECT_EQ(run.output.find(program.banner_start), std::string::npos) << run.output;
        if (option == "--version") {
          EXPECT_EQ(run.output, program.name + " 2.31\n");
          continue;
        }
        EXPECT_TRUE(run.output.starts_with("Usage: " + program.name)) << run.output;
        for (const std::string& mention : program.help_mentions)
          EXPECT_NE(run.output.find(mention), std::string::npos) << mention;
      }
    }

    TempDir dir;
    write_board(dir, full_board(true));
    const RunResult usage = run_program(program.binary, dir.path(), program.wrong_command_line);
    const RunResult unknown = run_program(program.binary, dir.path(), {"--frobnicate"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.output, usage.output);
    EXPECT_EQ(dir.read("TOPG.BBS"), full_board(true).at("TOPG.BBS"));
  }
}

}  // namespace
}  // namespace qv::testing
