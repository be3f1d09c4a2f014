/*
 * Runs the daily lottery in three stages. draw_lottery() picks the record numbers, apply_lottery()
 * then takes one record at a time, ending old wins and awarding new ones, and the remaining
 * functions collect the draws that gave no winner and word them as notes. The LotteryDraw links
 * the stages, so it must be made before any record is handled.
 */
#include "quorvint/lottery.h"

#include <algorithm>
#include <random>

#include "common/text_builder.h"

namespace qv {
LotteryDraw draw_lottery(const DrawRequest& request, LotteryState& state, Screen& screen) {
  LotteryDraw draw;
  draw.drawn_this_run = request.settings.lottery_enabled;
  if (!draw.drawn_this_run) return draw;
  // A second run on that day draws nothing, and apply_lottery() then resets no one either, so the
  // day's winners are not sent back by it.
  if (request.day_of_month == state.last_draw_day()) {
    draw.drawn_this_run = false;
    return draw;
  }
  screen.put_line(" \xFE Drawing today's lottery winner(s):");
  // Set before the record count is looked at, so a file too small to draw from uses up the day as
  // well.
  state.set_last_draw_day(static_cast<std::int16_t>(request.day_of_month));

  // The same seed, record count and number of winners give the same draw, as the standard fixes
  // this generator's sequence.
  std::mt19937 generator(static_cast<std::mt19937::result_type>(request.seed_time));
  draw.record_count = request.record_count;
  // With one record there would be no candidates, and the remainder below would divide by 0.
  if (request.record_count < 2) return draw;
  // Record 0 never wins: the numbers run from 1 to record_count - 1.
  const std::int64_t candidates = request.record_count - 1;
  // Without this cap the loop could not end: 4 records leave only 1, 2 and 3 to draw, so 5 winners
  // become 3.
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

LotteryAction apply_lottery(const Settings& settings, const LotteryDraw& draw, Screen& screen,
                            UserRecord& record, std::int64_t record_number) {
  LotteryAction action;
  if (!draw.drawn_this_run) return action;
  // The reset comes before the award, so a past winner drawn again is judged by the default level.
  if (security_level(record) == settings.lottery_level) {
    set_security_level(record, settings.default_level);
    action.touched = true;
  }
  // The draw test first: it fails for nearly every record, and is cheap.
  action.draw = draw.draw_of(record_number);
  // When the level is off the ladder, draw stays set while won stays false, which is the case
  // off_the_ladder() describes.
  if (action.draw != 0 && settings.is_ladder_level(security_level(record))) {
    set_security_level(record, settings.lottery_level);
    action.touched = true;
    action.won = true;
    screen.put("    ");
    screen.put(user_display_name(record));
    screen.put("\n");
  }
  return action;
}

// Expects a record that was drawn but did not win, with its level as apply_lottery() left it.
DrawWithoutWinner off_the_ladder(const LotteryAction& action, const UserRecord& record,
                                 std::int64_t record_number) {
  // Not awarded, so the reset is all that can have touched the record.
  return {.draw = action.draw,
          .record = record_number,
          .reason = NoWinReason::off_the_ladder,
          .name = std::string(user_display_name(record)),
          .level = security_level(record),
          .reset = action.touched};
}

void add_draws_past_the_end(const LotteryDraw& draw, std::int64_t records_walked,
                            std::vector<DrawWithoutWinner>& misses) {
  for (int k = 0; k < draw.winner_count; ++k) {
    const std::int64_t record = draw.winner_numbers[static_cast<std::size_t>(k)];
    // Records count from 0: with 10 walked the last is 9, so a drawn 10 was never met.
    if (record >= records_walked) {
      DrawWithoutWinner& miss = misses.emplace_back();
      miss.draw = k + 1;
      miss.record = record;
      miss.reason = NoWinReason::past_the_end;
    }
  }
  // Misses already in the list are sorted in with the new ones, so the notes follow the order of
  // the draw.
  std::ranges::sort(misses, {}, &DrawWithoutWinner::draw);
}

namespace {

// The users file holds fewer records than winners are asked for, after the first, which is never
// drawn.
std::string too_few_records(const Settings& settings, const LotteryDraw& draw) {
  std::string text;
  TextBuilder out(text);
  out.text("the lottery drew ");
  out.text(draw.winner_count == 0 ? "no number" : counted(draw.winner_count, "number"));
  out.text(" where QUORVINT.CFG asks for ").text(counted(settings.lottery_winners, "winner"));
  if (draw.record_count == 0) {
    out.text(": the users file is empty");
  } else {
    out.text(": the users file holds ").text(counted(draw.record_count, "record"));
    out.text(", and its first is never drawn");
  }
  return text;
}

std::string no_winner(const Settings& settings, const LotteryDraw& draw,
                      const DrawWithoutWinner& miss, std::int64_t records_walked) {
  std::string text;
  TextBuilder out(text);
  out.text("lottery draw ").number(miss.draw).text(" of ").number(draw.winner_count);
  // Shown counting from 1: record 9 reads as record 10.
  out.text(" gave no winner: record ").number(miss.record + 1);
  if (miss.reason == NoWinReason::past_the_end) {
    out.text(" is past the end of the users file, which holds ");
    out.text(counted(records_walked, "record")).text(" now");
    return text;
  }
  out.text(" (").text(miss.name).text(")");
  if (miss.reset) {
    out.text(" held the lottery level ").number(settings.lottery_level);
    out.text(" and went back to the default level ");
  } else {
    out.text(" is at level ");
  }
  out.number(miss.level).text(", which is not one of the levels");
  return text;
}

}  // namespace

std::vector<std::string> fewer_winners_notes(const Settings& settings, const LotteryDraw& draw,
                                             std::int64_t records_walked,
                                             const std::vector<DrawWithoutWinner>& misses) {
  std::vector<std::string> notes;
  // Without this, a run that drew nothing would be reported as short of winners.
  if (!draw.drawn_this_run) return notes;
  if (draw.winner_count < settings.lottery_winners)
    notes.push_back(too_few_records(settings, draw));
  for (const DrawWithoutWinner& miss : misses)
    notes.push_back(no_winner(settings, draw, miss, records_walked));
  return notes;
}

}  // namespace qv
