#include "quorvint/run_log.h"

#include <cstdio>

#include "common/format.h"
#include "quorvint/level_adjust.h"

namespace qv {

bool RunLog::open_run_log(FileOps& ops, int* error) {
  return file_.create(ops, kRunLogFileName, error);
}

void RunLog::log_user_line(const Settings& settings, const UserRecord& record, std::uint8_t reasons,
                           RunCounters& counters) {
  const std::int16_t level = security_level(record);
  for (int i = 0; i < settings.level_count; ++i) {
    if (settings.levels[static_cast<std::size_t>(i)] == level) {
      ++counters.level_histogram[static_cast<std::size_t>(i)];
    }
  }

  line_.clear();
  append_left(line_, user_display_name(record), 25);
  line_.append("  ");
  append_decimal_left(line_, level, 5);
  line_.append("    ");
  if (reasons & kNotQualified) {
    line_.append("[security level didn't qualify]");
  } else {
    if (reasons & kNoTransfers) {
      line_.append("[no uploads/downloads] ");
    } else {
      const bool kb = settings.ratio_in_kb;
      line_.append(kb ? "[UK:DK=" : "[UL:DL=");
      append_decimal(line_, kb ? upload_kb(record) : uploads(record));
      line_.push_back(':');
      append_decimal(line_, kb ? download_kb(record) : downloads(record));
      line_.append("] ");
    }
    if (reasons & kMsgCallBonus) {
      line_.append("[MSG:CALL=");
      append_decimal(line_, msgs(record));
      line_.push_back(':');
      append_decimal(line_, calls(record));
      line_.push_back(']');
    } else {
      line_.append("[MSG:CALL not used]");
    }
  }
  line_.push_back('\n');
  file_.put(line_);
}

std::string level_table_row(std::int16_t level, std::int64_t count, std::int64_t total) {
  const double share = total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
  const auto bar_length = static_cast<std::size_t>(static_cast<long long>(share * 50.0) + 1);
  char percentage[32];
  std::snprintf(percentage, sizeof percentage, "%02.0f", share * 100.0);
  std::string row;
  append_decimal_left(row, level, 5);
  row.append("       ");
  row.append(percentage);
  row.append("        ");
  row.append(std::min<std::size_t>(bar_length, 55), '\xB1');
  row.append("\n\n");
  return row;
}

void RunLog::write_log_summary(const Settings& settings, const RunCounters& counters,
                               bool mass_edit_requested) {
  std::string text = "\n\n";
  append_decimal(text, counters.auto_adjust_changes);
  text.append(" records altered from last run due to auto-adjust.\n");
  if (mass_edit_requested) {
    append_decimal(text, counters.mass_edit_matches);
    text.append(" records altered due to mass user edit.\n");
  }
  append_decimal(text, counters.records_altered);
  text.append(" out of ");
  append_decimal(text, counters.records_seen);
  text.append(" records altered in total\n\n");
  text.append("Security    Percentage\n");
  text.append(76, '\xC4');
  text.push_back('\n');

  std::int64_t total = 0;
  for (int i = 0; i < settings.level_count; ++i) {
    total += counters.level_histogram[static_cast<std::size_t>(i)];
  }
  for (int i = 0; i < settings.level_count; ++i) {
    const auto index = static_cast<std::size_t>(i);
    text.append(level_table_row(settings.levels[index], counters.level_histogram[index], total));
  }
  file_.put(text);
  file_.close();
}

}  // namespace qv
