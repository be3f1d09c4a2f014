// Any record bytes against any valid settings. The input is a configuration text ended by
// Ctrl-Z (0x1A), a mass-edit command line ended by a line feed, then the records; inputs whose
// configuration or command line the program would refuse are skipped. Each record goes
// through the record pass, which may change its security_level and flags and nothing else,
// and only in the ways the run's settings allow. What it hands on as the record's change is
// exactly what changed: written back as the commit writes it, it gives the record the pass
// left. The log summary and the bulletins are then made from what the records left.
//
// The seeds are made by the build into fuzz/corpus/record_pass_fuzzer/ of the build tree: each
// is a configuration from the tests' configuration builder (tests/support/config_seeds.cc) and
// the command line and records kept in fuzz/seed_parts/record_pass_fuzzer/<seed>.after.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "quorvint/bulletins.h"
#include "quorvint/change_sink.h"
#include "quorvint/config.h"
#include "quorvint/journal.h"
#include "quorvint/lottery.h"
#include "quorvint/mass_edit.h"
#include "quorvint/record_check.h"
#include "quorvint/record_pass.h"
#include "quorvint/run.h"
#include "quorvint/run_log.h"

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

// The changes the pass hands on, as the journal would take them.
class ChangeList final : public ChangeSink {
 public:
  std::optional<Failure> add(const ChangeEntry& entry, const UserRecord& after) override {
    FUZZ_CHECK(entry.changes_anything());
    FUZZ_CHECK(entry.record == static_cast<std::uint64_t>(expected_position));
    FUZZ_CHECK(entry.fingerprint == user_fingerprint(after));
    FUZZ_CHECK(entry.after.level == get_field_unsigned(after, Field::security_level));
    for (std::size_t set = 0; set < entry.after.flags.size(); ++set)
      FUZZ_CHECK(entry.after.flags[set] == flag_set(after, static_cast<int>(set)));
    changes.push_back(entry);
    return std::nullopt;
  }

  std::int64_t expected_position = 0;  // the record the pass works on
  std::vector<ChangeEntry> changes;
};

// What the commit writes of `entry` into the record as it was before the pass: only bytes the
// change holds, each from its before value to its after value.
UserRecord patched(UserRecord record, const ChangeEntry& entry) {
  const RecordCheck check = check_record(entry, record);
  FUZZ_CHECK(check.standing == RecordStanding::to_write);
  for (const BytesToWrite& piece : check.pieces()) {
    FUZZ_CHECK(piece.size > 0 && piece.offset + piece.size <= kUserRecordSize);
    std::copy(piece.bytes.begin(), piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.size),
              record.bytes.begin() + static_cast<std::ptrdiff_t>(piece.offset));
  }
  FUZZ_CHECK(check_record(entry, record).standing == RecordStanding::done);
  return record;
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
  StringSink errors;
  Diagnostics diagnostics(errors, "quorvint");
  Run run(files, screen);
  run.diagnostics = &diagnostics;
  ConfigRequest config_request;
  config_request.environment = fuzz_environment;
  if (read_config(files, config_request, run.settings, run.config_files)) return 0;
  std::vector<std::string> arguments = input.arguments;
  upper_case_arguments(arguments);
  const EditRequest request = parse_edit_rule(arguments, &run.edit_rule);
  if (request == EditRequest::bad_command_line) return 0;
  run.mass_edit_requested = request == EditRequest::edit;
  if (!run.settings.auto_adjust && !run.mass_edit_requested) return 0;
  OutputFile log;
  if (run.settings.log_enabled) {
    ProtectedFiles protected_files;
    protected_files.push_back({run.config_files.users_identity, "the users file"});
    OutputTarget target;
    if (check_output_target(files, kRunLogFileName, protected_files, &target)) return 0;
    if (log.create(files, target)) {
      // Only a directory standing where the log's temporary file goes (one that holds the users
      // file, however its path is written) may stop its creation.
      FileInfo temporary;
      FUZZ_CHECK(files.stat_path(target.temporary, &temporary, /*follow_links=*/false) == 0 &&
                 temporary.is_directory);
      return 0;
    }
    // Making room for the new log never costs the board its users.
    FileInfo users;
    FUZZ_CHECK(files.stat_path(run.config_files.users_file_path, &users, /*follow_links=*/true) ==
                   0 &&
               users.is_same_file(run.config_files.users_identity));
    run.run_log.write_to(log.text());
  }
  ChangeList change_list;
  run.changes = &change_list;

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
    UserRecord record = testing::record_from(
        input.records.substr(static_cast<std::size_t>(i) * kUserRecordSize, kUserRecordSize));
    const UserRecord before = record;
    const std::size_t changes_before = change_list.changes.size();
    change_list.expected_position = i;
    record_pass(run, record, i);
    check_pass(run, before, record);
    // One change for a record whose bytes changed, none for one that did not, and the commit's
    // patches give the record the pass left.
    const bool changed = before.bytes != record.bytes;
    FUZZ_CHECK(change_list.changes.size() == changes_before + (changed ? 1 : 0));
    if (changed) FUZZ_CHECK(patched(before, change_list.changes.back()).bytes == record.bytes);
  }
  FUZZ_CHECK(!run.change_failure);

  const RunCounters& counters = run.counters;
  FUZZ_CHECK(counters.records_seen == record_count);
  FUZZ_CHECK(counters.records_altered <= counters.records_seen);
  FUZZ_CHECK(counters.auto_adjust_changes <= counters.records_altered);
  FUZZ_CHECK(counters.mass_edit_matches <= counters.records_altered);
  std::int64_t histogram_total = 0;
  for (const std::int64_t count : counters.level_histogram)
    histogram_total += count;
  FUZZ_CHECK(histogram_total <= counters.records_seen * kMaxLevels);

  if (run.settings.log_enabled) {
    if (run.settings.auto_adjust) {
      run.run_log.write_log_summary(run.settings, counters, run.mass_edit_requested);
    }
    FileIdentity written;
    FUZZ_CHECK(!log.finish(&written));
    FUZZ_CHECK(files.files.at(log.target().temporary).size() == written.size);
    log.abandon();
    FUZZ_CHECK(files.files.count(log.target().temporary) == 0);
  }
  if (run.settings.top_enabled) {
    const BulletinReport report{.run_time = run.local_run_time,
                                .counters = counters,
                                .lists = run.top_lists,
                                .lottery_enabled = run.settings.lottery_enabled};
    for (std::size_t format = 0; format < kBulletinFormats; ++format) {
      const std::string text = bulletin_text(static_cast<BulletinFormat>(format), report);
      FUZZ_CHECK(text.ends_with("\n"));
    }
  }
  return 0;
}
