// Any record bytes against any valid settings. The input is a configuration text ended by
// Ctrl-Z (0x1A), a mass-edit command line ended by a line feed, then the records; inputs whose
// configuration or command line the program would refuse are skipped. Each record goes
// through the record pass, which may change its security_level and flags and nothing else,
// and only in the ways the run's settings allow; the log summary and the bulletins are then
// written from what the records left.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "quorvint/bulletins.h"
#include "quorvint/config.h"
#include "quorvint/lottery.h"
#include "quorvint/mass_edit.h"
#include "quorvint/record_pass.h"
#include "quorvint/run.h"

namespace qv::fuzz {
namespace {

constexpr char kCtrlZ = 0x1A;

struct Input {
  std::string config;
  std::vector<std::string> arguments;
  std::string records;
};

Input split_input(std::string_view data) {
  Input input;
  const std::size_t config_end = std::min(data.find(kCtrlZ), data.size());
  input.config = data.substr(0, config_end);
  data.remove_prefix(std::min(config_end + 1, data.size()));
  const std::size_t line_end = std::min(data.find('\n'), data.size());
  std::string_view line = data.substr(0, line_end);
  while (!line.empty()) {
    const std::size_t word_end = std::min(line.find(' '), line.size());
    if (word_end > 0) input.arguments.emplace_back(line.substr(0, word_end));
    line.remove_prefix(std::min(word_end + 1, line.size()));
  }
  data.remove_prefix(std::min(line_end + 1, data.size()));
  input.records = data;
  return input;
}

void check_pass(const Run& run, const UserRecord& before, const UserRecord& after) {
  const std::string old_bytes(before.bytes.begin(), before.bytes.end());
  const std::string new_bytes(after.bytes.begin(), after.bytes.end());
  FUZZ_CHECK(only_levels_and_flags_changed(old_bytes, new_bytes));

  const EditRule& rule = run.edit_rule;
  const bool edit_sets_flags = run.mass_edit_requested && rule.action_kind == ActionKind::flag;
  for (int set = 0; set < 4; ++set) {
    const std::uint8_t changed = flag_set(after, set) ^ flag_set(before, set);
    FUZZ_CHECK(changed == 0 || (edit_sets_flags && set == rule.action_flag.set_index &&
                                changed == rule.action_flag.mask));
  }
  if (security_level(after) != security_level(before)) {
    const bool edit_sets_level =
        run.mass_edit_requested && rule.action_kind == ActionKind::set_level;
    FUZZ_CHECK(run.settings.auto_adjust || run.lottery_draw.drawn_this_run || edit_sets_level);
  }
  // The auto-adjust only ever moves a ladder level to a ladder level.
  if (run.settings.auto_adjust && !run.lottery_draw.drawn_this_run && !run.mass_edit_requested &&
      run.settings.is_ladder_level(security_level(before))) {
    FUZZ_CHECK(run.settings.is_ladder_level(security_level(after)));
  }
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  using namespace qv::fuzz;

  const Input input = split_input(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string users_path = users_path_of(input.config);
  if (users_path.empty() || users_path == "QUORVINT.CFG" || users_path == kLotteryStateFileName) {
    return 0;
  }

  testing::MemoryFileOps files;
  files.files["QUORVINT.CFG"] = input.config;
  files.files[users_path] = input.records;
  StringSink sink;
  Screen screen(sink, /*line_buffered=*/false);
  Run run(files, screen);
  if (read_config(files, run.settings, run.config_files)) return 0;
  std::vector<std::string> arguments = input.arguments;
  upper_case_arguments(arguments);
  const EditRequest request = parse_edit_rule(arguments, &run.edit_rule);
  if (request == EditRequest::bad_command_line) return 0;
  run.mass_edit_requested = request == EditRequest::edit;
  if (!run.settings.auto_adjust && !run.mass_edit_requested) return 0;
  if (run.settings.log_enabled) {
    int error = 0;
    FUZZ_CHECK(run.run_log.open_run_log(files, &error));
  }

  run.run_time = kRunTime;
  const auto seconds = static_cast<std::time_t>(kRunTime);
  localtime_r(&seconds, &run.local_run_time);
  const std::int64_t record_count =
      static_cast<std::int64_t>(input.records.size() / kUserRecordSize);
  run.lottery_draw = draw_lottery({.settings = run.settings,
                                   .day_of_month = 15,
                                   .seed_time = static_cast<std::uint64_t>(size),
                                   .record_count = record_count},
                                  run.lottery_state, screen);
  FUZZ_CHECK(run.lottery_draw.drawn_this_run == run.settings.lottery_enabled);
  FUZZ_CHECK(run.lottery_draw.winner_count <= run.settings.lottery_winners);
  for (int k = 0; k < run.lottery_draw.winner_count; ++k) {
    const std::int64_t n = run.lottery_draw.winner_numbers[static_cast<std::size_t>(k)];
    FUZZ_CHECK(n >= 1 && n < record_count);
  }

  for (std::int64_t i = 0; i < record_count; ++i) {
    UserRecord record;
    std::copy_n(input.records.begin() + static_cast<std::ptrdiff_t>(i * kUserRecordSize),
                kUserRecordSize, record.bytes.begin());
    const UserRecord before = record;
    record_pass(run, record, i);
    check_pass(run, before, record);
  }

  const RunCounters& counters = run.counters;
  FUZZ_CHECK(counters.records_seen == record_count);
  FUZZ_CHECK(counters.records_altered <= counters.records_seen);
  FUZZ_CHECK(counters.auto_adjust_changes <= counters.records_altered);
  FUZZ_CHECK(counters.mass_edit_matches <= counters.records_altered);
  std::int64_t histogram_total = 0;
  for (const std::int64_t count : counters.level_histogram)
    histogram_total += count;
  FUZZ_CHECK(histogram_total <= counters.records_seen * kMaxLevels);

  if (run.settings.auto_adjust && run.settings.log_enabled) {
    run.run_log.write_log_summary(run.settings, counters, run.mass_edit_requested);
  }
  if (run.settings.top_enabled) {
    write_bulletins(screen, run.config_files.bulletin_files,
                    {.run_time = run.local_run_time,
                     .counters = counters,
                     .lists = run.top_lists,
                     .lottery_enabled = run.settings.lottery_enabled});
  }
  return 0;
}
