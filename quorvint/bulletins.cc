#include "quorvint/bulletins.h"

#include <array>
#include <string_view>

#include "common/format.h"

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

constexpr std::array<std::string_view, 5> kListTitles = {
    "TOP CALLERS",     "TOP MESSAGE WRITERS",     "TOP UPLOADERS",
    "TOP DOWNLOADERS", "TODAY'S LOTTERY WINNERS",
};

// "%-N.Ns": exactly `width` bytes, cut or padded with spaces.
void append_fitted(std::string& out, std::string_view text, std::size_t width) {
  append_left(out, text.substr(0, width), width);
}

// "%02d" for the date's fields, which are never negative in a broken-down time.
void append_two_digits(std::string& out, int value) {
  if (value >= 0 && value < 10) out.push_back('0');
  append_decimal(out, value);
}

void begin_line(std::string& out, const BoxStyle& style) {
  append_spaces(out, kIndent);
  out.push_back(style.vertical);
}

void end_line(std::string& out, const BoxStyle& style) {
  out.push_back(style.vertical);
  out.push_back('\n');
}

// The first line of a box: a form feed to start a new page, then the top edge with the version.
// With a divider, the edge marks where the "Times" column begins.
void append_top_edge(std::string& out, const BoxStyle& style, std::string_view version,
                     bool with_divider) {
  out.push_back('\f');
  append_spaces(out, kIndent);
  out.push_back(style.top_left);
  out.push_back(style.horizontal);
  out.push_back(' ');
  out.append(version);
  out.push_back(' ');
  const std::size_t label = 3 + version.size();
  if (with_divider) {
    out.append(kNameColumn - label, style.horizontal);
    out.push_back(style.top_divider);
    out.append(kTimesColumn, style.horizontal);
  } else {
    out.append(kInterior - label, style.horizontal);
  }
  out.push_back(style.top_right);
  out.push_back('\n');
}

// The bottom edge, an empty line and the line that waits for the caller's Enter key.
void append_bottom_edge(std::string& out, const BoxStyle& style, bool with_divider) {
  append_spaces(out, kIndent);
  out.push_back(style.bottom_left);
  if (with_divider) {
    out.append(kNameColumn, style.horizontal);
    out.push_back(style.bottom_divider);
    out.append(kTimesColumn, style.horizontal);
  } else {
    out.append(kInterior, style.horizontal);
  }
  out.push_back(style.bottom_right);
  out.append("\n\n");
  out.append(kPauseLine);
}

void append_empty_line(std::string& out, const BoxStyle& style) {
  begin_line(out, style);
  append_spaces(out, kInterior);
  end_line(out, style);
}

// A report line: the label ends with its colon at column 19 inside the box and the value starts
// at column 21, left-aligned in `value_width` columns and followed by the spaces that fill the
// box; a value wider than its field pushes the right frame outward, as printf's "%-Nd" would.
void append_figure_line(std::string& out, const BoxStyle& style, std::string_view label,
                        std::int64_t value, std::size_t value_width) {
  constexpr std::size_t kLabelWidth = 18;
  constexpr std::size_t kValueColumn = kLabelWidth + 2;
  begin_line(out, style);
  append_spaces(out, kLabelWidth - label.size());
  out.append(label);
  out.append(": ");
  append_decimal_left(out, value, value_width);
  append_spaces(out, kInterior - kValueColumn - value_width);
  end_line(out, style);
}

void append_date_line(std::string& out, const BoxStyle& style, std::string_view date_text) {
  begin_line(out, style);
  out.append("        Report for: ");
  append_fitted(out, date_text, 31);
  out.push_back(' ');
  end_line(out, style);
}

void append_credit_line(std::string& out, const BoxStyle& style) {
  begin_line(out, style);
  out.push_back(' ');
  append_left(out, kCreditText, kInterior - 1);
  end_line(out, style);
}

void append_report_box(std::string& out, const BoxStyle& style, std::string_view date_text,
                       const RunCounters& counters) {
  append_top_edge(out, style, kReportBoxVersion, /*with_divider=*/false);
  append_date_line(out, style, date_text);
  append_empty_line(out, style);
  append_figure_line(out, style, "Number of Users", counters.records_seen, 4);
  append_empty_line(out, style);
  append_figure_line(out, style, "Total Uploads", counters.total_uploads, 10);
  append_figure_line(out, style, "Total Downloads", counters.total_downloads, 10);
  append_figure_line(out, style, "Kbytes Uploaded", counters.total_upload_kb, 10);
  append_figure_line(out, style, "Kbytes Downloaded", counters.total_download_kb, 10);
  append_empty_line(out, style);
  append_credit_line(out, style);
  append_bottom_edge(out, style, /*with_divider=*/false);
}

void append_title_line(std::string& out, const BoxStyle& style, std::string_view title) {
  begin_line(out, style);
  out.push_back(' ');
  append_fitted(out, title, 35);
  append_spaces(out, 8);
  out.push_back(style.divider);
  out.append(" Times ");
  end_line(out, style);
}

void append_title_rule(std::string& out, const BoxStyle& style) {
  append_spaces(out, kIndent);
  out.push_back(style.rule_left);
  out.append(kNameColumn, style.rule_line);
  out.push_back(style.rule_cross);
  out.append(kTimesColumn, style.rule_line);
  out.push_back(style.rule_right);
  out.push_back('\n');
}

void append_row_line(std::string& out, const BoxStyle& style, int number, std::string_view name,
                     std::int16_t value) {
  begin_line(out, style);
  out.push_back(' ');
  append_decimal_right(out, number, 2);
  out.append(".) ");
  append_fitted(out, name, 35);
  append_spaces(out, 3);
  out.push_back(style.divider);
  out.push_back(' ');
  append_decimal_left(out, value, 4);
  append_spaces(out, 2);
  end_line(out, style);
}

void append_list_box(std::string& out, const BoxStyle& style, std::string_view title,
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

// The two bulletins, each with its style, and one reusable buffer for the box being written.
class BulletinWriter {
 public:
  BulletinWriter(TextFile& graphics_file, TextFile& ascii_file)
      : targets_{{{graphics_file, kGraphicsStyle}, {ascii_file, kAsciiStyle}}} {}

  // Builds one box in each file's style with `append_box(text, style)` and writes it there.
  template <typename AppendBox>
  void write_box(AppendBox append_box) {
    for (Target& target : targets_) {
      box_.clear();
      append_box(box_, target.style);
      target.file.put(box_);
    }
  }

 private:
  struct Target {
    TextFile& file;
    const BoxStyle& style;
  };
  std::array<Target, 2> targets_;
  std::string box_;
};

void write_report_box(BulletinWriter& writer, std::string_view date_text,
                      const RunCounters& counters) {
  writer.write_box([&](std::string& out, const BoxStyle& style) {
    append_report_box(out, style, date_text, counters);
  });
}

void write_top_list(BulletinWriter& writer, const TopList& list, std::string_view title) {
  writer.write_box(
      [&](std::string& out, const BoxStyle& style) { append_list_box(out, style, title, list); });
}

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A broken-down time from the C library is always in range; anything else shows as "???"
// rather than reading past the table.
template <std::size_t N>
std::string_view name_at(const std::array<std::string_view, N>& names, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= N) return "???";
  return names[static_cast<std::size_t>(index)];
}

}  // namespace

std::string bulletin_date_text(const std::tm& run_time) {
  std::string text;
  text.append(name_at(kWeekdays, run_time.tm_wday));
  text.push_back(' ');
  text.append(name_at(kMonths, run_time.tm_mon));
  text.push_back(' ');
  append_two_digits(text, run_time.tm_mday);
  text.push_back(' ');
  append_two_digits(text, run_time.tm_hour);
  text.push_back(':');
  append_two_digits(text, run_time.tm_min);
  text.push_back(':');
  append_two_digits(text, run_time.tm_sec);
  text.push_back(' ');
  append_decimal(text, std::int64_t{run_time.tm_year} + 1900);
  return text;
}

void write_bulletins(Screen& screen, TextFile& graphics_file, TextFile& ascii_file,
                     const std::tm& run_time, const RunCounters& counters, const TopLists& lists,
                     bool lottery_enabled) {
  screen.put_line(" \xFE Generating Top Users bulletins");
  BulletinWriter writer(graphics_file, ascii_file);
  write_report_box(writer, bulletin_date_text(run_time), counters);
  const int list_count = lottery_enabled ? kLotteryWinners + 1 : kLotteryWinners;
  for (int index = 0; index < list_count; ++index) {
    const auto i = static_cast<std::size_t>(index);
    write_top_list(writer, lists.lists[i], kListTitles[i]);
  }
  graphics_file.close();
  ascii_file.close();
}

}  // namespace qv
