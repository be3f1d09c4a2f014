#pragma once

// How a run moves its users between levels, in one line for each distinct move: "level 10 ->
// 20: 37 records". A dry run ends with them, the record of the last run closes with them, and
// the report lists them. The table helps where a list of every record does not: a change to
// the ladder lists a line for each of a board's users, and the table says in a few lines
// whether it did what the sysop meant.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvint/journal.h"

namespace qv {

struct LevelMove {
  std::int16_t from = 0;  // as the system reckons levels: a stored 65535 is -1
  std::int16_t to = 0;
  std::uint64_t records = 0;

  bool operator==(const LevelMove&) const = default;
};

class LevelMoves {
 public:
  LevelMoves() = default;
  // A copy keeps the counts, and finds its own last one again.
  LevelMoves(const LevelMoves& other) : counts_(other.counts_) {}
  LevelMoves& operator=(const LevelMoves& other) {
    counts_ = other.counts_;
    last_count_ = nullptr;
    return *this;
  }

  // Counts the entry's level change; an entry that changes the flags alone moves no one.
  void count(const ChangeEntry& entry);

  bool empty() const { return counts_.empty(); }
  // The moves with most records first; moves of as many records by the level they start from,
  // then by the level they end at, lowest first (as signed levels).
  std::vector<LevelMove> in_order() const;

 private:
  // By the two stored levels, from in the high half. A first run counts a move for nearly
  // every record, and most of them are the same few moves: the last one is kept at hand.
  std::unordered_map<std::uint32_t, std::uint64_t> counts_;
  std::uint32_t last_key_ = 0;
  std::uint64_t* last_count_ = nullptr;
};

// "level 10 -> 20: 37 records", without a line end.
std::string level_move_text(const LevelMove& move);

// One line for each move, in order, each `indent` then the move's text and a line end.
std::string level_move_lines(const LevelMoves& moves, std::string_view indent);

}  // namespace qv
