#pragma once

// The mass user edit: "IF <condition> <action>" on the command line, applied to every record
// that meets the condition.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/user_record.h"

namespace qv {

inline constexpr std::uint8_t kConditionLevelLess = 4;
inline constexpr std::uint8_t kConditionLevelEqual = 5;
inline constexpr std::uint8_t kConditionLevelGreater = 6;
inline constexpr std::uint8_t kActionSetLevel = 4;

struct EditRule {
  std::uint8_t condition_kind = 0;  // 0..3: a flag of set A..D; 4, 5, 6: level <, =, >
  std::uint8_t condition_mask = 0;
  std::int16_t condition_value = 0;  // flags: 1 set, 0 clear
  std::uint8_t action_kind = 0;      // 0..3: a flag of set A..D; 4: set the level
  std::uint8_t action_mask = 0;
  std::int16_t action_value = 0;
};

enum class EditRequest { none, edit, bad_command_line };

// The usage text printed for any bad command line.
std::string_view usage_text();

// Converts the letters a to z of every argument to upper case, in place.
void upper_case_arguments(std::span<std::string> arguments);

// Parses the upper-cased arguments after the program name. `none` without arguments; `edit`
// with *rule filled; `bad_command_line` for anything else the grammar does not accept.
EditRequest parse_edit_rule(std::span<const std::string> arguments, EditRule* rule);

// Tests the condition on the record as it stands and, when it holds, carries out the action.
// Returns whether the condition held, even when the action changed nothing.
bool apply_edit_rule(const EditRule& rule, UserRecord& record);

}  // namespace qv
