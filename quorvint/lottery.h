#pragma once

// The daily lottery: the first run of a new day of the month returns yesterday's winners to the
// default level and gives up to ten randomly drawn users the lottery level. QUORVINT.BBS
// remembers the day of the last draw.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/screen.h"
#include "common/user_record.h"
#include "quorvint/config.h"

namespace qv {

inline constexpr const char* kLotteryStateFileName = "QUORVINT.BBS";
inline constexpr std::size_t kLotteryStateSize = 1024;
using LotteryImage = std::array<std::uint8_t, kLotteryStateSize>;
inline constexpr std::uint16_t kLotteryCreationMark = 8717;
inline constexpr int kMaxLotteryWinners = 10;

// The 1024 bytes of QUORVINT.BBS, kept whole: a creation mark at offset 0, the day of the
// last draw at offset 2, and reserved bytes that are written back as they were read.
struct LotteryState {
  LotteryImage image{};

  std::int16_t last_draw_day() const {
    return static_cast<std::int16_t>(load_little_endian(image.data() + 2, 2));
  }
  void set_last_draw_day(std::int16_t day) {
    store_little_endian(image.data() + 2, static_cast<std::uint16_t>(day), 2);
  }
};

struct LotteryDraw {
  bool drawn_this_run = false;
  std::int64_t record_count = 0;
  std::array<std::int64_t, kMaxLotteryWinners> winner_numbers{};
  int winner_count = 0;

  // Which number of the draw `record_number` was, counted from 1, or 0 when it was not drawn.
  int draw_of(std::int64_t record_number) const {
    for (int k = 0; k < winner_count; ++k) {
      if (winner_numbers[static_cast<std::size_t>(k)] == record_number) return k + 1;
    }
    return 0;
  }
  bool is_winner(std::int64_t record_number) const { return draw_of(record_number) != 0; }
};

// A user the draw gave the lottery level, as the screen names each.
struct LotteryWinner {
  std::int64_t record = 0;  // counted from 0, as the draw counts
  std::string name;         // code page 437, as the record holds it
};

// Why a number of the draw gave nobody the lottery level. Nobody takes its place.
enum class NoWinReason {
  off_the_ladder,  // the record's level, after the reset, is none of the ladder's levels
  past_the_end,    // the walk found the users file ending before the record
};

// A number of the draw that gave no winner, for standard error and the report.
struct DrawWithoutWinner {
  int draw = 0;             // which number of the draw, counted from 1
  std::int64_t record = 0;  // counted from 0, as the draw counts
  NoWinReason reason = NoWinReason::off_the_ladder;
  // Off the ladder: the user, and the level after the reset; `reset` when the record held the
  // lottery level and the reset gave it the default level.
  std::string name;
  std::int16_t level = 0;
  bool reset = false;
};

// What the lottery did to one record.
struct LotteryAction {
  bool touched = false;  // the reset or the award changed its level
  bool won = false;      // it was drawn and got the lottery level
  int draw = 0;          // which number of the draw it was, counted from 1; 0 when not drawn
};

// What the draw needs to know of the run.
struct DrawRequest {
  const Settings& settings;
  int day_of_month = 0;         // run_time's local day
  std::uint64_t seed_time = 0;  // the calendar time, which seeds the generator
  std::int64_t record_count = 0;
};

// Decides whether today's draw takes place in this run and, when it does, prints the heading,
// records the day in the state's image and draws the winners. The caller saves the image.
LotteryDraw draw_lottery(const DrawRequest& request, LotteryState& state, Screen& screen);

// Reset and award for one record at 0-based `record_number`.
LotteryAction apply_lottery(const Settings& settings, const LotteryDraw& draw, Screen& screen,
                            UserRecord& record, std::int64_t record_number);

// The draw that gave no winner at `record`, which the lottery acted on as `action` says and did
// not award: drawn, it stays off the ladder.
DrawWithoutWinner off_the_ladder(const LotteryAction& action, const UserRecord& record,
                                 std::int64_t record_number);

// Adds the numbers of the draw that a walk of `records_walked` records never reached, and puts
// `misses` in the order of the draw.
void add_draws_past_the_end(const LotteryDraw& draw, std::int64_t records_walked,
                            std::vector<DrawWithoutWinner>& misses);

// What standard error says of a draw that gave fewer winners than QUORVINT.CFG asks for: one
// line when the users file has too few records to draw them all, and one for each number that
// gave no winner (each line without the program's name).
std::vector<std::string> fewer_winners_notes(const Settings& settings, const LotteryDraw& draw,
                                             std::int64_t records_walked,
                                             const std::vector<DrawWithoutWinner>& misses);

}  // namespace qv
