#include "quorvint/driver.h"

#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/text_builder.h"
#include "quorvint/bulletins.h"
#include "quorvint/record_pass.h"
#include "quorvint/run.h"

namespace qv {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

void print_banner(Screen& screen) {
  screen.put_line("\nQuorvint 2.31 \xFE User base level manager for Remote Access boards");
  screen.put_line(std::string(75, '\xC4'));
  screen.put_line(
      "The Remote Access and compatible user base \"power-tool\".  Send fault reports,");
  screen.put_line("questions and comments to the sysop's support conference of the project; the");
  screen.put_line("newest version is always in the project's release area.\n");
}

int fatal_config_error(Screen& screen, std::string_view message) {
  screen.put(" \xFE ERROR: ");
  screen.put(message);
  screen.put("\n");
  screen.put_line("          Please refer to QUORVINT.DOC.\n");
  return kExitFailure;
}

int users_file_error(Screen& screen, std::string_view what, std::int64_t record, int error) {
  std::string line;
  TextBuilder out(line);
  out.text(" \xFE ERROR: ").text(what);
  if (record > 0) out.text(" record ").number(record).text(" of");
  out.text(" the users file: ").text(std::strerror(error));
  screen.put_line(line);
  return kExitFailure;
}

void print_summary(Run& run) {
  const RunCounters& counters = run.counters;
  std::string text;
  TextBuilder out(text);
  if (run.settings.auto_adjust) {
    out.text(" \xFE done auto-adjusting security levels, ").number(counters.auto_adjust_changes);
    out.text(" records changed.\n");
  }
  if (run.mass_edit_requested) {
    out.text(" \xFE done mass user edit, ").number(counters.mass_edit_matches);
    out.text(" records changed.\n");
  }
  out.text(" \xFE ").number(counters.records_altered).text(" out of ");
  out.number(counters.records_seen).text(" records altered\n");
  run.screen.put(text);
}

void take_run_time(Run& run, const Platform& platform) {
  run.run_time = platform.clock();
  const auto seconds = static_cast<std::time_t>(run.run_time);
  localtime_r(&seconds, &run.local_run_time);
}

// The record loop: every record through the pass and back in place, then the file flushed to
// stable storage and closed. Returns the exit status when the file could not be walked in full.
std::optional<int> process_users_file(Run& run) {
  UsersFile& users = run.config_files.users_file;
  const WalkResult walk = users.walk(
      /*write_back=*/true,
      [&run](UserRecord& record, std::int64_t position) { record_pass(run, record, position); });
  if (walk.failure == WalkFailureKind::read) {
    return users_file_error(run.screen, "Unable to read", walk.failed_record, walk.error);
  }
  if (walk.failure == WalkFailureKind::write) {
    return users_file_error(run.screen, "Unable to write", walk.failed_record, walk.error);
  }
  if (walk.fragment_bytes != 0) {
    std::string line;
    TextBuilder(line)
        .text(" \xFE Warning: the users file ends in a partial record of ")
        .number(static_cast<std::int64_t>(walk.fragment_bytes))
        .text(" bytes, left unchanged");
    run.screen.put_line(line);
  }
  if (const int error = users.sync(); error != 0) {
    return users_file_error(run.screen, "Unable to flush", 0, error);
  }
  if (const int error = users.close(); error != 0) {
    return users_file_error(run.screen, "Unable to close", 0, error);
  }
  return std::nullopt;
}

}  // namespace

int run_quorvint(Platform& platform, std::span<const std::string> given_arguments) {
  Run run(platform.files, platform.screen);
  Screen& screen = run.screen;

  print_banner(screen);
  load_lottery_state(run.files, screen, run.lottery_state);

  if (auto fault = read_config(run.files, run.settings, run.config_files)) {
    return fatal_config_error(screen, *fault);
  }

  std::vector<std::string> arguments(given_arguments.begin(), given_arguments.end());
  upper_case_arguments(arguments);
  switch (parse_edit_rule(arguments, &run.edit_rule)) {
    case EditRequest::none:
      break;
    case EditRequest::edit:
      run.mass_edit_requested = true;
      break;
    case EditRequest::bad_command_line:
      screen.put(usage_text());
      return kExitFailure;
  }

  if (!run.settings.auto_adjust && !run.mass_edit_requested) {
    return fatal_config_error(screen, "Nothing to do!");
  }

  if (run.settings.log_enabled) {
    int error = 0;
    // Creating the log empties quorvint.log, which must not be the users file.
    if (run.config_files.users_file.is_same_file(kRunLogFileName) ||
        !run.run_log.open_run_log(run.files, &error)) {
      return fatal_config_error(screen, "Unable to create quorvint.log");
    }
  }

  screen.put_line(" \xFE Processing user file");
  take_run_time(run, platform);
  // A draw over a length that could not be had would find no users and still use up the day.
  int count_error = 0;
  const std::int64_t record_count =
      run.settings.lottery_enabled ? run.config_files.users_file.count_user_records(&count_error)
                                   : 0;
  if (count_error != 0) return users_file_error(screen, "Unable to read", 0, count_error);
  run.lottery_draw = draw_lottery({.settings = run.settings,
                                   .day_of_month = run.local_run_time.tm_mday,
                                   .seed_time = static_cast<std::uint64_t>(run.run_time),
                                   .record_count = record_count},
                                  run.lottery_state, screen);
  // The day is saved before any winner is known, so a run broken off later does not draw again.
  if (run.lottery_draw.drawn_this_run) save_lottery_state(run.files, run.lottery_state);

  if (auto status = process_users_file(run)) return *status;

  print_summary(run);
  if (run.settings.auto_adjust && run.settings.log_enabled) {
    run.run_log.write_log_summary(run.settings, run.counters, run.mass_edit_requested);
  }
  if (run.settings.top_enabled) {
    write_bulletins(screen, run.config_files.bulletin_files,
                    {.run_time = run.local_run_time,
                     .counters = run.counters,
                     .lists = run.top_lists,
                     .lottery_enabled = run.settings.lottery_enabled});
  }
  screen.put_line(" \xFE Quorvint finished\n");
  return kExitSuccess;
}

}  // namespace qv
