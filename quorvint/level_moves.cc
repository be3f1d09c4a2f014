/*
 * Tallies level changes by pair of old and new level in a hash table, then sorts the tallies and
 * words them, one line for each move.
 */
#include "quorvint/level_moves.h"

#include <algorithm>

#include "common/text_builder.h"

namespace qv {

void LevelMoves::count(const ChangeEntry& entry) {
  if (entry.before.level == entry.after.level) return;
  // 10 to 20 packs as 0x000A0014.
  const std::uint32_t key =
      static_cast<std::uint32_t>(entry.before.level) << 16 | entry.after.level;
  // Assignment clears the pointer but leaves last_key_, so a matching key alone does not show that
  // the pointer can be used.
  if (last_count_ == nullptr || key != last_key_) {
    last_key_ = key;
    last_count_ = &counts_[key];  // elements stay where they are as the table grows
  }
  ++*last_count_;
}

std::vector<LevelMove> LevelMoves::in_order() const {
  std::vector<LevelMove> moves;
  moves.reserve(counts_.size());
  for (const auto& [key, records] : counts_) {
    moves.push_back(
        {static_cast<std::int16_t>(key >> 16), static_cast<std::int16_t>(key & 0xFFFF), records});
  }
  // No two moves share both levels, so the order is total and the hash table's own order never
  // shows.
  std::ranges::sort(moves, [](const LevelMove& a, const LevelMove& b) {
    if (a.records != b.records) return a.records > b.records;
    if (a.from != b.from) return a.from < b.from;
    return a.to < b.to;
  });
  return moves;
}

std::string level_move_text(const LevelMove& move) {
  std::string text;
  TextBuilder(text).text("level ").number(move.from).text(" -> ").number(move.to).text(": ").text(
      counted(static_cast<std::int64_t>(move.records), "record"));
  return text;
}

std::string level_move_lines(const LevelMoves& moves, std::string_view indent) {
  std::string lines;
  for (const LevelMove& move : moves.in_order()) {
    lines.append(indent);
    lines.append(level_move_text(move));
    lines.push_back('\n');
  }
  return lines;
}

}  // namespace qv
