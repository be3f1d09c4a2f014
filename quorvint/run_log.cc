#include "quorvint/run_log.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/text_builder.h"
#include "quorvint/level_adjust.h"

namespace qv {

namespace {

// One user's line, built on the stack and handed to the log in one piece: the log holds a line
// for every user, and appending it field by field cost a check of the log's room and a call
// for every field. Every piece is copied in a size known here, so that each copy is a few
// moves; a piece may write blanks past its end, which the next piece writes over.
class LogLine {
 public:
  std::string_view text() const { return {bytes_, static_cast<std::size_t>(end_ - bytes_)}; }

  template <std::size_t N>
  void put(const char (&text)[N]) {
    std::memcpy(end_, text, N - 1);
    end_ += N - 1;
  }
  void put_byte(char c) { *end_++ = c; }

  // "%d" for the 16-bit fields.
  void put_number(std::int16_t value) { end_ = std::to_chars(end_, end_ + kMaxDigits, value).ptr; }
  // "%-Nd". REQUIRES: width <= 6.
  void put_number_left(std::int16_t value, std::size_t width) {
    char* const start = end_;
    std::memcpy(start, kBlanks, kMaxDigits);
    put_number(value);
    end_ = std::max(end_, start + width);
  }
  void put_pair(std::int16_t first, std::int16_t second) {
    put_number(first);
    put_byte(':');
    put_number(second);
  }

  // "%-25s" of the record's name.
  void put_name(const UserRecord& record) {
    const std::string_view name = user_display_name(record);
    if (name.find('\n') != std::string_view::npos) {
      put_name_with_line_feeds(name);
      return;
    }
    // The whole name field is copied, what lies past the name with it, and blanks over that.
    std::memcpy(end_, record.bytes.data() + kNameTextOffset, kMaxNameLength);
    std::memcpy(end_ + name.size(), kBlanks, kNameWidth);
    end_ += std::max(name.size(), kNameWidth);
  }

 private:
  static constexpr std::size_t kNameWidth = 25;
  static constexpr std::size_t kMaxDigits = 6;  // -32768
  static constexpr char kBlanks[] = "                                   ";
  static_assert(sizeof kBlanks - 1 >= kNameWidth && sizeof kBlanks - 1 >= kMaxDigits);
  // The longest line is 130 bytes: a name of 35 line feeds stored as CR LF (70), the level
  // and the blanks around it (12), "[UK:DK=-32768:-32768] " (22), "[MSG:CALL=-32768:-32768]"
  // (24) and CR LF. No piece writes past that, the blanks after a piece included.
  static constexpr std::size_t kCapacity = 160;

  // A file whose line ends are CR LF: a name may hold any byte but 0, and a line feed in it is
  // stored as CR LF like every other.
  void put_name_with_line_feeds(std::string_view name) {
    for (const char c : name) {
      if (c == '\n') put_byte('\r');
      put_byte(c);
    }
    if (name.size() < kNameWidth) {
      const std::size_t blanks = kNameWidth - name.size();
      std::memcpy(end_, kBlanks, blanks);
      end_ += blanks;
    }
  }

  char bytes_[kCapacity];
  char* end_ = bytes_;
};

// The reason text: why the record has the level its line shows.
void put_reasons(LogLine& line, const Settings& settings, const UserRecord& record,
                 std::uint8_t reasons) {
  if (reasons & kNotQualified) {
    line.put("[security level didn't qualify]");
    return;
  }
  if (reasons & kNoTransfers) {
    line.put("[no uploads/downloads] ");
  } else if (settings.ratio_in_kb) {
    line.put("[UK:DK=");
    line.put_pair(upload_kb(record), download_kb(record));
    line.put("] ");
  } else {
    line.put("[UL:DL=");
    line.put_pair(uploads(record), downloads(record));
    line.put("] ");
  }
  if (reasons & kMsgCallBonus) {
    line.put("[MSG:CALL=");
    line.put_pair(msgs(record), calls(record));
    line.put("]");
  } else {
    line.put("[MSG:CALL not used]");
  }
}

}  // namespace

void RunLog::log_user_line(const Settings& settings, const UserRecord& record,
                           std::uint8_t reasons) {
  if (file_ == nullptr) return;
  LogLine line;
  line.put_name(record);
  line.put("  ");
  line.put_number_left(security_level(record), 5);
  line.put("    ");
  put_reasons(line, settings, record, reasons);
  line.put("\r\n");
  file_->put_stored([&](TextBuilder& out) { out.text(line.text()); });
}

std::string log_reason_text(const Settings& settings, const UserRecord& record,
                            std::uint8_t reasons) {
  LogLine line;
  put_reasons(line, settings, record, reasons);
  return std::string(line.text());
}

std::string level_table_row(std::int16_t level, std::int64_t count, std::int64_t total) {
  const double share = total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
  // The bar is cut from a run of 55 bytes, so it can never be longer.
  const auto bar_length = static_cast<std::size_t>(static_cast<long long>(share * 50.0) + 1);
  std::string row;
  TextBuilder(row)
      .number_left(level, 5)
      .spaces(7)
      .whole_number_zero_padded(share * 100.0, 2)
      .spaces(8)
      .repeat('\xB1', std::min<std::size_t>(bar_length, 55))
      .text("\n\n");
  return row;
}

void RunLog::write_log_summary(const Settings& settings, const RunCounters& counters,
                               bool mass_edit_requested) {
  std::string text;
  TextBuilder out(text);
  out.text("\n\n").number(counters.auto_adjust_changes);
  out.text(" records altered from last run due to auto-adjust.\n");
  if (mass_edit_requested) {
    out.number(counters.mass_edit_matches).text(" records altered due to mass user edit.\n");
  }
  out.number(counters.records_altered).text(" out of ").number(counters.records_seen);
  out.text(" records altered in total\n\n");
  out.text("Security    Percentage\n").repeat('\xC4', 76).byte('\n');

  std::int64_t total = 0;
  for (int i = 0; i < settings.level_count; ++i) {
    total += counters.level_histogram[static_cast<std::size_t>(i)];
  }
  for (int i = 0; i < settings.level_count; ++i) {
    const auto index = static_cast<std::size_t>(i);
    out.text(level_table_row(settings.ladder[index].level, counters.level_histogram[index], total));
  }
  if (file_ != nullptr) file_->put(text);
}

}  // namespace qv
