#include "quorvint/run_log.h"

#include <cstdio>
#include <cstring>

#include "common/format.h"
#include "quorvint/level_adjust.h"

namespace qv {

bool RunLog::open_run_log(FileOps& ops, int* error) {
  return file_.create(ops, kRunLogFileName, error);
}

namespace {

// The longest user line: a name of 35 line feeds stored as CR LF, the level, both parts of the
// reason text with every number at its widest, and the line end.
constexpr std::size_t kMaxUserLine = 2 * kMaxNameLength + 2 + 6 + 4 + 22 + 24 + 2;

// "%-25s" in a text file: padded by its own length, and every line feed in it (a name may
// hold any byte but 0) stored as CR LF like all the rest.
char* put_name(char* out, std::string_view name) {
  char* end = put_text(out, name);
  if (std::memchr(out, '\n', name.size()) != nullptr) {
    end = out;
    for (const char c : name) {
      if (c == '\n') *end++ = '\r';
      *end++ = c;
    }
  }
  return name.size() < 25 ? put_spaces(end, 25 - name.size()) : end;
}

char* put_pair(char* out, std::int16_t first, std::int16_t second) {
  out = put_decimal(out, first);
  *out++ = ':';
  return put_decimal(out, second);
}

}  // namespace

void RunLog::log_user_line(const Settings& settings, const UserRecord& record, std::uint8_t reasons,
                           RunCounters& counters) {
  const std::int16_t level = security_level(record);
  // Every equal entry counts; no early exit, so no branch on the user's level.
  for (int i = 0; i < settings.level_count; ++i) {
    counters.level_histogram[static_cast<std::size_t>(i)] +=
        settings.levels[static_cast<std::size_t>(i)] == level;
  }

  // Built straight into the log's buffer: this runs once for every user.
  char* const start = file_.room(kMaxUserLine);
  char* out = put_name(start, user_display_name(record));
  out = put_text(out, "  ");
  out = put_decimal_left(out, level, 5);
  out = put_text(out, "    ");
  if (reasons & kNotQualified) {
    out = put_text(out, "[security level didn't qualify]");
  } else {
    if (reasons & kNoTransfers) {
      out = put_text(out, "[no uploads/downloads] ");
    } else if (settings.ratio_in_kb) {
      out = put_text(out, "[UK:DK=");
      out = put_pair(out, upload_kb(record), download_kb(record));
      out = put_text(out, "] ");
    } else {
      out = put_text(out, "[UL:DL=");
      out = put_pair(out, uploads(record), downloads(record));
      out = put_text(out, "] ");
    }
    if (reasons & kMsgCallBonus) {
      out = put_text(out, "[MSG:CALL=");
      out = put_pair(out, msgs(record), calls(record));
      out = put_text(out, "]");
    } else {
      out = put_text(out, "[MSG:CALL not used]");
    }
  }
  out = put_text(out, "\r\n");
  file_.commit(out);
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
