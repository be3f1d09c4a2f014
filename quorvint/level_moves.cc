#include "quorvint/level_moves.h"

#include <algorithm>

#include "common/text_builder.h"

namespace qv {

void LevelMoves::count(const ChangeEntry& entry) {
  if (entry.before.level == entry.after.level) return;
  ++counts_[{static_cast<std::int16_t>(entry.before.level),
             static_cast<std::int16_t>(entry.after.level)}];
}

std::vector<LevelMove> LevelMoves::in_order() const {
  // The map holds them by (from, to) already: a stable sort by count keeps that order for ties.
  std::vector<LevelMove> moves;
  moves.reserve(counts_.size());
  for (const auto& [levels, records] : counts_)
    moves.push_back({levels.first, levels.second, records});
  std::ranges::stable_sort(moves, std::ranges::greater{}, &LevelMove::records);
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
