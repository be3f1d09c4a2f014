/*
 * Picks distinct record numbers on the first run of a new day and hands the lottery level to the
 * records they name. draw_lottery comes first and marks the day in the state; apply_lottery then
 * takes its draw with one record at a time and does nothing unless that draw took place.
 */
#include "quorvint/lottery.h"

#include <algorithm>
#include <random>

namespace qv {
LotteryDraw draw_lottery(const DrawRequest& request, LotteryState& state, Screen& screen) {
  LotteryDraw draw;
  draw.drawn_this_run = request.settings.lottery_enabled;
  if (!draw.drawn_this_run) return draw;
  if (request.day_of_month == state.last_draw_day()) {
    draw.drawn_this_run = false;
    return draw;
  }
  screen.put_line(" \xFE Drawing today's lottery winner(s):");
  state.set_last_draw_day(static_cast<std::int16_t>(request.day_of_month));

  std::mt19937 generator(static_cast<std::mt19937::result_type>(request.seed_time));
  draw.record_count = request.record_count;
  // The day is already marked and drawn_this_run stays true, so old winners are still reset.
  if (request.record_count < 2) return draw;
  // Record 0 never wins: the numbers run from 1 to record_count - 1.
  const std::int64_t candidates = request.record_count - 1;
  // Capped at the candidates, because the loop below redraws repeats and could not end with more
  // winners wanted than numbers. REQUIRES: lottery_winners <= kMaxLotteryWinners, the room in
  // winner_numbers.
  const int wanted =
      static_cast<int>(std::min<std::int64_t>(request.settings.lottery_winners, candidates));
  while (draw.winner_count < wanted) {
    const std::int64_t n =
        static_cast<std::int64_t>(generator() % static_cast<std::uint64_t>(candidates)) + 1;
    if (draw.is_winner(n)) continue;  // a repeat is drawn again
    draw.winner_numbers[static_cast<std::size_t>(draw.winner_count++)] = n;
  }
  return draw;
}

bool apply_lottery(const Settings& settings, const LotteryDraw& draw, Screen& screen,
                   UserRecord& record, std::int64_t record_number) {
  if (!draw.drawn_this_run) return false;
  bool touched = false;
  // Reset comes before award: a holder drawn again is then judged by the default level, and wins
  // only if that is on the ladder.
  if (security_level(record) == settings.lottery_level) {
    set_security_level(record, settings.default_level);
    touched = true;
  }
  // The winner test first: it is false for nearly every record, and cheap.
  if (draw.is_winner(record_number) && settings.is_ladder_level(security_level(record))) {
    set_security_level(record, settings.lottery_level);
    touched = true;
    screen.put("    ");
    screen.put(user_display_name(record));
    screen.put("\n");
  }
  return touched;
}

}  // namespace qv
