#include "quorvint/mass_edit.h"

#include "quorvint/number_text.h"

namespace qv {
namespace {

struct FlagSpec {
  std::uint8_t set_index;
  std::uint8_t mask;
};

// A flag set letter A to D and a flag digit 1 to 8 at the start of `text`.
std::optional<FlagSpec> read_flag(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  if (text[0] < 'A' || text[0] > 'D' || text[1] < '1' || text[1] > '8') return std::nullopt;
  return FlagSpec{static_cast<std::uint8_t>(text[0] - 'A'),
                  static_cast<std::uint8_t>(1u << (text[1] - '1'))};
}

bool is_flag_value(std::int16_t value) {
  return value == 0 || value == 1;
}

bool parse_condition(std::string_view text, EditRule* rule) {
  if (text.empty()) return false;
  switch (text[0]) {
    case 'L':
      rule->condition_kind = kConditionLevelLess;
      break;
    case '=':
      rule->condition_kind = kConditionLevelEqual;
      break;
    case 'G':
      rule->condition_kind = kConditionLevelGreater;
      break;
    default: {
      const auto flag = read_flag(text);
      if (!flag || text.size() < 3 || text[2] != '=') return false;
      rule->condition_kind = flag->set_index;
      rule->condition_mask = flag->mask;
      rule->condition_value = read_integer_text(text.substr(3)).value;
      return is_flag_value(rule->condition_value);
    }
  }
  rule->condition_value = read_integer_text(text.substr(1)).value;
  return true;
}

bool parse_action(std::string_view text, EditRule* rule) {
  if (text.size() < 3 || text[2] != '=') return false;
  rule->action_value = read_integer_text(text.substr(3)).value;
  if (text.starts_with("SL")) {
    rule->action_kind = kActionSetLevel;
    return true;
  }
  const auto flag = read_flag(text);
  if (!flag) return false;
  rule->action_kind = flag->set_index;
  rule->action_mask = flag->mask;
  return is_flag_value(rule->action_value);
}

}  // namespace

std::string_view usage_text() {
  return " \xFE ERROR: Bad command line\n\n\n"
         " \xFE Format \xFE For Auto-Update only:\n\n"
         "                QUORVINT\n\n\n"
         "          \xFE For Mass-User-Edit:\n\n"
         "                QUORVINT IF <L|G|=|flag=><value> <SL=|flag=><value>\n\n\n";
}

void upper_case_arguments(std::span<std::string> arguments) {
  for (std::string& argument : arguments) {
    for (char& c : argument) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
}

EditRequest parse_edit_rule(std::span<const std::string> arguments, EditRule* rule) {
  if (arguments.empty()) return EditRequest::none;
  *rule = EditRule{};
  if (arguments.size() != 3 || arguments[0] != "IF" || !parse_condition(arguments[1], rule) ||
      !parse_action(arguments[2], rule)) {
    return EditRequest::bad_command_line;
  }
  return EditRequest::edit;
}

bool apply_edit_rule(const EditRule& rule, UserRecord& record) {
  bool holds;
  if (rule.condition_kind < 4) {
    const bool flag_set_now = (flag_set(record, rule.condition_kind) & rule.condition_mask) != 0;
    holds = rule.condition_value == 1 ? flag_set_now : !flag_set_now;
  } else {
    const std::int16_t level = security_level(record);
    holds = rule.condition_kind == kConditionLevelLess    ? level < rule.condition_value
            : rule.condition_kind == kConditionLevelEqual ? level == rule.condition_value
                                                          : level > rule.condition_value;
  }
  if (!holds) return false;
  if (rule.action_kind == kActionSetLevel) {
    set_security_level(record, rule.action_value);
  } else if (rule.action_value == 1) {
    flag_set(record, rule.action_kind) |= rule.action_mask;
  } else {
    flag_set(record, rule.action_kind) &= static_cast<std::uint8_t>(~rule.action_mask);
  }
  return true;
}

}  // namespace qv
