/*
 * Turns the words of a mass edit into an EditRule and carries that rule out on one user record at
 * a time. read_mass_edit upper-cases a copy of the words, parse_edit_rule fills the rule from
 * them, and edit_rule_doubts then reads the same words again for numbers that mean something other
 * than they show. The parser knows upper-case letters only, so upper_case_arguments has to run
 * before it. apply_edit_rule needs nothing but a filled rule and a record.
 */
#include "quorvint/mass_edit.h"

#include <algorithm>
#include <optional>

#include "common/ascii.h"
#include "common/diagnostics.h"
#include "quorvint/number_text.h"

namespace qv {
namespace {

// A flag set letter A to D and a flag digit 1 to 8 at the start of `text`.
std::optional<FlagBit> read_flag(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  if (text[0] < 'A' || text[0] > 'D' || text[1] < '1' || text[1] > '8') return std::nullopt;
  // C5 gives set_index 2 and mask 0x10.
  return FlagBit{static_cast<std::uint8_t>(text[0] - 'A'),
                 static_cast<std::uint8_t>(1u << (text[1] - '1'))};
}

// Sees the number after it was cut to 16 bits: A1=2 is refused, while A1=65537 reads as 1 and
// passes.
bool is_flag_value(std::int16_t value) {
  return value == 0 || value == 1;
}

// Writes into *rule as it goes, so after a false return the rule may be partly filled and must not
// be applied.
bool parse_condition(std::string_view text, EditRule* rule) {
  if (text.empty()) return false;
  switch (text[0]) {
    case 'L':
      rule->condition_kind = ConditionKind::level_less;
      break;
    case '=':
      rule->condition_kind = ConditionKind::level_equal;
      break;
    case 'G':
      rule->condition_kind = ConditionKind::level_greater;
      break;
    default: {
      const auto flag = read_flag(text);
      // read_flag vouches for two characters only, so the length is checked again before text[2].
      if (!flag || text.size() < 3 || text[2] != '=') return false;
      rule->condition_kind = ConditionKind::flag;
      rule->condition_flag = *flag;
      rule->condition_value = read_integer_text(text.substr(3)).value;
      return is_flag_value(rule->condition_value);
    }
  }
  // A lone "L" leaves an empty number, which reads as 0.
  rule->condition_value = read_integer_text(text.substr(1)).value;
  return true;
}

bool parse_action(std::string_view text, EditRule* rule) {
  // With three characters certain, substr(3) stays in range; "SL=" hands an empty text to the
  // number reader.
  if (text.size() < 3 || text[2] != '=') return false;
  rule->action_value = read_integer_text(text.substr(3)).value;
  if (text.starts_with("SL")) {
    rule->action_kind = ActionKind::set_level;
    return true;
  }
  const auto flag = read_flag(text);
  if (!flag) return false;
  rule->action_kind = ActionKind::flag;
  rule->action_flag = *flag;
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

Failure bad_command_line(std::string why) {
  Failure failure = Failure::in_what_the_sysop_wrote("Bad command line");
  failure.screen_text = usage_text();
  failure.detail = std::move(why);
  return failure;
}

std::optional<Failure> read_mass_edit(std::span<const std::string> given, Diagnostics& diagnostics,
                                      EditRule* rule, bool* requested) {
  // Upper-casing works in place and the given words are const, hence the copy. The warnings below
  // quote the upper-cased words.
  std::vector<std::string> words(given.begin(), given.end());
  upper_case_arguments(words);
  *requested = false;
  switch (parse_edit_rule(words, rule)) {
    case EditRequest::none:
      return std::nullopt;
    case EditRequest::edit:
      *requested = true;
      for (const Warning& doubt : edit_rule_doubts(words))
        diagnostics.warning(doubt);
      return std::nullopt;
    case EditRequest::bad_command_line:
      break;
  }
  return bad_command_line(
      "the command line is not a mass edit (IF, a condition and an action); quorvint --help "
      "shows the forms");
}

void upper_case_arguments(std::span<std::string> arguments) {
  for (std::string& argument : arguments)
    upper_case_ascii(argument);
}

EditRequest parse_edit_rule(std::span<const std::string> arguments, EditRule* rule) {
  // *rule keeps its old contents in this case; from here on it is reset first, so nothing of an
  // earlier parse survives.
  if (arguments.empty()) return EditRequest::none;
  *rule = EditRule{};
  // The count is tested first because the later tests index the words.
  if (arguments.size() != 3 || arguments[0] != "IF" || !parse_condition(arguments[1], rule) ||
      !parse_action(arguments[2], rule)) {
    return EditRequest::bad_command_line;
  }
  return EditRequest::edit;
}

namespace {

// Where the number of a condition or an action begins.
std::size_t number_start(std::string_view word, bool is_action) {
  // "SL=" and "B8=" are both three characters long. A condition must not be empty, since its first
  // character is read.
  if (is_action) return 3;
  return word[0] == 'L' || word[0] == '=' || word[0] == 'G' ? 1 : 3;
}

void add_doubt(std::vector<Warning>& doubts, std::string_view word, bool is_action) {
  const std::string_view number = word.substr(std::min(word.size(), number_start(word, is_action)));
  const IntegerText read = read_integer_text(number);
  const std::string shown = quoted(word);
  // A level to be set may be 0 to 65535, so SL=40000 raises no doubt while L40000 does. SL=100000
  // is cut to 34464, and the unsigned cast below shows that number instead of -31072.
  const bool sets_level = is_action && word.starts_with("SL");
  if (!read.has_digits) {
    doubts.push_back({shown + " holds no number, which reads as 0", WarningKind::misreading});
  } else if (sets_level && !read.fits && !read.fits_unsigned) {
    doubts.push_back({shown + " is beyond 16 bits and sets the level " +
                          std::to_string(static_cast<std::uint16_t>(read.value)),
                      WarningKind::misreading});
  } else if (!sets_level && !read.fits) {
    // The level compares as a signed 16-bit number: L40000 is L-25536.
    doubts.push_back(
        {shown + " is beyond 16 signed bits and reads as " + std::to_string(read.value),
         WarningKind::misreading});
  }
}

}  // namespace

std::vector<Warning> edit_rule_doubts(std::span<const std::string> arguments) {
  std::vector<Warning> doubts;
  if (arguments.size() != 3) return doubts;
  add_doubt(doubts, arguments[1], /*is_action=*/false);
  add_doubt(doubts, arguments[2], /*is_action=*/true);
  return doubts;
}

namespace {

bool condition_holds(const EditRule& rule, const UserRecord& record) {
  const std::int16_t level = security_level(record);
  switch (rule.condition_kind) {
    case ConditionKind::flag: {
      const FlagBit& flag = rule.condition_flag;
      const bool is_set = (flag_set(record, flag.set_index) & flag.mask) != 0;
      // Relies on the parser letting only 0 and 1 through; another value would test for a clear
      // flag.
      return rule.condition_value == 1 ? is_set : !is_set;
    }
    case ConditionKind::level_less:
      return level < rule.condition_value;
    case ConditionKind::level_equal:
      return level == rule.condition_value;
    case ConditionKind::level_greater:
      return level > rule.condition_value;
  }
  return false;
}

void carry_out_action(const EditRule& rule, UserRecord& record) {
  switch (rule.action_kind) {
    case ActionKind::set_level:
      set_security_level(record, rule.action_value);
      return;
    case ActionKind::flag: {
      std::uint8_t& flags = flag_set(record, rule.action_flag.set_index);
      if (rule.action_value == 1) {
        flags |= rule.action_flag.mask;
      } else {
        // The ~ works on an int, so the cast brings the mask back to 8 bits: clearing flag 8 in
        // 0xFF leaves 0x7F.
        flags &= static_cast<std::uint8_t>(~rule.action_flag.mask);
      }
      return;
    }
  }
}

}  // namespace

bool apply_edit_rule(const EditRule& rule, UserRecord& record) {
  if (!condition_holds(rule, record)) return false;
  carry_out_action(rule, record);
  return true;
}

}  // namespace qv
