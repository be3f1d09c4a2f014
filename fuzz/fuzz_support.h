#pragma once

// What the fuzz targets share: a check that reports a finding and stops, a small board in
// memory, a whole run of the level manager over it, and the rules every run keeps: status 1
// leaves every file as it was, status 0 leaves no journal and no temporary file behind, no run
// leaves a file open, and the users file changes only in security_level and the flag sets of
// whole records.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/user_record.h"
#include "quorvint/config.h"
#include "quorvint/journal.h"
#include "quorvint/lottery.h"
#include "tests/support/expected_texts.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/memory_run.h"
#include "tests/support/users_file_builder.h"

namespace qv::fuzz {

[[noreturn]] inline void finding(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::qv::fuzz::finding(#condition, __FILE__, __LINE__))

inline constexpr std::int64_t kRunTime = 1798027200;  // 2026-12-23, a day after the last draw
using testing::kFinished;
inline const std::string kDryRunDone = " \xFE Dry run: nothing was written\n\n";

// Six users of the kinds a board holds: on and off the ladder, with and without transfers.
inline const std::string& seed_users() {
  static const std::string users = testing::make_users_file({
      {.name = "Sysop", .level = 255, .uploads = 400, .downloads = 20, .msgs = 900, .calls = 700},
      {.name = "Ann Caller", .level = 10, .uploads = 5, .downloads = 1, .msgs = 30, .calls = 10},
      {.name = "Bob Leech", .level = 20, .uploads = 1, .downloads = 40, .msgs = 2, .calls = 50},
      {.name = "Cy New", .level = 10},
      {.name = "Di Writer", .level = 30, .uploads = 9, .downloads = 9, .msgs = 300, .calls = 20},
      {.name = "Ed Winner",
       .level = 99,
       .uploads = 3,
       .downloads = 2,
       .msgs = 1,
       .calls = 4,
       .flags = {0x01, 0x80, 0, 0xFF}},
  });
  return users;
}

// A board with the given configuration over the seed users, all of it on disk. QUORVINT.BBS is
// there from the start, as yesterday's draw left it (so that a run with a lottery draws), so
// that a run that stops changes nothing at all.
inline testing::MemoryFileOps board(const std::string& config) {
  testing::MemoryFileOps files;
  files.files["QUORVINT.CFG"] = config;
  files.files["USERS.BBS"] = seed_users();
  files.files[kLotteryStateFileName] = testing::lottery_state_file(22);
  files.make_everything_durable();
  return files;
}

// Drive C: of a DOS path is the current directory, so that "C:\USERS.BBS" finds the board.
inline std::optional<std::string> fuzz_environment(std::string_view name) {
  if (name == "QUORVINT_DRIVE_C") return std::string(".");
  return std::nullopt;
}

using RunOutcome = testing::MemoryRun;

inline RunOutcome run_level_manager(testing::MemoryFileOps& files,
                                    std::vector<std::string> arguments) {
  return testing::run_in_memory(files, arguments,
                                {.now = kRunTime, .environment = fuzz_environment, .data = true});
}

// Every regular file by path. Only the current directory and the root can hold files a run
// creates: the in-memory file system has no other directory unless a test makes one.
using FileSet = std::map<std::string, std::string>;

inline void add_files_of(testing::MemoryFileOps& files, const std::string& directory,
                         FileSet& found, int depth) {
  std::vector<std::string> names;
  if (depth > 4 || files.list_directory(directory, &names) != 0) return;
  for (const std::string& name : names) {
    const std::string path = directory == "."   ? name
                             : directory == "/" ? "/" + name
                                                : directory + "/" + name;
    FileInfo info;
    if (files.stat_path(path, &info, /*follow_links=*/false) != 0) continue;
    if (info.is_regular) {
      // A name the listing cannot give back as a path ("//X" lists as "/X") is left out.
      if (auto content = files.files.get(path)) found[path] = *content;
    } else if (info.is_directory) {
      add_files_of(files, path, found, depth + 1);
    }
  }
}

inline FileSet all_files(testing::MemoryFileOps& files) {
  FileSet found;
  add_files_of(files, ".", found, 0);
  add_files_of(files, "/", found, 0);
  return found;
}

// The identity of the regular file at `path`, if there is one.
inline std::optional<std::uint64_t> inode_of(testing::MemoryFileOps& files,
                                             const std::string& path) {
  FileInfo info;
  if (files.stat_path(path, &info, /*follow_links=*/true) != 0 || !info.is_regular) {
    return std::nullopt;
  }
  return info.inode;
}

// The path the configuration's first significant line names, read as the reader reads it.
inline std::string users_path_of(const std::string& config) {
  testing::MemoryFileOps files;
  files.files["QUORVINT.CFG"] = config;
  int error = 0;
  const FileHandle file = files.open("QUORVINT.CFG", OpenMode::read_only, &error);
  ConfigLineReader reader(files, file);
  std::string line;
  if (!reader.next_config_line(line)) line.clear();
  files.close(file);
  return line;
}

inline bool is_level_or_flag_byte(std::size_t offset_in_record) {
  return (offset_in_record >= kFlagsOffset && offset_in_record < kFlagsOffset + 4) ||
         offset_in_record == static_cast<std::size_t>(Field::security_level) ||
         offset_in_record == static_cast<std::size_t>(Field::security_level) + 1;
}

// Whether `after` keeps the length of `before` and differs from it only in the level and flag
// bytes of whole records; a fragment at the end must be untouched.
inline bool only_levels_and_flags_changed(const std::string& before, const std::string& after) {
  if (before.size() != after.size()) return false;
  const std::size_t whole = before.size() / kUserRecordSize * kUserRecordSize;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (i >= whole || !is_level_or_flag_byte(i % kUserRecordSize)) return false;
  }
  return true;
}

// What every run keeps, given the board's files before it and the path of its users file
// (empty when the run never reached one). `outputs` are the files a finished run may create or
// replace besides the users file and QUORVINT.BBS; none of them is named like a temporary
// file, since the reader refuses such names for the log and the bulletins.
inline void check_run(const FileSet& before, testing::MemoryFileOps& files,
                      const RunOutcome& outcome, const std::string& users_path, bool dry_run,
                      const std::vector<std::string>& outputs = {}) {
  FUZZ_CHECK(outcome.status == 0 || outcome.status == 1 || outcome.status == 2);
  FUZZ_CHECK(files.open_handles() == 0);
  const FileSet after = all_files(files);
  if (outcome.status == 1 || dry_run) {
    FUZZ_CHECK(after == before);
  }
  if (outcome.status == 0) {
    // A dry run with --json writes data alone, and no screen.
    FUZZ_CHECK(outcome.screen.ends_with(dry_run ? kDryRunDone : kFinished) ||
               (dry_run && outcome.screen.empty()));
    FUZZ_CHECK(after.count(kJournalFileName) == 0);
    for (const auto& [path, content] : after)
      FUZZ_CHECK(!path.ends_with(kTemporarySuffix));
    // Nothing is removed, and of what was there only the run's own files change.
    for (const auto& [path, content] : before) {
      FUZZ_CHECK(after.count(path) == 1);
      const bool may_change = path == users_path || path == kLotteryStateFileName ||
                              std::find(outputs.begin(), outputs.end(), path) != outputs.end();
      FUZZ_CHECK(may_change || after.at(path) == content);
    }
  } else {
    FUZZ_CHECK(!outcome.screen.ends_with(kFinished));
  }
  if (!users_path.empty() && before.count(users_path) != 0) {
    FUZZ_CHECK(after.count(users_path) == 1);
    FUZZ_CHECK(only_levels_and_flags_changed(before.at(users_path), after.at(users_path)));
  }
}

}  // namespace qv::fuzz
