// Any argument vector after the program name: the input is split at zero bytes, as no
// argument can hold one. Words that begin with "--" are options, the rest the mass edit. The
// parser accepts exactly the grammar's rules, and a whole run over a NOAUTO board answers
// --help and --version, and an unknown option (a start of a name among them, or one without
// its value, or --json out of place) with the usage text, without touching a file; a check changes
// nothing and fails exactly when the mass edit is bad or doubtful; a run prints the usage text (or
// "Nothing to do!" without a mass edit) and leaves the board alone, or edits the users file as the
// rule says and nothing more, unless --strict stops it for a doubt; a dry run of the same edit
// lists exactly the records the edit changes, on the screen or as JSON Lines; --last and
// --explain, whatever else the command line holds, leave every file as it was. A report asked
// for with --report=FILE is the only file it adds, and says the run's exit status. The seeds
// are in fuzz/corpus/command_line_fuzzer/.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "quorvint/mass_edit.h"
#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"

namespace qv::fuzz {
namespace {

constexpr std::size_t kMaxArguments = 8;
const std::string kUsersPath = "USERS.BBS";
const std::string kVersion = "quorvint 2.31\n";

std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  if (size == 0) return arguments;
  arguments.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) {
      arguments.back().push_back(static_cast<char>(data[i]));
    } else if (arguments.size() < kMaxArguments) {
      arguments.emplace_back();
    } else {
      break;
    }
  }
  return arguments;
}

bool is_single_bit(std::uint8_t mask) {
  return mask != 0 && (mask & (mask - 1)) == 0;
}

bool is_flag(const FlagBit& flag) {
  return flag.set_index < 4 && is_single_bit(flag.mask);
}

void check_rule(const EditRule& rule) {
  FUZZ_CHECK(rule.condition_kind <= ConditionKind::level_greater);
  if (rule.condition_kind == ConditionKind::flag) {
    FUZZ_CHECK(is_flag(rule.condition_flag));
    FUZZ_CHECK(rule.condition_value == 0 || rule.condition_value == 1);
  }
  FUZZ_CHECK(rule.action_kind <= ActionKind::set_level);
  if (rule.action_kind == ActionKind::flag) {
    FUZZ_CHECK(is_flag(rule.action_flag));
    FUZZ_CHECK(rule.action_value == 0 || rule.action_value == 1);
  }
}

UserRecord record_at(const std::string& file, std::size_t at) {
  return testing::record_from(file.substr(at, kUserRecordSize));
}

// A record the edit changed holds the action's result, and differs in nothing else. Returns
// how many records changed.
std::size_t check_edited(const EditRule& rule, const std::string& before,
                         const std::string& after) {
  FUZZ_CHECK(only_levels_and_flags_changed(before, after));
  std::size_t changed_records = 0;
  for (std::size_t at = 0; at + kUserRecordSize <= before.size(); at += kUserRecordSize) {
    const UserRecord old_record = record_at(before, at);
    const UserRecord new_record = record_at(after, at);
    if (old_record.bytes == new_record.bytes) continue;
    ++changed_records;
    if (rule.action_kind == ActionKind::set_level) {
      FUZZ_CHECK(security_level(new_record) == rule.action_value);
      for (int set = 0; set < 4; ++set)
        FUZZ_CHECK(flag_set(new_record, set) == flag_set(old_record, set));
    } else {
      FUZZ_CHECK(security_level(new_record) == security_level(old_record));
      for (int set = 0; set < 4; ++set) {
        const std::uint8_t changed = flag_set(new_record, set) ^ flag_set(old_record, set);
        FUZZ_CHECK(changed == (set == rule.action_flag.set_index ? rule.action_flag.mask : 0));
      }
      const FlagBit& flag = rule.action_flag;
      const bool now_set = (flag_set(new_record, flag.set_index) & flag.mask) != 0;
      FUZZ_CHECK(now_set == (rule.action_value == 1));
    }
  }
  return changed_records;
}

// A run given --report=FILE adds or replaces at most one file besides the board's own: a
// report, one JSON object that gives the run's exit status. It is taken away here, so that what
// the checks then see is the run alone.
RunOutcome run_taking_report(testing::MemoryFileOps& files, const std::vector<std::string>& given,
                             const SplitCommandLine& command_line) {
  if (!command_line.value("report")) return run_level_manager(files, given);
  const FileSet before = all_files(files);
  RunOutcome outcome = run_level_manager(files, given);
  int reports = 0;
  for (const auto& [path, content] : all_files(files)) {
    const auto was = before.find(path);
    if (was != before.end() && was->second == content) continue;
    if (content.empty() || content.front() != '{') continue;
    if (was != before.end() && !was->second.empty() && was->second.front() != '{') continue;
    const nlohmann::json report = nlohmann::json::parse(content, nullptr, false);
    FUZZ_CHECK(report.is_object());
    FUZZ_CHECK(report.value("exit_status", -1) == outcome.status);
    FUZZ_CHECK(files.remove(path) == 0);
    ++reports;
  }
  FUZZ_CHECK(reports <= 1);
  return outcome;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

testing::MemoryFileOps noauto_board() {
  // NOAUTO ends what the run reads of the file.
  return board(testing::ConfigText{.mode = "NOAUTO", .ends_before = Directive::lottery}.text());
}

// The command line as given, and once more with --dry-run in front when it is a real edit.
void check_edit_run(const std::vector<std::string>& given, const SplitCommandLine& command_line,
                    const EditRule& rule) {
  testing::MemoryFileOps files = noauto_board();
  const FileSet before = all_files(files);
  const RunOutcome outcome = run_taking_report(files, given, command_line);
  const bool as_json = command_line.has("json");
  check_run(before, files, outcome, kUsersPath, command_line.has("dry-run"));
  FUZZ_CHECK(outcome.status == 0);
  if (as_json) {
    FUZZ_CHECK(outcome.screen.empty());
  } else {
    FUZZ_CHECK(outcome.screen.find(" \xFE done mass user edit, ") != std::string::npos);
  }
  if (command_line.has("dry-run")) return;
  const std::size_t changed = check_edited(rule, seed_users(), files.files.at(kUsersPath));

  for (const bool json : {false, true}) {
    std::vector<std::string> dry = given;
    dry.insert(dry.begin(), "--dry-run");
    if (json) dry.insert(dry.begin(), "--json");
    testing::MemoryFileOps dry_files = noauto_board();
    const RunOutcome dry_outcome = run_taking_report(dry_files, dry, command_line);
    check_run(before, dry_files, dry_outcome, kUsersPath, /*dry_run=*/true);
    FUZZ_CHECK(dry_outcome.status == 0);
    if (json) {
      FUZZ_CHECK(dry_outcome.screen.empty());
      FUZZ_CHECK(count_of(dry_outcome.data, "\n") == changed);
      FUZZ_CHECK(changed == 0 || dry_outcome.data.starts_with("{\"record\":"));
    } else {
      FUZZ_CHECK(count_of(dry_outcome.screen, "\n    record ") == changed);
    }
  }
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  using namespace qv::fuzz;

  const std::vector<std::string> given = split_arguments(data, size);
  const SplitCommandLine command_line = split_quorvint_options(given);
  std::vector<std::string> words = command_line.words;
  upper_case_arguments(words);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& original = command_line.words[i];
    FUZZ_CHECK(words[i].size() == original.size());
    for (std::size_t j = 0; j < original.size(); ++j) {
      const char c = original[j];
      FUZZ_CHECK(words[i][j] == (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
  }
  EditRule rule;
  const EditRequest parsed = parse_edit_rule(words, &rule);
  FUZZ_CHECK((parsed == EditRequest::none) == words.empty());
  if (parsed == EditRequest::edit) {
    FUZZ_CHECK(words.size() == 3 && words[0] == "IF");
    check_rule(rule);
  }

  if (command_line.has("help") || command_line.has("version")) {
    testing::MemoryFileOps files = noauto_board();
    const int calls_before = files.total_calls();
    const RunOutcome outcome = run_level_manager(files, given);
    FUZZ_CHECK(outcome.status == 0);
    FUZZ_CHECK(files.total_calls() == calls_before);
    FUZZ_CHECK(outcome.diagnostics.empty());
    if (command_line.has("help")) {
      FUZZ_CHECK(outcome.screen.starts_with("Usage: quorvint [--dry-run [--json]] [--strict]"));
    } else {
      FUZZ_CHECK(outcome.screen == kVersion);
    }
    return 0;
  }

  if (command_line.unknown_option) {
    testing::MemoryFileOps files = noauto_board();
    const FileSet before = all_files(files);
    const int calls_before = files.total_calls();
    const RunOutcome outcome = run_taking_report(files, given, command_line);
    FUZZ_CHECK(outcome.status == 1);
    // Only a report, when one is asked for, says what became of the command line.
    if (command_line.value("report")) {
      FUZZ_CHECK(all_files(files) == before);
    } else {
      FUZZ_CHECK(files.total_calls() == calls_before);
    }
    // With --dry-run --json the screen goes nowhere, and the failure is said on standard
    // error alone.
    const bool quiet = command_line.has("dry-run") && command_line.has("json");
    FUZZ_CHECK(outcome.screen == (quiet ? "" : testing::kBanner + std::string(usage_text())));
    FUZZ_CHECK(outcome.diagnostics.starts_with(
        command_line.missing_value ? "quorvint: the option " : "quorvint: unknown option "));
    // A start of a name, or a slip in one, is refused, and standard error names what was meant.
    if (!command_line.hint.empty()) {
      FUZZ_CHECK(outcome.diagnostics.find("\nquorvint: " + command_line.hint + "\n") !=
                 std::string::npos);
    }
    return 0;
  }
  // --last and --explain only look, and say on standard error why they could not.
  if (command_line.has("last") || command_line.has("explain")) {
    testing::MemoryFileOps files = noauto_board();
    const FileSet before = all_files(files);
    const RunOutcome outcome = run_taking_report(files, given, command_line);
    FUZZ_CHECK(all_files(files) == before);
    FUZZ_CHECK(files.open_handles() == 0);
    FUZZ_CHECK(outcome.status == 0 || outcome.status == 1);
    FUZZ_CHECK(outcome.status == 0 || !outcome.diagnostics.empty());
    return 0;
  }
  // --json lists a run's dry run, and only that.
  if (command_line.has("json") && (!command_line.has("dry-run") || command_line.has("undo")) &&
      !command_line.has("check")) {
    testing::MemoryFileOps files = noauto_board();
    const FileSet before = all_files(files);
    const RunOutcome outcome = run_taking_report(files, given, command_line);
    check_run(before, files, outcome, kUsersPath, /*dry_run=*/true);
    FUZZ_CHECK(outcome.status == 1);
    FUZZ_CHECK(outcome.data.empty());
    FUZZ_CHECK(outcome.screen ==
               (command_line.has("dry-run") ? "" : testing::kBanner + std::string(usage_text())));
    FUZZ_CHECK(outcome.diagnostics.starts_with("quorvint: --"));
    return 0;
  }
  const bool doubtful = parsed == EditRequest::edit && !edit_rule_doubts(words).empty();
  // A check runs nothing, so what only a run does makes the command line bad.
  if (command_line.has("check") &&
      (command_line.has("undo") || command_line.has("json") || command_line.value("report"))) {
    testing::MemoryFileOps files = noauto_board();
    const FileSet before = all_files(files);
    const RunOutcome outcome = run_taking_report(files, given, command_line);
    FUZZ_CHECK(outcome.status == 1);
    FUZZ_CHECK(all_files(files) == before);
    FUZZ_CHECK(outcome.diagnostics.starts_with("quorvint: --check looks at the board"));
    return 0;
  }
  if (command_line.has("check")) {
    testing::MemoryFileOps files = noauto_board();
    const FileSet before = all_files(files);
    const RunOutcome outcome = run_taking_report(files, given, command_line);
    FUZZ_CHECK(files.open_handles() == 0);
    FUZZ_CHECK(all_files(files) == before);
    FUZZ_CHECK(outcome.screen.starts_with("line 1    users file     USERS.BBS\n"));
    FUZZ_CHECK(outcome.status == (parsed == EditRequest::bad_command_line || doubtful ? 1 : 0));
    return 0;
  }
  // --undo takes no mass edit, and a board without QUORVINT.LST has no run to take back: either
  // way the undo stops and leaves the board alone.
  if (command_line.has("undo")) {
    testing::MemoryFileOps files = noauto_board();
    const FileSet before = all_files(files);
    const RunOutcome outcome = run_taking_report(files, given, command_line);
    check_run(before, files, outcome, kUsersPath, command_line.has("dry-run"));
    FUZZ_CHECK(outcome.status == 1);
    FUZZ_CHECK(!outcome.diagnostics.empty());
    if (words.empty()) {
      FUZZ_CHECK(outcome.screen.find(" \xFE ERROR: Nothing to undo: ") != std::string::npos);
    } else {
      FUZZ_CHECK(outcome.screen.ends_with(usage_text()));
    }
    return 0;
  }
  const EditRequest request = parsed;
  if (request == EditRequest::edit && !(doubtful && command_line.has("strict"))) {
    check_edit_run(given, command_line, rule);
    return 0;
  }
  testing::MemoryFileOps files = noauto_board();
  const FileSet before = all_files(files);
  const RunOutcome outcome = run_taking_report(files, given, command_line);
  check_run(before, files, outcome, kUsersPath, command_line.has("dry-run"));
  FUZZ_CHECK(outcome.status == 1);
  // Either way the sysop learns on standard error what was wrong with the command line.
  FUZZ_CHECK(!outcome.diagnostics.empty());
  // With --dry-run --json the screen goes nowhere, and what it would say is said there too.
  const bool quiet = command_line.has("dry-run") && command_line.has("json");
  const std::string& said = quiet ? outcome.diagnostics : outcome.screen;
  if (quiet) FUZZ_CHECK(outcome.screen.empty());
  if (request == EditRequest::none) {
    FUZZ_CHECK(said.find("Nothing to do!") != std::string::npos);
  } else if (request == EditRequest::edit) {
    FUZZ_CHECK(said.find("--strict made the warnings errors") != std::string::npos);
  } else if (quiet) {
    FUZZ_CHECK(said.find("quorvint: Bad command line\n") != std::string::npos);
  } else {
    FUZZ_CHECK(outcome.screen.ends_with(usage_text()));
  }
  return 0;
}
