#pragma once

// The mass user edit: "IF <condition> <action>" on the command line, applied to every record
// that meets the condition.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"
#include "common/failure.h"
#include "common/user_record.h"

namespace qv {

enum class ConditionKind : std::uint8_t {
  flag,           // one flag of one flag set is set (value 1) or clear (value 0)
  level_less,     // the security level is less than the value
  level_equal,    // ... equal to it
  level_greater,  // ... greater than it
};

enum class ActionKind : std::uint8_t {
  flag,       // set (value 1) or clear (value 0) one flag of one flag set
  set_level,  // set the security level to the value
};

// One flag: its set A to D as the index 0 to 3, and its single bit.
struct FlagBit {
  std::uint8_t set_index = 0;
  std::uint8_t mask = 0;
};

struct EditRule {
  ConditionKind condition_kind = ConditionKind::flag;
  FlagBit condition_flag;            // for ConditionKind::flag
  std::int16_t condition_value = 0;  // the level compared with, or 1 set and 0 clear
  ActionKind action_kind = ActionKind::flag;
  FlagBit action_flag;            // for ActionKind::flag
  std::int16_t action_value = 0;  // the level to set, or 1 set and 0 clear
};

enum class EditRequest { none, edit, bad_command_line };

// The usage text printed for any bad command line.
std::string_view usage_text();

// A bad command line: the usage text on the screen, and `why` on standard error.
Failure bad_command_line(std::string why);

// Converts the letters a to z of every argument to upper case, in place.
void upper_case_arguments(std::span<std::string> arguments);

// Parses the upper-cased arguments after the program name. `none` without arguments; `edit`
// with *rule filled; `bad_command_line` for anything else the grammar does not accept.
EditRequest parse_edit_rule(std::span<const std::string> arguments, EditRule* rule);

// For an accepted command line (upper-cased), what looks like a mistake: a number that is
// empty or holds no digits (read as 0: "SL=" sets the level 0), or one beyond 16 bits. Each
// reads as other than it looks, so --strict makes it an error.
std::vector<Warning> edit_rule_doubts(std::span<const std::string> arguments);

// The words after the options as a run reads them: none, or a mass edit into *rule (with
// *requested set and each doubt warned of), or the bad command line they make.
std::optional<Failure> read_mass_edit(std::span<const std::string> words, Diagnostics& diagnostics,
                                      EditRule* rule, bool* requested);

// Tests the condition on the record as it stands and, when it holds, carries out the action.
// Returns whether the condition held, even when the action changed nothing.
bool apply_edit_rule(const EditRule& rule, UserRecord& record);

}  // namespace qv
