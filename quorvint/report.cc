/*
 * Turns the record of a run into a single JSON object and puts it on disk as a whole file, and
 * picks warnings out of the standard error stream for it. write_report first checks the target and
 * what it already holds, then has report_json serialize what build assembles, and write_whole
 * replaces the file through a temporary. The small *_json helpers each make one part of that
 * object; a value the run did not produce becomes null, so its key is still there. Failures come
 * back as a Failure, and an empty optional means success. WarningLog works apart from this,
 * keeping a list of the type that RunReport::warnings takes.
 */
#include "quorvint/report.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <ctime>

#include "common/cp437.h"

namespace qv {
namespace {

using Json = nlohmann::ordered_json;

// "2026-12-23T04:00:00Z": RFC 3339 in UTC, which every reader of dates takes, jq's
// fromdateiso8601 among them, whatever zone the board keeps.
std::string rfc3339_utc(std::int64_t time) {
  const auto seconds = static_cast<std::time_t>(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  // A four-digit year gives 20 characters. strftime returns 0 if the text does not fit, which
  // would make the string empty.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

Json failure_json(const Failure& failure) {
  Json json;
  json["message"] = utf8_of_cp437(failure.what);
  // An error of 0 means no system error lies behind the failure, so the reason is null rather than
  // strerror's text for 0.
  json["reason"] = failure.error != 0 ? Json(std::strerror(failure.error)) : Json(nullptr);
  json["file"] = failure.path.empty() ? Json(nullptr) : Json(utf8_of_cp437(failure.path));
  return json;
}

// Reads report.counts without a check, so call it only when that is set, as build does.
Json counts_json(const RunReport& report) {
  const RunCounters& counts = *report.counts;
  Json json;
  json["records_seen"] = counts.records_seen;
  json["records_altered"] = counts.records_altered;
  json["auto_adjust_changes"] =
      report.auto_adjust ? Json(counts.auto_adjust_changes) : Json(nullptr);
  // A count whose feature was off is null, which tells it apart from a feature that ran and
  // changed nothing.
  json["mass_edit_matches"] = report.mass_edit ? Json(counts.mass_edit_matches) : Json(nullptr);
  return json;
}

// A level as the users file stores it, 0 to 65535, as the dry run's data gives levels.
Json stored_level(std::int16_t level) {
  // The same 16 bits read as unsigned: -1 becomes 65535.
  return static_cast<std::uint16_t>(level);
}

Json draw_without_winner_json(const DrawWithoutWinner& miss) {
  // A record past the end was never met, so its name and level mean nothing and are given as null.
  const bool reached = miss.reason != NoWinReason::past_the_end;
  return {{"draw", miss.draw},
          {"record", miss.record},
          {"name", reached ? Json(utf8_of_cp437(miss.name)) : Json(nullptr)},
          {"level", reached ? stored_level(miss.level) : Json(nullptr)},
          {"reset", miss.reset},
          {"reason", reached ? "off the ladder" : "past the end"}};
}

Json lottery_json(const ReportedLottery& lottery) {
  Json json;
  json["winners_configured"] = lottery.winners_configured;
  json["numbers_drawn"] = lottery.numbers_drawn;
  // Set explicitly so that a draw with no misses gives [] and not a missing key.
  json["draws_without_winner"] = Json::array();
  for (const DrawWithoutWinner& miss : lottery.draws_without_winner)
    json["draws_without_winner"].push_back(draw_without_winner_json(miss));
  return json;
}

Json level_moves_json(const std::vector<LevelMove>& moves) {
  Json json = Json::array();
  for (const LevelMove& move : moves) {
    json.push_back({{"from", stored_level(move.from)},
                    {"to", stored_level(move.to)},
                    {"records", move.records}});
  }
  return json;
}

Json optional_number(const std::optional<std::uint64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// ordered_json keeps keys in the order they are first assigned, so the order of these statements
// is the order in the output. The test relies on "lottery" coming right after "winners".
Json build(const RunReport& report) {
  Json json;
  json["program"] = "quorvint";
  json["version"] = "2.31";
  json["mode"] = report.mode;
  json["started"] = rfc3339_utc(report.started);
  json["seconds"] = report.seconds;
  json["exit_status"] = report.exit_status;
  json["board"] = report.board;
  json["failure"] = report.failure ? failure_json(*report.failure) : Json(nullptr);
  json["counts"] = report.counts ? counts_json(report) : Json(nullptr);
  json["records_changed"] = optional_number(report.records_changed);
  json["records_left"] = optional_number(report.records_left);
  json["level_moves"] = report.level_moves ? level_moves_json(*report.level_moves) : Json(nullptr);
  json["winners"] = Json::array();
  for (const LotteryWinner& winner : report.winners) {
    json["winners"].push_back({{"record", winner.record}, {"name", utf8_of_cp437(winner.name)}});
  }
  json["lottery"] = report.lottery ? lottery_json(*report.lottery) : Json(nullptr);
  json["warnings"] = Json::array();
  for (const ReportedWarning& warning : report.warnings) {
    json["warnings"].push_back({{"text", utf8_of_cp437(warning.text)},
                                {"line", warning.line != 0 ? Json(warning.line) : Json(nullptr)}});
  }
  json["files_written"] = Json::array();
  for (const std::string& file : report.files_written)
    json["files_written"].push_back(utf8_of_cp437(file));
  // The outcome decides whether there was an interrupted run at all; the other interrupted_ fields
  // are read only when it is set.
  if (report.interrupted_outcome) {
    json["interrupted_run"] = {
        {"outcome", *report.interrupted_outcome},
        {"run", report.interrupted_run},
        {"records_changed", optional_number(report.interrupted_records_changed)},
        {"records_left", optional_number(report.interrupted_records_left)}};
  } else {
    json["interrupted_run"] = nullptr;
  }
  return json;
}

std::optional<Failure> cannot_write(const std::string& path, int error) {
  return Failure{"cannot write the report " + path, error, path};
}

std::optional<Failure> write_whole(FileOps& ops, const OutputTarget& target,
                                   const std::string& text) {
  // Clears a temporary left behind earlier, since the open below asks for a new file. Having none
  // to remove is the normal case.
  if (const int error = ops.remove(target.temporary); error != 0 && error != ENOENT) {
    return cannot_write(target.written, error);
  }
  int error = 0;
  const FileHandle file = ops.open(target.temporary, OpenMode::create_new, &error);
  if (file == kNoFile) return cannot_write(target.written, error);
  if (target.existing) ops.set_mode(file, target.existing->mode);
  error = write_fully_at(ops, file, text.data(), text.size(), 0).error;
  // The data is synced before the rename, so that the final name does not come to stand for
  // contents not yet on disk. Each later step runs only while error is 0, except the close, which
  // must happen either way; its error counts only if nothing failed before it.
  if (error == 0) error = ops.sync(file);
  const int close_error = ops.close(file);
  if (error == 0) error = close_error;
  if (error == 0) error = ops.rename(target.temporary, target.target);
  // Syncing the directory makes the rename itself last through a crash.
  if (error == 0) error = ops.sync_directory(directory_of(target.target));
  if (error != 0) {
    ops.remove(target.temporary);
    return cannot_write(target.written, error);
  }
  return std::nullopt;
}

}  // namespace

std::string report_json(const RunReport& report) {
  // Bytes that are no UTF-8 (a path's, say) become U+FFFD rather than stop the report.
  return build(report).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<Failure> write_report(FileOps& ops, const std::string& path,
                                    const ProtectedFiles& protected_files,
                                    const RunReport& report) {
  OutputTarget target;
  if (auto problem = check_output_target(ops, path, protected_files, &target, KeptOld::not_kept)) {
    return Failure{"cannot write the report " + path + ": " + problem->what, problem->error, path};
  }
  target.written = path;
  // A path written by mistake (the users file, a bulletin) must not lose its file: only a file
  // that holds a report, or nothing, is replaced.
  if (target.existing && target.existing->size > 0) {
    char first = 0;
    int error = 0;
    const FileHandle file = open_regular_file(ops, target.target, OpenMode::read_only, &error);
    if (file != kNoFile) {
      error = read_fully_at(ops, file, &first, 1, 0).error;
      ops.close(file);
    }
    if (error != 0) return cannot_write(path, error);
    // build always returns an object, so a report starts with '{'. A target starting with any
    // other byte is refused, with error 0 because no system call failed.
    if (first != '{') {
      return Failure{"cannot write the report " + path + ": it holds something else than a report",
                     0, path};
    }
  }
  return write_whole(ops, target, report_json(report));
}

// Output may arrive in pieces, so bytes gather in pending_ until a newline ends the line:
// "quorvint: warning: a" followed by "b\n" gives one warning, "ab". The bytes go on to next_
// unchanged, whether or not a line is complete, and its result is returned.
int WarningLog::emit(std::string_view bytes) {
  pending_.append(bytes);
  for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
    constexpr std::string_view kWarning = "quorvint: warning: ";
    const std::string_view line = std::string_view(pending_).substr(0, end);
    if (line.starts_with(kWarning)) {
      ReportedWarning warning;
      // Copies the text out of pending_, which the view points into, before the erase below
      // invalidates it.
      warning.text = line.substr(kWarning.size());
      constexpr std::string_view kAtLine = "QUORVINT.CFG line ";
      if (std::string_view(warning.text).starts_with(kAtLine)) {
        const char* digits = warning.text.data() + kAtLine.size();
        std::from_chars(digits, warning.text.data() + warning.text.size(), warning.line);
      }
      warnings_.push_back(std::move(warning));
    }
    pending_.erase(0, end + 1);
  }
  return next_.emit(bytes);
}

}  // namespace qv
