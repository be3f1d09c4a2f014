#pragma once

// How a run moves its users between levels, in one line for each distinct move: "level 10 ->
// 20: 37 records". A dry run ends with them, the record of the last run closes with them, and
// the report lists them. The table helps where a list of every record does not: a change to
// the ladder lists a line for each of a board's users, and the table says in a few lines
// whether it did what the sysop meant.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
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
  // Counts the entry's level change; an entry that changes the flags alone moves no one.
  void count(const ChangeEntry& entry);

  bool empty() const { return counts_.empty(); }
  // The moves with most records first; moves of as many records by the level they start from,
  // then by the level they end at, lowest first (as signed levels).
  std::vector<LevelMove> in_order() const;

 private:
  std::map<std::pair<std::int16_t, std::int16_t>, std::uint64_t> counts_;
};

// "level 10 -> 20: 37 records", without a line end.
std::string level_move_text(const LevelMove& move);

// One line for each move, in order, each `indent` then the move's text and a line end.
std::string level_move_lines(const LevelMoves& moves, std::string_view indent);

}  // namespace qv
