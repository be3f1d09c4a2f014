/*
 * Checks bulletin_text and date_text by building the expected bulletins a second way and comparing
 * whole files byte for byte. Both sides start from the same counters, top lists and fixed run
 * time: write runs the writer for the two formats, while the expected file functions join a report
 * box and one box per list. Both results pass through crlf, so the comparison is of the bytes as
 * stored. Further tests compare single lines and dates with literals and measure the width of each
 * box line, which would expose a mistake that the writer and the expectation share.
 */
#include "quorvint/bulletins.h"
#include "quorvint/run_date.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "tests/support/expected_texts.h"

namespace qv {
namespace {

// The expected boxes are transcribed from the bulletin definitions line by line, with the
// printf conversions the definitions name, so they share nothing with the writer's code. A
// number's field is taken together with the blanks after it ("%-4d" and 28 blanks as "%-32d"),
// which is the same text wherever the number fits its own field.
__attribute__((format(printf, 1, 2))) std::string printf_text(const char* format, ...) {
  // The longest text these tests build here is a box line of 67 bytes: 12 blanks, 54 of box and
  // the newline. Titles, names and dates are bounded by the precision in their conversions, so a
  // longer name does not lengthen it.
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return std::string(buffer, static_cast<std::size_t>(length));
}

using testing::crlf;

// The byte 1 is part of the expected text. Each box ends in two newlines, which puts an empty line
// in front of this one.
const std::string kPause = "Press [Enter] to continue...\x01\n";
const std::string kCredit = "Top users lists made by the Quorvint level manager";

// Between the borders each line is 52 wide: a label of 20 and a number of 32, or for the date 20,
// 31 and a blank. The top border gets there with 16 after its corner and 36 more.
std::string expected_graphics_report(const std::string& date, const RunCounters& c) {
  return "\f            \xC9\xCD Quorvint 2.30 " + std::string(36, '\xCD') + "\xBB\n" +
         printf_text("            \xBA        Report for: %-31.31s \xBA\n", date.c_str()) +
         "            \xBA" + std::string(52, ' ') + "\xBA\n" +
         printf_text("            \xBA   Number of Users: %-32ld\xBA\n",
                     static_cast<long>(c.records_seen)) +
         "            \xBA" + std::string(52, ' ') + "\xBA\n" +
         printf_text("            \xBA     Total Uploads: %-32d\xBA\n", c.total_uploads) +
         printf_text("            \xBA   Total Downloads: %-32d\xBA\n", c.total_downloads) +
         printf_text("            \xBA   Kbytes Uploaded: %-32d\xBA\n", c.total_upload_kb) +
         printf_text("            \xBA Kbytes Downloaded: %-32d\xBA\n", c.total_download_kb) +
         "            \xBA" + std::string(52, ' ') + "\xBA\n" +
         printf_text("            \xBA %-51s\xBA\n", kCredit.c_str()) + "            \xC8" +
         std::string(52, '\xCD') + "\xBC\n\n" + kPause;
}

// Has the 12 lines and the widths of the graphics report, but spells the borders and blank rows
// out instead of counting them, so the two expectations do not rest on the same arithmetic.
std::string expected_ascii_report(const std::string& date, const RunCounters& c) {
  return "\f            +- Quorvint 2.30 ------------------------------------+\n" +
         printf_text("            |        Report for: %-31.31s |\n", date.c_str()) +
         "            |                                                    |\n" +
         printf_text("            |   Number of Users: %-32ld|\n",
                     static_cast<long>(c.records_seen)) +
         "            |                                                    |\n" +
         printf_text("            |     Total Uploads: %-32d|\n", c.total_uploads) +
         printf_text("            |   Total Downloads: %-32d|\n", c.total_downloads) +
         printf_text("            |   Kbytes Uploaded: %-32d|\n", c.total_upload_kb) +
         printf_text("            | Kbytes Downloaded: %-32d|\n", c.total_download_kb) +
         "            |                                                    |\n" +
         printf_text("            | %-51s|\n", kCredit.c_str()) +
         "            +----------------------------------------------------+\n\n" + kPause;
}

// The left column is 44 wide and the right one 7. The title takes 1 + 35 + 8 of the 44, and a row
// 6 + 35 + 3, where the 6 are a blank, the rank and ".) ". A width changed in one place has to
// change in the borders, the title and the rows alike, or the divider no longer lines up.
std::string expected_graphics_list(const char* title, const TopList& list) {
  std::string box = "\f            \xC9\xCD Quorvint 2.31 " + std::string(28, '\xCD') + "\xD1" +
                    std::string(7, '\xCD') + "\xBB\n" +
                    printf_text("            \xBA %-35.35s        \xB3 Times \xBA\n", title) +
                    "            \xC7" + std::string(44, '\xC4') + "\xC5" + std::string(7, '\xC4') +
                    "\xB6\n";
  // Ranks count from 1 and are right-aligned in two places, so " 1" and "10" line up. An empty
  // list skips the loop and leaves a frame with just its title.
  for (int row = 0; row < list.count; ++row) {
    // "%s" wants a zero byte at the end or 35 characters to stop at, so the name is copied into a
    // string that supplies the zero.
    const std::string name(list.name(row));
    box += printf_text("            \xBA %2d.) %-35.35s   \xB3 %-6d\xBA\n", row + 1, name.c_str(),
                       list.values[static_cast<std::size_t>(row)]);
  }
  return box + "            \xC8" + std::string(44, '\xCD') + "\xCF" + std::string(7, '\xCD') +
         "\xBC\n\n" + kPause;
}

// Uses the columns of 44 and 7 that the graphics list has, so a row's rank, name and number stand
// at the same offsets in both files.
std::string expected_ascii_list(const char* title, const TopList& list) {
  std::string box = "\f            +- Quorvint 2.30 ----------------------------+-------+\n" +
                    printf_text("            | %-35.35s        | Times |\n", title) +
                    "            +--------------------------------------------+-------+\n";
  for (int row = 0; row < list.count; ++row) {
    const std::string name(list.name(row));
    box += printf_text("            | %2d.) %-35.35s   | %-6d|\n", row + 1, name.c_str(),
                       list.values[static_cast<std::size_t>(row)]);
  }
  return box + "            +--------------------------------------------+-------+\n\n" + kPause;
}

// Indexed in step with TopLists::lists, so the order must be that of the list indexes. The winners
// come last, which lets a run without a lottery be expected as the first four.
const char* const kTitles[] = {"TOP CALLERS", "TOP MESSAGE WRITERS", "TOP UPLOADERS",
                               "TOP DOWNLOADERS", "TODAY'S LOTTERY WINNERS"};

struct Bulletins {
  std::string graphics;
  std::string ascii;
};

// The day, hour, minute and second are single digits, so the date text has to pad each of them:
// "Mon Dec 07 09:05:03 2026". Months count from 0, and the weekday is set by hand because nothing
// here derives it.
std::tm december_seventh() {
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 11;
  time.tm_mday = 7;
  time.tm_wday = 1;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 3;
  return time;
}

// The files as stored: every newline as CR LF.
Bulletins write(const RunCounters& counters, const TopLists& lists, bool lottery_enabled) {
  // The run time is a temporary bound to a reference member. Brace initialization keeps it alive
  // as long as the report, which covers both calls below.
  const BulletinReport report{.run_time = december_seventh(),
                              .counters = counters,
                              .lists = lists,
                              .lottery_enabled = lottery_enabled};
  return {crlf(bulletin_text(kGraphicsBulletin, report)),
          crlf(bulletin_text(kAsciiBulletin, report))};
}

// A list_count of 5 includes the winners box and 4 leaves it out. The date is a literal and does
// not come from date_text, so a wrong date in the bulletin shows here too.
std::string expected_graphics_file(const RunCounters& counters, const TopLists& lists,
                                   int list_count) {
  std::string text = expected_graphics_report("Mon Dec 07 09:05:03 2026", counters);
  for (int i = 0; i < list_count; ++i)
    text += expected_graphics_list(kTitles[i], lists.lists[static_cast<std::size_t>(i)]);
  return crlf(text);
}

std::string expected_ascii_file(const RunCounters& counters, const TopLists& lists,
                                int list_count) {
  std::string text = expected_ascii_report("Mon Dec 07 09:05:03 2026", counters);
  for (int i = 0; i < list_count; ++i)
    text += expected_ascii_list(kTitles[i], lists.lists[static_cast<std::size_t>(i)]);
  // The conversion comes once, after all boxes are joined, so no newline is converted twice.
  return crlf(text);
}

// Gives the lists their edge cases: a name that fills its 35 columns, a longer one, bytes above
// 127 and more entries than a list keeps. The rows add up to 2 + 1 + 2 + 10 + 1 = 16, which
// WideNumbersLeaveEveryBoxSquare counts on, so an entry added here changes that test.
TopLists sample_lists() {
  TopLists lists;
  top_list_insert(lists.lists[kTopCallers], "Ann", 120);
  top_list_insert(lists.lists[kTopCallers], "Bob", 7);
  top_list_insert(lists.lists[kTopMessageWriters], std::string(35, 'M'), 32767);  // widens
  // The name is 43 characters long and a row shows the first 35, so "cut" is not in the expected
  // text.
  top_list_insert(lists.lists[kTopUploaders], std::string(40, 'L') + "cut", 3);
  top_list_insert(lists.lists[kTopUploaders],
                  "J\x8E"
                  "rg \x94"
                  "hman",
                  2);  // CP437 bytes
  // All eleven values are equal. An equal value does not displace an earlier one, so "User 10"
  // takes the tenth and last row and "User 11" is dropped, as LinesAsTheyStand checks.
  for (int i = 1; i <= 11; ++i)
    top_list_insert(lists.lists[kTopDownloaders], "User " + std::to_string(i), 1000);
  // Filled without top_list_insert, so the count, the name's byte, its length and the value have
  // to be set together.
  lists.lists[kLotteryWinners].count = 1;
  lists.lists[kLotteryWinners].names[0][0] = 'W';
  lists.lists[kLotteryWinners].name_lengths[0] = 1;
  lists.lists[kLotteryWinners].values[0] = 1;
  return lists;
}

TEST(BulletinsTest, BothFilesWhole) {
  struct Case {
    const char* what;
    RunCounters counters;
    bool lottery_enabled;
  };
  RunCounters empty;
  RunCounters small;
  small.records_seen = 3;
  small.total_uploads = 12;
  small.total_downloads = -5;
  small.total_upload_kb = 0;
  small.total_download_kb = 123456;
  RunCounters wide;
  wide.records_seen = 1234567;
  // This prints as -2147483648, 11 characters, which still fit the 32 that the number and its
  // blanks share.
  wide.total_uploads = INT32_MIN;
  wide.total_downloads = INT32_MAX;
  wide.total_upload_kb = -999999999;
  wide.total_download_kb = 1;
  const Case cases[] = {
      {"all zero, no lottery", empty, false},
      {"negative total, lottery", small, true},
      {"numbers wider than their fields", wide, true},
  };
  // The lists hold a winner even in the case without a lottery, so it is the flag and not the
  // list's count that must keep the fifth box out.
  const TopLists lists = sample_lists();
  for (const Case& c : cases) {
    const Bulletins written = write(c.counters, lists, c.lottery_enabled);
    const int list_count = c.lottery_enabled ? 5 : 4;
    EXPECT_EQ(written.graphics, expected_graphics_file(c.counters, lists, list_count)) << c.what;
    EXPECT_EQ(written.ascii, expected_ascii_file(c.counters, lists, list_count)) << c.what;
  }
}

TEST(BulletinsTest, EmptyListsKeepTheirBoxes) {
  const TopLists lists;
  const Bulletins written = write(RunCounters{}, lists, true);
  EXPECT_EQ(written.graphics, expected_graphics_file(RunCounters{}, lists, 5));
  EXPECT_EQ(written.ascii, expected_ascii_file(RunCounters{}, lists, 5));
}

// A few lines spelled out in full, so that the transcription above is checked too.
TEST(BulletinsTest, LinesAsTheyStand) {
  RunCounters counters;
  counters.records_seen = 12345;
  counters.total_uploads = -7;
  const Bulletins written = write(counters, sample_lists(), false);
  // The date has 24 characters in a field of 31 with a blank after it, which leaves 8 blanks
  // before the border.
  const std::string lines[] = {
      "            |        Report for: Mon Dec 07 09:05:03 2026        |\r\n",
      "            |   Number of Users: 12345                           |\r\n",
      "            |     Total Uploads: -7                              |\r\n",
      "            |  1.) Ann                                   | 120   |\r\n",
      "            |  1.) MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM   | 32767 |\r\n",
      "            |  1.) LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL   | 3     |\r\n",
      "            | 10.) User 10                               | 1000  |\r\n",
  };
  for (const std::string& line : lines) {
    EXPECT_NE(written.ascii.find(line), std::string::npos) << line;
  }
  // The searches above would still pass if surplus rows or boxes were written, so their absence is
  // checked separately.
  EXPECT_EQ(written.ascii.find("User 11"), std::string::npos);
  EXPECT_EQ(written.ascii.find("LOTTERY"), std::string::npos);
  // The name is 10 bytes: 25 blanks fill its field of 35 and 3 more lead up to the divider, 28 in
  // all. Starting at the previous line's CR LF makes the match cover a whole line.
  EXPECT_NE(written.graphics.find("\r\n            \xBA  2.) J\x8E"
                                  "rg \x94"
                                  "hman" +
                                  std::string(28, ' ') + "\xB3 2     \xBA\r\n"),
            std::string::npos);
}

// Numbers wider than their own fields take the blanks after them: every line of every box is
// as wide as the box, in both files.
TEST(BulletinsTest, WideNumbersLeaveEveryBoxSquare) {
  RunCounters counters;
  counters.records_seen = 10000;
  counters.total_uploads = INT32_MIN;
  counters.total_downloads = 123456789;
  counters.total_upload_kb = INT32_MAX;
  counters.total_download_kb = -1;
  const Bulletins written = write(counters, sample_lists(), true);
  for (const std::string* file : {&written.graphics, &written.ascii}) {
    int box_lines = 0;
    std::size_t start = 0;
    // Each step moves start past the two bytes of the CR LF. Nothing is left over after the last
    // one, because a bulletin ends with the pause line's newline.
    for (std::size_t end = file->find("\r\n"); end != std::string::npos;
         start = end + 2, end = file->find("\r\n", start)) {
      std::string line = file->substr(start, end - start);
      // The form feed before a box's top border takes no column, so it is removed before the line
      // is measured.
      if (line.starts_with('\f')) line.erase(0, 1);
      if (!line.starts_with(std::string(12, ' '))) continue;  // the pause line, the empty line
      ++box_lines;
      // A margin of 12 and a box of 54. A code page 437 character is one byte, so the size counts
      // columns in the graphics file too.
      EXPECT_EQ(line.size(), 12u + 54u) << line;
    }
    // The report's 12 lines, and 5 list boxes of 4 lines each and 16 rows among them.
    EXPECT_EQ(box_lines, 12 + 5 * 4 + 16);
  }
}

TEST(BulletinsTest, DateText) {
  struct Case {
    int wday, mon, mday, hour, min, sec, year;
    const char* expected;
  };
  // Together the rows use each weekday and each month. Some disagree with the calendar, such as
  // Apr 31 or a Monday for Feb 7, 2026: date_text prints the fields as they are given and neither
  // derives the weekday nor normalizes the date. A second of 60 is kept as well.
  const Case cases[] = {
      {0, 0, 1, 0, 0, 0, 1980, "Sun Jan 01 00:00:00 1980"},
      {1, 1, 7, 9, 5, 3, 2026, "Mon Feb 07 09:05:03 2026"},
      {2, 2, 10, 10, 10, 10, 1999, "Tue Mar 10 10:10:10 1999"},
      {3, 3, 31, 23, 59, 59, 2000, "Wed Apr 31 23:59:59 2000"},
      {4, 4, 9, 12, 0, 60, 2038, "Thu May 09 12:00:60 2038"},
      {5, 5, 15, 1, 2, 3, 2100, "Fri Jun 15 01:02:03 2100"},
      {6, 6, 20, 4, 5, 6, 1970, "Sat Jul 20 04:05:06 1970"},
      {0, 7, 2, 0, 0, 0, 2024, "Sun Aug 02 00:00:00 2024"},
      {0, 8, 2, 0, 0, 0, 2024, "Sun Sep 02 00:00:00 2024"},
      {0, 9, 2, 0, 0, 0, 2024, "Sun Oct 02 00:00:00 2024"},
      {0, 10, 2, 0, 0, 0, 2024, "Sun Nov 02 00:00:00 2024"},
      {0, 11, 2, 0, 0, 0, 2024, "Sun Dec 02 00:00:00 2024"},
  };
  for (const Case& c : cases) {
    std::tm time{};
    time.tm_wday = c.wday;
    time.tm_mon = c.mon;
    time.tm_mday = c.mday;
    time.tm_hour = c.hour;
    time.tm_min = c.min;
    time.tm_sec = c.sec;
    time.tm_year = c.year - 1900;
    EXPECT_EQ(date_text(time), c.expected);
  }
}

TEST(BulletinsTest, DateTextOutOfRangeNamesReadNoTable) {
  std::tm time = december_seventh();
  time.tm_wday = 7;
  time.tm_mon = -1;
  EXPECT_EQ(date_text(time), "??? ??? 07 09:05:03 2026");
}

}  // namespace
}  // namespace qv
