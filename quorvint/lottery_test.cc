/*
 * Checks the daily lottery in three stages: whether a run draws and which records it picks, what
 * the reset and award do to one record, and which notes explain a shortfall of winners. The draw
 * tests load a state image through DrawFixture, call draw_lottery and then look at the draw, the
 * screen text and the image. The award tests build a LotteryDraw by hand, so their results don't
 * hang on the generator. The notes tests follow the order a run needs: draw, walk over the
 * records, add the numbers past the end, then word the notes.
 */
#include "quorvint/lottery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::kDrawingHeading;
using testing::lottery_state_file;
using testing::record_from;

// As a string, the whole image can be compared with what lottery_state_file builds, so a change to
// a reserved byte fails a test as well.
std::string image_of(const LotteryState& state) {
  return std::string(state.image.begin(), state.image.end());
}

// The lottery level 100 is not on the ladder of 10 to 40, while the default level 20 is. A holder
// of level 100 can therefore win again only because the reset comes before the ladder check.
Settings lottery_settings(int winners = 2) {
  Settings settings;
  settings.lottery_enabled = true;
  settings.lottery_winners = winners;
  settings.lottery_level = 100;
  settings.default_level = 20;
  for (const std::int16_t level : {10, 20, 30, 40})
    settings.ladder[static_cast<std::size_t>(settings.level_count++)].level = level;
  return settings;
}

// Screen output collected in memory; text() flushes first.
struct CapturedScreen {
  // Must stay declared before screen, whose initialiser takes it: members are built in order of
  // declaration and destroyed in reverse.
  StringSink sink;
  Screen screen{sink, /*line_buffered=*/false};
  std::string text() {
    screen.flush();
    return sink.text;
  }
};

struct DrawFixture {
  CapturedScreen out;
  LotteryState state;
  LotteryDraw draw;

  explicit DrawFixture(int last_draw_day) {
    // The file must not be longer than the image, since the copy checks no bound.
    const std::string file = lottery_state_file(last_draw_day);
    std::copy(file.begin(), file.end(), state.image.begin());
  }

  void run(const Settings& settings, int day, std::int64_t record_count,
           std::uint64_t seed_time = 1'798'020'000) {
    draw = draw_lottery({.settings = settings,
                         .day_of_month = day,
                         .seed_time = seed_time,
                         .record_count = record_count},
                        state, out.screen);
  }

  // As a set, the numbers lose their order and any repeats, so a size equal to winner_count proves
  // that they are distinct. Entries from winner_count on are left out, as they are unused zeros.
  std::set<std::int64_t> winners() const {
    return {draw.winner_numbers.begin(), draw.winner_numbers.begin() + draw.winner_count};
  }
};

TEST(DrawLotteryTest, NoDrawWithoutALotteryOrOnTheDayOfTheLastDraw) {
  Settings off = lottery_settings();
  off.lottery_enabled = false;
  struct Case {
    const char* what;
    Settings settings;
    int last_draw_day;
    int day;
  };
  // Each case leaves one reason not to draw. With the lottery off, the days 0 and 23 differ, so
  // only the switch can hold the draw back; in the other case the lottery is on and only the equal
  // day can.
  const std::vector<Case> cases = {
      {"lottery off", off, 0, 23},
      {"same day", lottery_settings(), 23, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrawFixture f(c.last_draw_day);
    f.run(c.settings, c.day, 6);
    EXPECT_FALSE(f.draw.drawn_this_run);
    EXPECT_EQ(f.draw.winner_count, 0);
    EXPECT_EQ(f.out.text(), "");
    EXPECT_EQ(image_of(f.state), lottery_state_file(c.last_draw_day));
  }
}

TEST(DrawLotteryTest, NewDayRecordsTheDayAndDrawsDistinctRecordsFromOne) {
  DrawFixture f(22);
  std::string expected_image = lottery_state_file(23);
  expected_image[700] = '\x77';  // reserved bytes are carried through
  f.state.image[700] = 0x77;
  f.run(lottery_settings(3), 23, 50);
  EXPECT_TRUE(f.draw.drawn_this_run);
  EXPECT_EQ(f.out.text(), kDrawingHeading);
  EXPECT_EQ(image_of(f.state), expected_image);
  EXPECT_EQ(f.state.last_draw_day(), 23);
  EXPECT_EQ(f.draw.record_count, 50);
  ASSERT_EQ(f.draw.winner_count, 3);
  EXPECT_EQ(f.winners().size(), 3u);
  for (std::int64_t n : f.winners()) {
    EXPECT_GE(n, 1);
    // Records count from 0 and record 0 is never drawn, so 50 records leave 1 to 49.
    EXPECT_LE(n, 49);
  }
}

TEST(DrawLotteryTest, WinnerCountIsBoundedByTheRecordsThatCanWin) {
  struct Case {
    int winners;
    std::int64_t record_count;
    std::set<std::int64_t> drawn;
  };
  // The count is the smaller of the winners asked for and the records less one, and 0 for an empty
  // file. Ten winners from 6 records gives 5, which must be exactly the records 1 to 5.
  const std::vector<Case> cases = {
      {10, 0, {}}, {10, 1, {}}, {10, 2, {1}}, {10, 6, {1, 2, 3, 4, 5}}, {5, 6, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record_count);
    DrawFixture f(0);
    f.run(lottery_settings(c.winners), 23, c.record_count);
    EXPECT_TRUE(f.draw.drawn_this_run);  // the reset still runs on every record
    EXPECT_EQ(f.out.text(), kDrawingHeading);
    EXPECT_EQ(image_of(f.state), lottery_state_file(23));
    EXPECT_EQ(f.winners(), c.drawn);
    EXPECT_EQ(f.draw.winner_count, static_cast<int>(c.drawn.size()));
  }
}

TEST(DrawLotteryTest, TheSeedTimeDecidesTheWinners) {
  // Each run needs its own fixture: a run stores day 23 in the state, so a second one on the same
  // state would not draw.
  DrawFixture a(0), b(0), c(0);
  a.run(lottery_settings(10), 23, 1000, 1'798'020'000);
  b.run(lottery_settings(10), 23, 1000, 1'798'020'000);
  c.run(lottery_settings(10), 23, 1000, 1'798'020'001);
  EXPECT_EQ(a.winners(), b.winners());
  EXPECT_NE(a.winners(), c.winners());
}

// Every record from 1 to record_count - 1 can win: over many days the draws spread over the
// whole range, past 255, 32767 and 65535 alike, up to a board of 2^32 + 1 records.
TEST(DrawLotteryTest, DrawsReachEveryPartOfALargeBoard) {
  // The last count puts the highest record number at 4,294,967,296, one more than 32 bits can
  // hold.
  const std::vector<std::int64_t> record_counts = {6, 300, 40'000, 100'000, 4'294'967'297};
  for (const std::int64_t record_count : record_counts) {
    SCOPED_TRACE(record_count);
    std::set<std::int64_t> seen;
    for (std::uint64_t day = 0; day < 60; ++day) {
      DrawFixture f(0);
      // With 6 records, ten winners would take all five candidates on the first day and show
      // nothing about the spread, so one is drawn per day. The seed moves on by 86,400 seconds,
      // one day, each time.
      f.run(lottery_settings(record_count == 6 ? 1 : 10), 23, record_count,
            1'798'020'000 + day * 86'400);
      const auto winners = f.winners();
      seen.insert(winners.begin(), winners.end());
    }
    const std::int64_t last = record_count - 1;
    EXPECT_GE(*seen.begin(), 1);
    EXPECT_LE(*seen.rbegin(), last);
    if (record_count == 6) {
      EXPECT_EQ(seen, (std::set<std::int64_t>{1, 2, 3, 4, 5}));
    } else {
      // Both ends must be reached to within a twentieth of the range. For 300 records, last is 299
      // and last / 20 is 14, so the lowest number seen must be below 15 and the highest above 285.
      EXPECT_LT(*seen.begin(), 1 + last / 20);
      EXPECT_GT(*seen.rbegin(), last - last / 20);
    }
  }
}

struct ApplyCase {
  const char* what;
  bool drawn;
  std::uint16_t level;
  std::int64_t record_number;
  std::int16_t default_level;
  std::uint16_t level_after;
  bool touched;
  bool announced;
};

// Records 1 and 3 are the drawn ones, so record 3 is a winner candidate and record 4 is not. A
// holder drawn again goes from 100 to 20 and back to 100: touched is true although the level ends
// as it began. With the default 15, the reset takes the holder off the ladder, and the award is
// refused.
TEST(ApplyLotteryTest, ResetThenAward) {
  const std::vector<ApplyCase> cases = {
      {"no draw this run", false, 100, 3, 20, 100, false, false},
      {"no draw this run, winner", false, 30, 3, 20, 30, false, false},
      {"holder of the level, not drawn", true, 100, 4, 20, 20, true, false},
      {"holder of the level, drawn again", true, 100, 3, 20, 100, true, true},
      {"on the ladder, drawn", true, 30, 3, 20, 100, true, true},
      {"on the ladder, not drawn", true, 30, 4, 20, 30, false, false},
      {"off the ladder, drawn", true, 50, 3, 20, 50, false, false},
      {"negative level, drawn", true, 65535, 3, 20, 65535, false, false},
      {"holder, drawn, default off the ladder", true, 100, 3, 15, 15, true, false},
      {"holder, not drawn, default off the ladder", true, 100, 4, 15, 15, true, false},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings = lottery_settings();
    settings.default_level = c.default_level;
    LotteryDraw draw;
    draw.drawn_this_run = c.drawn;
    draw.record_count = 6;
    draw.winner_numbers[0] = 1;
    draw.winner_numbers[1] = 3;
    draw.winner_count = 2;
    const std::string before = testing::make_record({.name = "Ann Lee", .level = c.level});
    UserRecord record = record_from(before);
    CapturedScreen out;
    const LotteryAction action = apply_lottery(settings, draw, out.screen, record, c.record_number);
    EXPECT_EQ(action.touched, c.touched);
    EXPECT_EQ(action.won, c.announced);
    // The draw number is reported even when the award is refused, as for level 50; that is how a
    // caller tells a miss from a record that was not drawn. Without a draw in this run it is 0,
    // though winner_numbers still lists record 3.
    EXPECT_EQ(action.draw, c.drawn && c.record_number == 3 ? 2 : 0);
    EXPECT_EQ(std::string(record.bytes.begin(), record.bytes.end()),
              testing::with_level(before, c.level_after));
    EXPECT_EQ(out.text(), c.announced ? "    Ann Lee\n" : "");
  }
}

TEST(ApplyLotteryTest, WinnerLineShowsTheDisplayNameAsData) {
  std::string bytes = testing::make_record({.name = "%s%n 100%", .level = 30});
  bytes[0] = 14;  // the length covers a zero byte, which ends the name
  // The text starts at offset 1 and is 9 characters long, so this is the byte right after it. The
  // percent signs must come out as they are, not be read as a format.
  bytes[1 + 9] = '\0';
  UserRecord record = record_from(bytes);
  LotteryDraw draw;
  draw.drawn_this_run = true;
  draw.winner_numbers[0] = 7;
  draw.winner_count = 1;
  CapturedScreen out;
  EXPECT_TRUE(apply_lottery(lottery_settings(), draw, out.screen, record, 7).won);
  EXPECT_EQ(out.text(), "    %s%n 100%\n");
}

// The pass hands on each drawn record that stays off the ladder; the walk adds those it never
// reached; standard error says why each gave no winner, in the order of the draw.
TEST(FewerWinnersTest, SaysWhyEachNumberGaveNoWinnerInTheOrderOfTheDraw) {
  Settings settings = lottery_settings(4);
  settings.default_level = 15;  // off the ladder: yesterday's winner cannot win again
  LotteryDraw draw;
  draw.drawn_this_run = true;
  draw.record_count = 12;
  // Record 9 is drawn first but walked after record 4, so the misses are gathered as draws 2 and
  // 1, and then draw 3 for record 11. The notes come out right only if add_draws_past_the_end
  // sorts them. Draw 4, record 2, wins and gets no note.
  draw.winner_numbers = {9, 4, 11, 2};
  draw.winner_count = 4;
  // The file was cut to 10 records after the draw counted 12.
  std::vector<testing::UserSpec> users(10, {.name = "Plain", .level = 20});
  users[2] = {.name = "Winner", .level = 30};
  users[4] = {.name = "Cy", .level = 65535};
  users[9] = {.name = "Bob", .level = 100};
  std::vector<DrawWithoutWinner> misses;
  CapturedScreen out;
  for (std::size_t i = 0; i < users.size(); ++i) {
    UserRecord record = testing::record_of(users[i]);
    const auto position = static_cast<std::int64_t>(i);
    const LotteryAction action = apply_lottery(settings, draw, out.screen, record, position);
    // Taken after apply_lottery, so the record already holds its level after the reset: Bob's is
    // 15 here, no longer 100.
    if (action.draw != 0 && !action.won) misses.push_back(off_the_ladder(action, record, position));
  }
  add_draws_past_the_end(draw, 10, misses);
  EXPECT_EQ(out.text(), "    Winner\n");
  // The notes count records from 1, so position 9 is named record 10. Cy's stored 65535 reads as
  // -1 in 16 signed bits.
  EXPECT_EQ(fewer_winners_notes(settings, draw, 10, misses),
            (std::vector<std::string>{
                "lottery draw 1 of 4 gave no winner: record 10 (Bob) held the lottery level 100 "
                "and went back to the default level 15, which is not one of the levels",
                "lottery draw 2 of 4 gave no winner: record 5 (Cy) is at level -1, which is not "
                "one of the levels",
                "lottery draw 3 of 4 gave no winner: record 12 is past the end of the users file, "
                "which holds 10 records now",
            }));
}

TEST(FewerWinnersTest, SaysWhenTheFileHoldsTooFewRecordsToDrawThemAll) {
  struct Case {
    int winners;
    std::int64_t record_count;
    int last_draw_day;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {2,
       0,
       22,
       {"the lottery drew no number where QUORVINT.CFG asks for 2 winners: the users "
        "file is empty"}},
      {1,
       1,
       22,
       {"the lottery drew no number where QUORVINT.CFG asks for 1 winner: the users "
        "file holds 1 record, and its first is never drawn"}},
      {3,
       3,
       22,
       {"the lottery drew 2 numbers where QUORVINT.CFG asks for 3 winners: the users "
        "file holds 3 records, and its first is never drawn"}},
      {3, 4, 22, {}},
      {3, 1, 23, {}},  // no draw today: the last one was this morning
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record_count);
    DrawFixture f(c.last_draw_day);
    const Settings settings = lottery_settings(c.winners);
    f.run(settings, 23, c.record_count);
    // With no misses passed in, only the line about too few records can appear. Three winners need
    // 4 records, as the first is never drawn, so 3 records give a note and 4 give none.
    EXPECT_EQ(fewer_winners_notes(settings, f.draw, c.record_count, {}), c.notes);
  }
}

}  // namespace
}  // namespace qv
