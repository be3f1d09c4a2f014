#include "quorvint/bulletins.h"

#include <array>
#include <string_view>

#include "common/text_builder.h"
#include "quorvint/run_date.h"

namespace qv {
namespace {

// Every box is 54 columns wide: a frame character, 52 columns inside, a frame character. A list
// box splits its inside into a 44-column name column, a divider and a 7-column "Times" column.
constexpr std::size_t kIndent = 12;
constexpr std::size_t kInterior = 52;
constexpr std::size_t kNameColumn = 44;
constexpr std::size_t kTimesColumn = 7;

constexpr std::string_view kPauseLine = "Press [Enter] to continue...\x01\n";
constexpr std::string_view kCreditText = "Top users lists made by the Quorvint level manager";
static_assert(kCreditText.size() < kInterior);

// What distinguishes the two bulletins: the frame characters, and the version that the top
// edge of a list box shows (the graphics list boxes have always said 2.31, all else 2.30).
struct BoxStyle {
  char top_left;
  char top_right;
  char bottom_left;
  char bottom_right;
  char horizontal;
  char vertical;
  char top_divider;     // where the column divider meets the top edge
  char bottom_divider;  // where it meets the bottom edge
  char divider;         // in the title and row lines
  char rule_left;
  char rule_line;
  char rule_cross;
  char rule_right;
  std::string_view list_box_version;
};

constexpr std::string_view kReportBoxVersion = "Quorvint 2.30";

constexpr BoxStyle kGraphicsStyle{
    .top_left = '\xC9',
    .top_right = '\xBB',
    .bottom_left = '\xC8',
    .bottom_right = '\xBC',
    .horizontal = '\xCD',
    .vertical = '\xBA',
    .top_divider = '\xD1',
    .bottom_divider = '\xCF',
    .divider = '\xB3',
    .rule_left = '\xC7',
    .rule_line = '\xC4',
    .rule_cross = '\xC5',
    .rule_right = '\xB6',
    .list_box_version = "Quorvint 2.31",
};

constexpr BoxStyle kAsciiStyle{
    .top_left = '+',
    .top_right = '+',
    .bottom_left = '+',
    .bottom_right = '+',
    .horizontal = '-',
    .vertical = '|',
    .top_divider = '+',
    .bottom_divider = '+',
    .divider = '|',
    .rule_left = '+',
    .rule_line = '-',
    .rule_cross = '+',
    .rule_right = '+',
    .list_box_version = "Quorvint 2.30",
};

// Each format's frames, by BulletinFormat: a new format is a new entry here and in the enum.
constexpr std::array<const BoxStyle*, kBulletinFormats> kFormatStyles = {&kGraphicsStyle,
                                                                         &kAsciiStyle};

constexpr std::array<std::string_view, 5> kListTitles = {
    "TOP CALLERS",     "TOP MESSAGE WRITERS",     "TOP UPLOADERS",
    "TOP DOWNLOADERS", "TODAY'S LOTTERY WINNERS",
};

void begin_line(TextBuilder& out, const BoxStyle& style) {
  out.spaces(kIndent).byte(style.vertical);
}

void end_line(TextBuilder& out, const BoxStyle& style) {
  out.byte(style.vertical).byte('\n');
}

// The first line of a box: a form feed to start a new page, then the top edge with the version.
// With a divider, the edge marks where the "Times" column begins.
void append_top_edge(TextBuilder& out, const BoxStyle& style, std::string_view version,
                     bool with_divider) {
  out.byte('\f').spaces(kIndent).byte(style.top_left).byte(style.horizontal);
  out.byte(' ').text(version).byte(' ');
  const std::size_t label = 3 + version.size();
  if (with_divider) {
    out.repeat(style.horizontal, kNameColumn - label).byte(style.top_divider);
    out.repeat(style.horizontal, kTimesColumn);
  } else {
    out.repeat(style.horizontal, kInterior - label);
  }
  out.byte(style.top_right).byte('\n');
}

// The bottom edge, an empty line and the line that waits for the caller's Enter key.
void append_bottom_edge(TextBuilder& out, const BoxStyle& style, bool with_divider) {
  out.spaces(kIndent).byte(style.bottom_left);
  if (with_divider) {
    out.repeat(style.horizontal, kNameColumn).byte(style.bottom_divider);
    out.repeat(style.horizontal, kTimesColumn);
  } else {
    out.repeat(style.horizontal, kInterior);
  }
  out.byte(style.bottom_right).text("\n\n").text(kPauseLine);
}

void append_empty_line(TextBuilder& out, const BoxStyle& style) {
  begin_line(out, style);
  out.spaces(kInterior);
  end_line(out, style);
}

// A report line: the label ends with its colon at column 19 inside the box and the value starts
// at column 21. The value's own field (4 columns for the users, 10 for a total) and the blanks
// after it are one field up to the frame, so that a value wider than its own field, a board of
// 10,000 users, takes blanks and leaves the box square; only a value wider than the whole rest
// of the line would push the frame outward, and a value is never cut.
void append_figure_line(TextBuilder& out, const BoxStyle& style, std::string_view label,
                        std::int64_t value) {
  constexpr std::size_t kLabelWidth = 18;
  constexpr std::size_t kValueColumn = kLabelWidth + 2;
  begin_line(out, style);
  out.spaces(kLabelWidth - label.size()).text(label).text(": ");
  out.number_left(value, kInterior - kValueColumn);
  end_line(out, style);
}

void append_date_line(TextBuilder& out, const BoxStyle& style, std::string_view date_text) {
  begin_line(out, style);
  out.text("        Report for: ").fitted(date_text, 31).byte(' ');
  end_line(out, style);
}

void append_credit_line(TextBuilder& out, const BoxStyle& style) {
  begin_line(out, style);
  out.byte(' ').left(kCreditText, kInterior - 1);
  end_line(out, style);
}

void append_report_box(TextBuilder& out, const BoxStyle& style, std::string_view date_text,
                       const RunCounters& counters) {
  append_top_edge(out, style, kReportBoxVersion, /*with_divider=*/false);
  append_date_line(out, style, date_text);
  append_empty_line(out, style);
  append_figure_line(out, style, "Number of Users", counters.records_seen);
  append_empty_line(out, style);
  append_figure_line(out, style, "Total Uploads", counters.total_uploads);
  append_figure_line(out, style, "Total Downloads", counters.total_downloads);
  append_figure_line(out, style, "Kbytes Uploaded", counters.total_upload_kb);
  append_figure_line(out, style, "Kbytes Downloaded", counters.total_download_kb);
  append_empty_line(out, style);
  append_credit_line(out, style);
  append_bottom_edge(out, style, /*with_divider=*/false);
}

void append_title_line(TextBuilder& out, const BoxStyle& style, std::string_view title) {
  begin_line(out, style);
  out.byte(' ').fitted(title, 35).spaces(8).byte(style.divider).text(" Times ");
  end_line(out, style);
}

void append_title_rule(TextBuilder& out, const BoxStyle& style) {
  out.spaces(kIndent).byte(style.rule_left).repeat(style.rule_line, kNameColumn);
  out.byte(style.rule_cross).repeat(style.rule_line, kTimesColumn).byte(style.rule_right);
  out.byte('\n');
}

// The count is written in 4 columns and 2 blanks, taken as one field of 6, so that a count of
// five digits or more fills the blanks instead of pushing the frame outward.
void append_row_line(TextBuilder& out, const BoxStyle& style, int number, std::string_view name,
                     std::int16_t value) {
  begin_line(out, style);
  out.byte(' ').number_right(number, 2).text(".) ").fitted(name, 35).spaces(3);
  out.byte(style.divider).byte(' ').number_left(value, kTimesColumn - 1);
  end_line(out, style);
}

void append_list_box(TextBuilder& out, const BoxStyle& style, std::string_view title,
                     const TopList& list) {
  append_top_edge(out, style, style.list_box_version, /*with_divider=*/true);
  append_title_line(out, style, title);
  append_title_rule(out, style);
  for (int row = 0; row < list.count; ++row) {
    append_row_line(out, style, row + 1, list.name(row),
                    list.values[static_cast<std::size_t>(row)]);
  }
  append_bottom_edge(out, style, /*with_divider=*/true);
}

std::string text_in_style(const BoxStyle& style, const BulletinReport& report) {
  std::string text;
  TextBuilder out(text);
  append_report_box(out, style, date_text(report.run_time), report.counters);
  const int list_count = report.lottery_enabled ? kLotteryWinners + 1 : kLotteryWinners;
  for (int index = 0; index < list_count; ++index) {
    const auto i = static_cast<std::size_t>(index);
    append_list_box(out, style, kListTitles[i], report.lists.lists[i]);
  }
  return text;
}

}  // namespace

std::string bulletin_text(BulletinFormat format, const BulletinReport& report) {
  return text_in_style(*kFormatStyles[format], report);
}

}  // namespace qv
