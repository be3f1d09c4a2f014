#include "quorvint/run_log.h"

#include <algorithm>

#include "common/text_builder.h"
#include "quorvint/level_adjust.h"

namespace qv {

namespace {

void append_pair(TextBuilder& out, std::int16_t first, std::int16_t second) {
  out.number(first).byte(':').number(second);
}

// The reason text: why the record has the level its line shows.
void append_reasons(TextBuilder& out, const Settings& settings, const UserRecord& record,
                    std::uint8_t reasons) {
  if (reasons & kNotQualified) {
    out.text("[security level didn't qualify]");
    return;
  }
  if (reasons & kNoTransfers) {
    out.text("[no uploads/downloads] ");
  } else if (settings.ratio_in_kb) {
    out.text("[UK:DK=");
    append_pair(out, upload_kb(record), download_kb(record));
    out.text("] ");
  } else {
    out.text("[UL:DL=");
    append_pair(out, uploads(record), downloads(record));
    out.text("] ");
  }
  if (reasons & kMsgCallBonus) {
    out.text("[MSG:CALL=");
    append_pair(out, msgs(record), calls(record));
    out.text("]");
  } else {
    out.text("[MSG:CALL not used]");
  }
}

// "%-25s" in a file whose line ends are CR LF: a name may hold any byte but 0, and a line feed
// in it is stored as CR LF like every other.
void append_name(TextBuilder& out, std::string_view name) {
  if (name.find('\n') == std::string_view::npos) {
    out.left(name, 25);
    return;
  }
  for (const char c : name) {
    if (c == '\n') out.byte('\r');
    out.byte(c);
  }
  if (name.size() < 25) out.spaces(25 - name.size());
}

}  // namespace

void RunLog::log_user_line(const Settings& settings, const UserRecord& record,
                           std::uint8_t reasons) {
  if (file_ == nullptr) return;
  // Built straight into the log's buffer: this runs once for every user.
  file_->put_stored([&](TextBuilder& out) {
    append_name(out, user_display_name(record));
    out.text("  ").number_left(security_level(record), 5).text("    ");
    append_reasons(out, settings, record, reasons);
    out.text("\r\n");
  });
}

std::string log_reason_text(const Settings& settings, const UserRecord& record,
                            std::uint8_t reasons) {
  std::string text;
  TextBuilder out(text);
  append_reasons(out, settings, record, reasons);
  return text;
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
