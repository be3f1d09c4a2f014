#pragma once

// A board directory as the tests that compare every file a run leaves see it: file names with
// their bytes, written into a scratch directory and read back whole; and a board on which a
// run changes every file.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {

// File name -> bytes.
using Board = std::map<std::string, std::string>;

inline void write_board(const TempDir& dir, const Board& board) {
  for (const auto& [name, bytes] : board)
    dir.write(name, bytes);
}

// What a journal's header says it records: "a run", "an undo", or "something else". The kind
// is the byte after the header record's type, its length and the 8 bytes of the journal's mark.
inline std::string journal_kind(const std::string& journal) {
  constexpr std::size_t kKindAt = 1 + 4 + 8;
  if (journal.size() > kKindAt && journal[kKindAt] == 1) return "a run";
  if (journal.size() > kKindAt && journal[kKindAt] == 2) return "an undo";
  return "something else";
}

// Every file of the directory with its bytes; QUORVINT.LST by its kind and size alone, since the
// record of the last run or undo names the files by their inodes, and its directory by its path.
inline Board board_in(const TempDir& dir) {
  Board board;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    board[name] = read_file(entry.path().string()).value_or("<unreadable>");
    if (name == "QUORVINT.LST") {
      board[name] = "<the record of " + journal_kind(board[name]) + ", " +
                    std::to_string(board[name].size()) + " bytes>";
    }
  }
  return board;
}

// The board as an undo leaves it, QUORVINT.LST aside when it is the record of an undo, as an
// undo leaves it; any other QUORVINT.LST stays, so the board is not the one before the run.
inline Board board_after_an_undo(const TempDir& dir) {
  Board board = board_in(dir);
  const auto record = board.find("QUORVINT.LST");
  if (record != board.end() && record->second.starts_with("<the record of an undo, ")) {
    board.erase(record);
  }
  return board;
}

// Every name in the directory with the file's bytes, mode and time of last change, so that a
// file written again with the same bytes counts as changed too.
inline std::map<std::string, std::string> snapshot(const TempDir& dir) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) {
      seen[name] = "<gone>";
      continue;
    }
    seen[name] = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec) + " " +
                 (S_ISREG(st.st_mode) ? dir.read(name).value_or("") : "");
  }
  return seen;
}

// `config` and `users`, a QUORVINT.BBS whose last draw was on the 22nd (so a run on the 23rd
// draws), yesterday's quorvint.log and yesterday's bulletins TOPG.BBS and TOPA.BBS: with a
// configuration that turns the log, the lottery and both bulletins on, a run changes them all.
inline Board busy_board(const std::string& config, const std::string& users) {
  return {{"QUORVINT.CFG", config},
          {"USERS.BBS", users},
          {"QUORVINT.BBS", lottery_state_file(22)},
          {"quorvint.log", "yesterday's log\r\n"},
          {"TOPG.BBS", "yesterday's graphics bulletin\r\n"},
          {"TOPA.BBS", "yesterday's ASCII bulletin\r\n"}};
}

// `count` callers "Caller 0", "Caller 1", ... with levels on and off a ladder of 10 to 50
// (5, 99 and 255 too), random counts and random A1/A2 flags, the same on every call: a users
// file big enough that a run lasts long enough for another program to meet it.
inline std::string many_callers(std::size_t count) {
  std::mt19937 random(2026);
  const std::uint16_t levels[] = {10, 20, 30, 40, 50, 5, 99, 255};
  std::vector<UserSpec> users;
  users.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    users.push_back({.name = "Caller " + std::to_string(i),
                     .level = levels[random() % 8],
                     .uploads = static_cast<std::int16_t>(random() % 50),
                     .downloads = static_cast<std::int16_t>(random() % 50),
                     .msgs = static_cast<std::int16_t>(random() % 200),
                     .calls = static_cast<std::int16_t>(random() % 60),
                     .upload_kb = static_cast<std::int16_t>(random() % 5000),
                     .download_kb = static_cast<std::int16_t>(random() % 5000),
                     .flags = {static_cast<std::uint8_t>(random() % 4), 0, 0, 0}});
  }
  return make_users_file(users);
}

}  // namespace qv::testing
