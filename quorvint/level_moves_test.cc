#include "quorvint/level_moves.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace {

ChangeEntry move(std::uint64_t record, std::uint16_t before, std::uint16_t after,
                 std::uint8_t flags_after = 0) {
  ChangeEntry entry;
  entry.record = record;
  entry.before.level = before;
  entry.after.level = after;
  entry.after.flags = {flags_after, 0, 0, 0};
  return entry;
}

// Most records first; a tie goes by the level moved from, then the level moved to, as signed
// levels (a stored 65535 is -1 and comes first); a change of the flags alone is no move.
TEST(LevelMovesTest, CountsEachDistinctMoveAndListsTheBiggestFirstThenByLevel) {
  const std::vector<ChangeEntry> entries = {
      move(0, 10, 20), move(1, 30, 20), move(2, 10, 20),    move(3, 20, 20, 0x01),
      move(4, 30, 10), move(5, 30, 20), move(6, 65535, 10), move(7, 10, 20),
      move(8, 20, 30), move(9, 30, 10), move(10, 20, 10),
  };
  LevelMoves moves;
  for (const ChangeEntry& entry : entries)
    moves.count(entry);
  EXPECT_EQ(moves.in_order(),
            (std::vector<LevelMove>{
                {10, 20, 3}, {30, 10, 2}, {30, 20, 2}, {-1, 10, 1}, {20, 10, 1}, {20, 30, 1}}));
  EXPECT_EQ(level_move_lines(moves, "    "),
            "    level 10 -> 20: 3 records\n"
            "    level 30 -> 10: 2 records\n"
            "    level 30 -> 20: 2 records\n"
            "    level -1 -> 10: 1 record\n"
            "    level 20 -> 10: 1 record\n"
            "    level 20 -> 30: 1 record\n");
}

// A copy counts on by itself: the last count it keeps at hand is its own.
TEST(LevelMovesTest, ACopyCountsApartFromTheOriginal) {
  LevelMoves moves;
  moves.count(move(0, 10, 20));
  LevelMoves copy = moves;
  copy.count(move(1, 10, 20));
  moves = copy;
  moves.count(move(2, 10, 20));
  copy.count(move(2, 30, 20));
  EXPECT_EQ(moves.in_order(), (std::vector<LevelMove>{{10, 20, 3}}));
  EXPECT_EQ(copy.in_order(), (std::vector<LevelMove>{{10, 20, 2}, {30, 20, 1}}));
}

TEST(LevelMovesTest, FlagsAloneMakeNoTable) {
  LevelMoves moves;
  moves.count(move(0, 10, 10, 0x80));
  EXPECT_TRUE(moves.empty());
  EXPECT_EQ(level_move_lines(moves, "    "), "");
}

}  // namespace
}  // namespace qv
