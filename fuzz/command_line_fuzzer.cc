// Any argument vector after the program name: the input is split at zero bytes, as no
// argument can hold one. The parser accepts exactly the grammar's rules, and a whole run over
// a NOAUTO board either prints the usage text (or "Nothing to do!" without arguments) and
// leaves the users file alone, or edits it as the rule says and nothing more.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "quorvint/mass_edit.h"

namespace qv::fuzz {
namespace {

constexpr std::size_t kMaxArguments = 8;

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

// A record the edit changed holds the action's result, and differs in nothing else.
void check_edited(const EditRule& rule, const std::string& before, const std::string& after) {
  FUZZ_CHECK(only_levels_and_flags_changed(before, after));
  for (std::size_t at = 0; at + kUserRecordSize <= before.size(); at += kUserRecordSize) {
    UserRecord old_record, new_record;
    std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(at), kUserRecordSize,
                old_record.bytes.begin());
    std::copy_n(after.begin() + static_cast<std::ptrdiff_t>(at), kUserRecordSize,
                new_record.bytes.begin());
    if (old_record.bytes == new_record.bytes) continue;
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
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  using namespace qv::fuzz;

  const std::vector<std::string> given = split_arguments(data, size);
  std::vector<std::string> arguments = given;
  upper_case_arguments(arguments);
  for (std::size_t i = 0; i < given.size(); ++i) {
    FUZZ_CHECK(arguments[i].size() == given[i].size());
    for (std::size_t j = 0; j < given[i].size(); ++j) {
      const char c = given[i][j];
      FUZZ_CHECK(arguments[i][j] == (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
  }
  EditRule rule;
  const EditRequest request = parse_edit_rule(arguments, &rule);
  FUZZ_CHECK((request == EditRequest::none) == given.empty());
  if (request == EditRequest::edit) {
    FUZZ_CHECK(given.size() == 3 && arguments[0] == "IF");
    check_rule(rule);
  }

  testing::MemoryFileOps files;
  files.files["QUORVINT.CFG"] = "USERS.BBS\nNOAUTO\n";
  files.files["USERS.BBS"] = seed_users();
  const RunOutcome outcome = run_level_manager(files, given);
  FUZZ_CHECK(files.open_handles() == 0);
  const std::string& users = files.files["USERS.BBS"];
  switch (request) {
    case EditRequest::none:
      FUZZ_CHECK(outcome.status == 1 && outcome.screen.find("Nothing to do!") != std::string::npos);
      FUZZ_CHECK(users == seed_users());
      break;
    case EditRequest::bad_command_line: {
      const std::string usage(usage_text());
      FUZZ_CHECK(outcome.status == 1);
      FUZZ_CHECK(
          outcome.screen.size() >= usage.size() &&
          outcome.screen.compare(outcome.screen.size() - usage.size(), usage.size(), usage) == 0);
      FUZZ_CHECK(users == seed_users());
      break;
    }
    case EditRequest::edit:
      FUZZ_CHECK(outcome.status == 0);
      FUZZ_CHECK(outcome.screen.find(" \xFE done mass user edit, ") != std::string::npos);
      check_edited(rule, seed_users(), users);
      break;
  }
  return 0;
}
