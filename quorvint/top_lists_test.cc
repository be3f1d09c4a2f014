/*
 * Checks the ranked lists, the totals and the winners list by comparing plain name and value pairs
 * with what the lists hold. list_of() feeds offers through top_list_insert() one by one, and
 * rows_of() turns the result back into pairs, so order, length and content are compared at once.
 * The full_list() helpers build offers and expected rows from the same ten users.
 */
#include "quorvint/top_lists.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::record_of;

using Rows = std::vector<std::pair<std::string, int>>;

Rows rows_of(const TopList& list) {
  Rows rows;
  for (int row = 0; row < list.count; ++row) {
    rows.emplace_back(std::string(list.name(row)), list.values[static_cast<std::size_t>(row)]);
  }
  return rows;
}

// Values must fit 16 bits, since the cast would change a larger one before the insert sees it.
TopList list_of(const Rows& offers) {
  TopList list;
  for (const auto& [name, value] : offers) {
    top_list_insert(list, name, static_cast<std::int16_t>(value));
  }
  return list;
}

// Ten users with the values 100, 90, ..., 10, offered in that order.
Rows full_list() {
  Rows rows;
  for (int i = 0; i < kTopListRows; ++i) {
    rows.emplace_back("U" + std::to_string(i), 100 - 10 * i);
  }
  return rows;
}

// `count` may not exceed ten: resize() would pad with nameless rows of value 0.
Rows first_rows_of_full_list(int count) {
  Rows rows = full_list();
  rows.resize(static_cast<std::size_t>(count));
  return rows;
}

Rows plus(Rows rows, const Rows& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

// Expected outcome of a newcomer landing in row `at`: the rows from there move down one and U9,
// with 10, falls off. Needs `at` below 10, or the newcomer itself is the row dropped.
Rows full_list_with(int at, const std::pair<std::string, int>& row) {
  Rows rows = full_list();
  rows.insert(rows.begin() + at, row);
  rows.pop_back();
  return rows;
}

TEST(TopListTest, RankedInsert) {
  struct Case {
    const char* what;
    Rows offers;
    Rows expected;
  };
  // For the middle tie, U5 holds 50 in row 5, so the search passes it and stops at U6 with 40,
  // which puts the newcomer in row 6. An equal last value is refused only when the list is full;
  // with nine rows there is still room, so it is appended.
  const Case cases[] = {
      {"empty", {}, {}},
      {"descending by value", {{"A", 3}, {"B", 7}, {"C", 5}}, {{"B", 7}, {"C", 5}, {"A", 3}}},
      {"ties keep file order",
       {{"A", 5}, {"B", 5}, {"C", 7}, {"D", 5}},
       {{"C", 7}, {"A", 5}, {"B", 5}, {"D", 5}}},
      {"zero and negative never enter", {{"A", 0}, {"B", -1}, {"C", -32768}, {"D", 1}}, {{"D", 1}}},
      {"largest value", {{"A", 1}, {"B", 32767}}, {{"B", 32767}, {"A", 1}}},
      {"full list, newcomer at the top drops row 9", plus(full_list(), {{"New", 200}}),
       full_list_with(0, {"New", 200})},
      {"full list, newcomer above row 9", plus(full_list(), {{"New", 15}}),
       full_list_with(9, {"New", 15})},
      {"full list, newcomer equal to a middle row goes below it", plus(full_list(), {{"New", 50}}),
       full_list_with(6, {"New", 50})},
      {"full list, newcomer equal to row 9", plus(full_list(), {{"New", 10}}), full_list()},
      {"full list, newcomer below row 9", plus(full_list(), {{"New", 5}}), full_list()},
      {"nine rows, newcomer equal to the last is appended",
       plus(first_rows_of_full_list(9), {{"New", 20}}),
       plus(first_rows_of_full_list(9), {{"New", 20}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows_of(list_of(c.offers)), c.expected) << c.what;
  }
}

TEST(TopListTest, NameLongerThanAListRowIsCut) {
  TopList list;
  top_list_insert(list, std::string(40, 'x'), 1);
  // Pushes the cut name down a row, so its stored length has to move with it.
  top_list_insert(list, "Short", 2);
  EXPECT_EQ(rows_of(list), (Rows{{"Short", 2}, {std::string(35, 'x'), 1}}));
}

TEST(TopListTest, GatherAddsSignExtendedTotalsAndOffersFourCounters) {
  TopLists lists;
  RunCounters counters;
  gather_top_statistics(lists, counters,
                        record_of({.name = "Ann",
                                   .uploads = 4,
                                   .downloads = 9,
                                   .msgs = 2,
                                   .calls = 30,
                                   .upload_kb = 1000,
                                   .download_kb = 32767}));
  gather_top_statistics(lists, counters,
                        record_of({.name = "Bob",
                                   .uploads = -3,  // high bit set: reads as negative
                                   .downloads = 9,
                                   .msgs = 0,
                                   .calls = 31,
                                   .upload_kb = -32768,
                                   .download_kb = 1}));
  // 4 + (-3) = 1; reading -3 as unsigned 65533 would give 65537.
  EXPECT_EQ(counters.total_uploads, 1);
  EXPECT_EQ(counters.total_downloads, 18);
  EXPECT_EQ(counters.total_upload_kb, 1000 - 32768);
  EXPECT_EQ(counters.total_download_kb, 32768);
  EXPECT_EQ(rows_of(lists.lists[kTopCallers]), (Rows{{"Bob", 31}, {"Ann", 30}}));
  // Bob's 0 messages and -3 uploads are below 1, so neither list takes him.
  EXPECT_EQ(rows_of(lists.lists[kTopMessageWriters]), (Rows{{"Ann", 2}}));
  EXPECT_EQ(rows_of(lists.lists[kTopUploaders]), (Rows{{"Ann", 4}}));
  EXPECT_EQ(rows_of(lists.lists[kTopDownloaders]), (Rows{{"Ann", 9}, {"Bob", 9}}));
  EXPECT_EQ(lists.lists[kLotteryWinners].count, 0);
}

TEST(TopListTest, TotalsWrapInThirtyTwoBits) {
  TopLists lists;
  RunCounters counters;
  counters.total_uploads = INT32_MAX;
  counters.total_download_kb = INT32_MIN;
  // Adding -1 to INT32_MIN is 0x80000000 + 0xFFFFFFFF in unsigned arithmetic, whose low 32 bits
  // are 0x7FFFFFFF.
  gather_top_statistics(lists, counters,
                        record_of({.name = "Ann", .uploads = 1, .download_kb = -1}));
  EXPECT_EQ(counters.total_uploads, INT32_MIN);
  EXPECT_EQ(counters.total_download_kb, INT32_MAX);
}

TEST(TopListTest, WinnersListHoldsLotteryLevelInFileOrderUpToTen) {
  Settings settings;
  settings.lottery_level = 500;
  TopLists lists;
  Rows expected;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "W" + std::to_string(i);
    // Zero calls do not keep a winner out: only the level counts, and the listed value is a fixed
    // 1.
    winners_list_append(lists, settings, record_of({.name = name, .level = 500, .calls = 0}));
    winners_list_append(lists, settings, record_of({.name = "Other", .level = 499}));
    if (i < kTopListRows) expected.emplace_back(name, 1);
  }
  EXPECT_EQ(rows_of(lists.lists[kLotteryWinners]), expected);
  // Covers the four ranked lists, because kLotteryWinners has the highest index.
  for (int i = 0; i < kLotteryWinners; ++i) {
    EXPECT_EQ(lists.lists[static_cast<std::size_t>(i)].count, 0);
  }
}

}  // namespace
}  // namespace qv
