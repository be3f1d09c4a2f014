#pragma once

// A small board in memory for the tests of the commit and of the recovery: a run with a mass
// edit changes the level or the flags of most of its records, draws the lottery and replaces the
// log and both bulletins (the run itself is memory_run.h's). Beside it, the check of what a
// commit made of the users file against what the run had decided for each of its records.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/memory_run.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {

inline constexpr std::int64_t kCommitRunTime = kMemoryRunTime;  // a day that draws
inline constexpr std::size_t kBoardRecord = 158;
inline const std::string kBoardUsersPath = "USERS.BBS";
inline const std::vector<std::string> kBoardMassEdit = {"IF", "A1=1", "C3=1"};
// A run's files besides the users file, which every finished commit puts in place.
inline const std::vector<std::string> kBoardOtherFiles = {"QUORVINT.BBS", "quorvint.log",
                                                          "TOPG.BBS", "TOPA.BBS"};

inline const std::string kBoardConfig = ConfigText{
    .mode = "AUTOLOG ON",
    .lottery = "LOTTERY 2 99",
    .top = "TOP TOPG.BBS TOPA.BBS",
    .default_level = "5",
    .levels = "10 20 30",
    .ratios = "1 2 99",
    .rules = {"2.5 -10"}}.text();

// Twelve users, each with a name of their own, on and off the ladder, with ratios that move most
// of them; every third has flag A1, which the mass edit turns into C3 as well.
inline std::string board_users() {
  const char* names[] = {"Ann Archer", "Bob Baker", "Cy Cole",  "Dee Dunn",
                         "Eve Early",  "Fay Ford",  "Gus Gray", "Hal Hunt",
                         "Ida Irwin",  "Jo Jones",  "Kit Kane", "Lou Lane"};
  const std::uint16_t levels[] = {10, 20, 30, 40};
  std::vector<UserSpec> users;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    UserSpec user{.name = names[i],
                  .level = levels[i % 4],
                  .uploads = static_cast<std::int16_t>(1 + i % 5),
                  .downloads = static_cast<std::int16_t>(1 + i % 3)};
    user.msgs = static_cast<std::int16_t>(i % 4);
    user.calls = 1;
    if (i % 3 == 2) user.flags = {0x01, 0, 0, 0};
    users.push_back(user);
  }
  return make_users_file(users);
}

// The board as yesterday's run left it, all of it durable, with `users` as its users file.
inline MemoryFileOps commit_board(const std::string& users = board_users()) {
  MemoryFileOps files;
  files.files["QUORVINT.CFG"] = kBoardConfig;
  files.files[kBoardUsersPath] = users;
  files.files["QUORVINT.BBS"] = lottery_state_file(22);
  files.files["quorvint.log"] = "yesterday's log\r\n";
  files.files["TOPG.BBS"] = "yesterday's graphics bulletin\r\n";
  files.files["TOPA.BBS"] = "yesterday's ASCII bulletin\r\n";
  files.make_everything_durable();
  return files;
}

// ---- Meddling with a users file in place, as a board's or a sysop's tools do --------------

inline void set_record_level(std::string& users, std::size_t record, std::uint16_t level) {
  users[record * kBoardRecord + 132] = static_cast<char>(level & 0xFF);
  users[record * kBoardRecord + 133] = static_cast<char>(level >> 8);
}

inline void set_record_flag_set(std::string& users, std::size_t record, std::size_t set,
                                std::uint8_t flags) {
  users[record * kBoardRecord + 120 + set] = static_cast<char>(flags);
}

// The same records, last first: a sort written back over the file.
inline std::string records_in_reverse(const std::string& users) {
  std::string reversed;
  for (std::size_t at = users.size(); at >= kBoardRecord; at -= kBoardRecord)
    reversed += users.substr(at - kBoardRecord, kBoardRecord);
  return reversed;
}

// The file without `record`: a pack that moved every later record up by one.
inline std::string without_record(const std::string& users, std::size_t record) {
  return users.substr(0, record * kBoardRecord) + users.substr((record + 1) * kBoardRecord);
}

// ---- What a commit may make of a users file ------------------------------------------------

// One change the run decided: the record's number, whose record it was (its name field, the
// length byte and 35 bytes) and the six bytes a change may write (flag sets A to D, then the
// level, low byte first), before and after.
struct DecidedChange {
  std::size_t record = 0;
  std::string user;
  std::string before;
  std::string after;
};

inline std::string user_of(const std::string& users, std::size_t record) {
  return users.substr(record * kBoardRecord, 36);
}

inline std::string level_and_flag_bytes(const std::string& users, std::size_t record) {
  return users.substr(record * kBoardRecord + 120, 4) +
         users.substr(record * kBoardRecord + 132, 2);
}

// The offset within a record of each of the six bytes, in the order above.
inline std::size_t changed_byte_offset(std::size_t byte) {
  return byte < 4 ? 120 + byte : 132 + (byte - 4);
}

// What a run decided, from the users file it read and the one its complete commit left.
inline std::vector<DecidedChange> decided_changes(const std::string& before,
                                                  const std::string& after) {
  std::vector<DecidedChange> changes;
  for (std::size_t i = 0; (i + 1) * kBoardRecord <= before.size(); ++i) {
    if (level_and_flag_bytes(before, i) == level_and_flag_bytes(after, i)) continue;
    changes.push_back(
        {i, user_of(before, i), level_and_flag_bytes(before, i), level_and_flag_bytes(after, i)});
  }
  return changes;
}

// The board after a faultless run of the mass edit, made once.
inline const MemoryFileOps& completed_board_run() {
  static const MemoryFileOps files = [] {
    MemoryFileOps ran = commit_board();
    EXPECT_EQ(run_in_memory(ran, kBoardMassEdit).status, 0);
    return ran;
  }();
  return files;
}

// The board after a run that committed, then failed at its first write to the users file: its
// journal waits for the next run to finish it.
inline MemoryFileOps committed_but_not_carried_out() {
  MemoryFileOps files = commit_board();
  files.fault = [](FileCall call, const std::string& path) {
    return call == FileCall::write_at && path == kBoardUsersPath ? EIO : 0;
  };
  EXPECT_EQ(run_in_memory(files, kBoardMassEdit).status, 2);
  files.fault = nullptr;
  return files;
}

// What that run decided.
inline const std::vector<DecidedChange>& decided_on_the_board() {
  static const std::vector<DecidedChange> changes =
      decided_changes(board_users(), completed_board_run().files.at(kBoardUsersPath));
  return changes;
}

// Whether standard error's summary gives the counts: "quorvint: 11 records changed in the users
// file, ... 1 record left as the board or the sysop changed them". A run's summary also says
// what the screen counts, between the two.
inline bool summary_says(const std::string& diagnostics, std::size_t changed, std::size_t left) {
  const auto count = [](std::size_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
  };
  const std::size_t line =
      diagnostics.find("quorvint: " + count(changed) + " changed in the users file, ");
  if (line == std::string::npos) return false;
  const std::size_t end = diagnostics.find('\n', line);
  return diagnostics.substr(line, end - line)
      .ends_with(count(left) + " left as the board or the sysop changed " +
                 (left == 1 ? "it" : "them"));
}

struct RecordsMade {
  std::size_t changed = 0;  // hold what the run decided for their user
  std::size_t left = 0;     // do not, and are named
};

// Whether the commit kept to its records: `now` is the users file as the commit met it, `made`
// as the commit left it. The file keeps its length; no byte changes but a level or flag byte,
// and each of those only to the value the run decided for the user whose record it is now;
// every change not made is named on standard error, and the summary there gives the two counts.
inline ::testing::AssertionResult commit_kept_to_its_records(
    const std::string& now, const std::string& made, const std::vector<DecidedChange>& changes,
    const std::string& diagnostics, RecordsMade* counts) {
  *counts = RecordsMade{};
  if (made.size() != now.size()) {
    return ::testing::AssertionFailure()
           << "the users file went from " << now.size() << " to " << made.size() << " bytes";
  }
  const auto change_at = [&](std::size_t record) -> const DecidedChange* {
    for (const DecidedChange& change : changes) {
      if (change.record == record) return &change;
    }
    return nullptr;
  };
  for (std::size_t at = 0; at < now.size(); ++at) {
    if (made[at] == now[at]) continue;
    const std::size_t record = at / kBoardRecord;
    const std::size_t offset = at % kBoardRecord;
    const DecidedChange* change = change_at(record);
    bool decided = false;
    for (std::size_t byte = 0; byte < 6 && change != nullptr; ++byte) {
      decided = decided ||
                (changed_byte_offset(byte) == offset && (record + 1) * kBoardRecord <= now.size() &&
                 user_of(now, record) == change->user && made[at] == change->after[byte]);
    }
    if (!decided) {
      return ::testing::AssertionFailure() << "byte " << offset << " of record " << record + 1
                                           << " got a value the run did not decide for its user";
    }
  }
  for (const DecidedChange& change : changes) {
    const bool holds_after = (change.record + 1) * kBoardRecord <= made.size() &&
                             user_of(made, change.record) == change.user &&
                             level_and_flag_bytes(made, change.record) == change.after;
    if (holds_after) {
      ++counts->changed;
      continue;
    }
    ++counts->left;
    const std::string named =
        "quorvint: warning: record " + std::to_string(change.record + 1) + " ";
    if (diagnostics.find(named) == std::string::npos) {
      return ::testing::AssertionFailure()
             << "record " << change.record + 1 << " was left and not named:\n"
             << diagnostics;
    }
  }
  const bool summary_said = summary_says(diagnostics, counts->changed, counts->left);
  const bool any_summary =
      diagnostics.find(" left as the board or the sysop changed ") != std::string::npos;
  if (counts->left > 0 ? !summary_said : any_summary) {
    return ::testing::AssertionFailure() << "with " << counts->changed << " changed and "
                                         << counts->left << " left, standard error said:\n"
                                         << diagnostics;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qv::testing
