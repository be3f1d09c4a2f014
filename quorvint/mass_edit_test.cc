/*
 * Checks the mass edit from the typed words to the bytes of the changed record, mostly by tables
 * of cases. The parse table sends each command line through upper_case_arguments and
 * parse_edit_rule and compares the rule field by field. The apply table parses a condition and an
 * action that are already upper case, runs the rule on a built record and compares the whole
 * record. Smaller tests pin the upper-casing, the usage text and the wording of the doubts.
 */
#include "quorvint/mass_edit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

// Conditions and actions by name, so that each case reads as the rule it expects.
struct Condition {
  ConditionKind kind;
  // Zero for the level kinds, where it is not compared.
  FlagBit flag;
  std::int16_t value;
};
struct Action {
  ActionKind kind;
  FlagBit flag;
  std::int16_t value;
};

// Flag `digit` (1 to 8) of flag set `set` ('A' to 'D').
FlagBit flag(char set, int digit) {
  // flag('B', 8) is set_index 1 and mask 0x80.
  return {static_cast<std::uint8_t>(set - 'A'), static_cast<std::uint8_t>(1u << (digit - 1))};
}

Condition level_less(std::int16_t value) {
  return {ConditionKind::level_less, {}, value};
}
Condition level_equal(std::int16_t value) {
  return {ConditionKind::level_equal, {}, value};
}
Condition level_greater(std::int16_t value) {
  return {ConditionKind::level_greater, {}, value};
}
// The value is 1 for a flag that must be set and 0 for one that must be clear.
Condition flag_is(char set, int digit, std::int16_t value) {
  return {ConditionKind::flag, flag(set, digit), value};
}
Action set_level(std::int16_t value) {
  return {ActionKind::set_level, {}, value};
}
Action set_flag(char set, int digit, std::int16_t value) {
  return {ActionKind::flag, flag(set, digit), value};
}

struct Expected {
  Condition condition;
  Action action;
};

struct ParseCase {
  std::vector<std::string> arguments;  // as typed, before upper-casing
  // With empty arguments, nothing stands for EditRequest::none instead.
  std::optional<Expected> rule;        // nothing: the usage text
};

// Takes the words by value, because upper-casing changes them in place and the table is const.
EditRequest parse_typed(std::vector<std::string> arguments, EditRule* rule) {
  upper_case_arguments(arguments);
  return parse_edit_rule(arguments, rule);
}

// The refused rows differ from an accepted form in one respect or another. "A11" has no '=' as its
// third character, and "=1=1" has one there but does not begin with a flag. "A1=-1" has the right
// shape and fails on its value. The fourth word in the row ending in "" counts although it is
// empty.
TEST(MassEditTest, ParseEditRule) {
  const std::vector<ParseCase> cases = {
      // Level conditions and the level action.
      {{"IF", "L100", "SL=20"}, Expected{level_less(100), set_level(20)}},
      {{"IF", "=5", "SL=0"}, Expected{level_equal(5), set_level(0)}},
      {{"IF", "G-3", "SL=-7"}, Expected{level_greater(-3), set_level(-7)}},
      {{"IF", "L", "SL="}, Expected{level_less(0), set_level(0)}},
      {{"IF", "G \t+12abc", "SL=30x"}, Expected{level_greater(12), set_level(30)}},
      {{"IF", "Lx5", "SL=-"}, Expected{level_less(0), set_level(0)}},
      // Flag conditions and flag actions.
      {{"IF", "A1=1", "B8=0"}, Expected{flag_is('A', 1, 1), set_flag('B', 8, 0)}},
      {{"IF", "D8=0", "C3=1"}, Expected{flag_is('D', 8, 0), set_flag('C', 3, 1)}},
      {{"IF", "C5=", "A2="}, Expected{flag_is('C', 5, 0), set_flag('A', 2, 0)}},
      {{"IF", "B2=1 and more", "D7=0xyz"}, Expected{flag_is('B', 2, 1), set_flag('D', 7, 0)}},
      {{"IF", "=1", "A1=1"}, Expected{level_equal(1), set_flag('A', 1, 1)}},
      {{"IF", "A1=1", "SL=100"}, Expected{flag_is('A', 1, 1), set_level(100)}},
      // Lower case means the same as upper case.
      {{"if", "l100", "sl=20"}, Expected{level_less(100), set_level(20)}},
      {{"If", "g5", "c4=1"}, Expected{level_greater(5), set_flag('C', 4, 1)}},
      {{"iF", "b3=0", "d1=0"}, Expected{flag_is('B', 3, 0), set_flag('D', 1, 0)}},
      // Numbers accumulate in 32 bits, wrapping, and keep their low 16 bits, signed.
      {{"IF", "=1", "SL=65537"}, Expected{level_equal(1), set_level(1)}},
      {{"IF", "=1", "SL=-1"}, Expected{level_equal(1), set_level(-1)}},
      {{"IF", "=1", "SL=4294967297"}, Expected{level_equal(1), set_level(1)}},
      {{"IF", "=1", "SL=32768"}, Expected{level_equal(1), set_level(-32768)}},
      {{"IF", "G65535", "SL=-4294967297"}, Expected{level_greater(-1), set_level(-1)}},
      {{"IF", "L99999999999", "SL=1"}, Expected{level_less(-6145), set_level(1)}},  // 0x4876E7FF
      {{"IF", "A1=65537", "B1=65536"}, Expected{flag_is('A', 1, 1), set_flag('B', 1, 0)}},
      // No arguments: no mass edit at all.
      {{}, std::nullopt},
      // Argument counts other than three.
      {{"IF"}, std::nullopt},
      {{"L10"}, std::nullopt},
      {{"IF", "L10"}, std::nullopt},
      {{"IF", "L10", "SL=5", "SL=6"}, std::nullopt},
      {{"IF", "L10", "SL=5", ""}, std::nullopt},
      // The keyword.
      {{"IFF", "L10", "SL=5"}, std::nullopt},
      {{"I", "L10", "SL=5"}, std::nullopt},
      {{"", "L10", "SL=5"}, std::nullopt},
      {{" IF", "L10", "SL=5"}, std::nullopt},
      // Conditions.
      {{"IF", "", "SL=5"}, std::nullopt},
      {{"IF", "X10", "SL=5"}, std::nullopt},
      {{"IF", "<10", "SL=5"}, std::nullopt},
      {{"IF", " L10", "SL=5"}, std::nullopt},
      {{"IF", "E1=1", "SL=5"}, std::nullopt},
      {{"IF", "A0=1", "SL=5"}, std::nullopt},
      {{"IF", "A9=1", "SL=5"}, std::nullopt},
      {{"IF", "A1=2", "SL=5"}, std::nullopt},
      {{"IF", "A1=-1", "SL=5"}, std::nullopt},
      {{"IF", "A1-1", "SL=5"}, std::nullopt},
      {{"IF", "A11", "SL=5"}, std::nullopt},
      {{"IF", "A1", "SL=5"}, std::nullopt},
      {{"IF", "A", "SL=5"}, std::nullopt},
      // Actions.
      {{"IF", "L10", ""}, std::nullopt},
      {{"IF", "L10", "S"}, std::nullopt},
      {{"IF", "L10", "SL"}, std::nullopt},
      {{"IF", "L10", "SL5"}, std::nullopt},
      {{"IF", "L10", "SL-5"}, std::nullopt},
      {{"IF", "L10", "S=5"}, std::nullopt},
      {{"IF", "L10", "XL=5"}, std::nullopt},
      {{"IF", "L10", "S1=1"}, std::nullopt},
      {{"IF", "L10", "A"}, std::nullopt},
      {{"IF", "L10", "A1"}, std::nullopt},
      {{"IF", "L10", "A11"}, std::nullopt},
      {{"IF", "L10", "E1=1"}, std::nullopt},
      {{"IF", "L10", "A0=1"}, std::nullopt},
      {{"IF", "L10", "A9=1"}, std::nullopt},
      {{"IF", "L10", "A1=2"}, std::nullopt},
      {{"IF", "L10", "=1=1"}, std::nullopt},
  };
  for (const ParseCase& c : cases) {
    std::string shown;
    // The brackets keep empty words and leading spaces visible in a failure message, as in [IF][
    // L10][SL=5].
    for (const std::string& a : c.arguments)
      shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    EditRule rule;
    const EditRequest request = parse_typed(c.arguments, &rule);
    // Has to come before the test of c.rule: this row has no rule either, but expects `none` and
    // not `bad_command_line`.
    if (c.arguments.empty()) {
      EXPECT_EQ(request, EditRequest::none);
      continue;
    }
    if (!c.rule) {
      EXPECT_EQ(request, EditRequest::bad_command_line);
      continue;
    }
    // Ends the whole test on a mismatch, since the fields compared below are filled in only for an
    // accepted edit.
    ASSERT_EQ(request, EditRequest::edit);
    const Condition& condition = c.rule->condition;
    EXPECT_EQ(rule.condition_kind, condition.kind);
    // The flag means something only for a flag condition; the value below is compared for every
    // kind, as the level or as 0 or 1.
    if (condition.kind == ConditionKind::flag) {
      EXPECT_EQ(rule.condition_flag.set_index, condition.flag.set_index);
      EXPECT_EQ(rule.condition_flag.mask, condition.flag.mask);
    }
    EXPECT_EQ(rule.condition_value, condition.value);
    const Action& action = c.rule->action;
    EXPECT_EQ(rule.action_kind, action.kind);
    if (action.kind == ActionKind::flag) {
      EXPECT_EQ(rule.action_flag.set_index, action.flag.set_index);
      EXPECT_EQ(rule.action_flag.mask, action.flag.mask);
    }
    EXPECT_EQ(rule.action_value, action.value);
  }
}

// The characters ` { @ [ stand directly beside the letter ranges in ASCII. A range one too wide
// would turn ` into @ or { into [, and the bytes above 0x7F must pass through as they are.
TEST(MassEditTest, UpperCasesOnlyTheLettersAToZ) {
  std::vector<std::string> arguments = {"if", "sl=a1z", "\x84\x94\x81-{}~`@[", ""};
  upper_case_arguments(arguments);
  EXPECT_EQ(arguments, (std::vector<std::string>{"IF", "SL=A1Z", "\x84\x94\x81-{}~`@[", ""}));
}

// Levels are written as the record stores them, unsigned, so a level of -1 appears as 65535. The
// array positions 0 to 3 are the flag sets A to D, and the lowest bit of each byte is flag 1.
struct ApplyCase {
  const char* condition;
  const char* action;
  std::uint16_t level;
  std::array<std::uint8_t, 4> flags;
  bool holds;
  std::uint16_t level_after;
  std::array<std::uint8_t, 4> flags_after;
};

// In the row "B5=0", flag 5 is the bit 0x10 and 0xEF has every bit but that one, so the condition
// holds and C2 sets 0x02 in the third byte. In the row "L0", a stored 32768 compares as -32768 and
// is less than 0. Where a condition does not hold, the level and flags after repeat those before.
TEST(MassEditTest, ApplyEditRule) {
  const std::vector<ApplyCase> cases = {
      // Level comparisons are signed: a stored 65535 is -1.
      {"L10", "SL=5", 9, {}, true, 5, {}},
      {"L10", "SL=5", 10, {}, false, 10, {}},
      {"L10", "SL=5", 65535, {}, true, 5, {}},
      {"L0", "SL=5", 32768, {}, true, 5, {}},
      {"L", "SL=5", 0, {}, false, 0, {}},
      {"=10", "SL=-1", 10, {}, true, 65535, {}},
      {"=10", "SL=-1", 11, {}, false, 11, {}},
      {"=-1", "SL=7", 65535, {}, true, 7, {}},
      {"G10", "SL=", 11, {}, true, 0, {}},
      {"G10", "SL=", 10, {}, false, 10, {}},
      {"G10", "SL=", 65535, {}, false, 65535, {}},
      {"G-2", "SL=5", 65535, {}, true, 5, {}},
      // A match whose action changes nothing still holds.
      {"=10", "SL=10", 10, {}, true, 10, {}},
      {"A1=1", "A1=1", 10, {0x01, 0, 0, 0}, true, 10, {0x01, 0, 0, 0}},
      // Flag conditions look at their own bit only.
      {"A1=1", "B8=1", 10, {0xFE, 0, 0, 0}, false, 10, {0xFE, 0, 0, 0}},
      {"A1=1", "B8=1", 10, {0x01, 0x01, 0, 0}, true, 10, {0x01, 0x81, 0, 0}},
      {"A1=0", "B8=1", 10, {0xFE, 0, 0, 0}, true, 10, {0xFE, 0x80, 0, 0}},
      {"A1=0", "B8=1", 10, {0xFF, 0, 0, 0}, false, 10, {0xFF, 0, 0, 0}},
      {"D8=1", "D8=0", 10, {0, 0, 0, 0xFF}, true, 10, {0, 0, 0, 0x7F}},
      {"C3=1", "C3=0", 10, {0xFF, 0xFF, 0x04, 0xFF}, true, 10, {0xFF, 0xFF, 0x00, 0xFF}},
      {"B5=0", "C2=1", 10, {0, 0xEF, 0, 0}, true, 10, {0, 0xEF, 0x02, 0}},
      {"B5=1", "SL=99", 10, {0, 0x10, 0, 0}, true, 99, {0, 0x10, 0, 0}},
      {"=10", "A8=0", 10, {0x80, 0x80, 0x80, 0x80}, true, 10, {0x00, 0x80, 0x80, 0x80}},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " " + c.action);
    EditRule rule;
    // The parser is called without upper-casing, so the words in the table must be upper case
    // already. A refused row stops the test before a partly filled rule can be applied.
    ASSERT_EQ(parse_edit_rule(std::vector<std::string>{"IF", c.condition, c.action}, &rule),
              EditRequest::edit);
    // The name and the upload count give the record contents that no rule may touch.
    const std::string before =
        testing::make_record({.name = "Ann", .level = c.level, .uploads = 3, .flags = c.flags});
    UserRecord record = testing::record_from(before);
    EXPECT_EQ(apply_edit_rule(rule, record), c.holds);
    // Starts from the original bytes and changes only the level and the flags, so a stray write
    // anywhere else in the record makes the comparison fail.
    const std::string expected =
        testing::with_flags(testing::with_level(before, c.level_after), c.flags_after);
    EXPECT_EQ(std::string(record.bytes.begin(), record.bytes.end()), expected);
  }
}

TEST(MassEditTest, UsageText) {
  const std::string sixteen(16, ' ');
  const std::string ten(10, ' ');
  // The space after each \xFE also ends the escape: a hexadecimal escape takes in all hexadecimal
  // digits that follow, and the E of ERROR or the F of Format would be one.
  EXPECT_EQ(usage_text(),
            " \xFE ERROR: Bad command line\n\n\n"
            " \xFE Format \xFE For Auto-Update only:\n\n" +
                sixteen + "QUORVINT\n\n\n" + ten + "\xFE For Mass-User-Edit:\n\n" + sixteen +
                "QUORVINT IF <L|G|=|flag=><value> <SL=|flag=><value>\n\n\n");
}

// Each doubt is a number that reads as other than it looks, so --strict stops for every one.
TEST(MassEditTest, EveryDoubtIsAMisreading) {
  // The words must be upper-cased and well formed, because edit_rule_doubts does not check the
  // grammar itself.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> doubts;
  };
  // 99999 less 2 * 65536 is -31073. SL=40000 in the same row adds no doubt, since a level to be
  // set may go up to 65535.
  const Case cases[] = {
      {{"IF", "L10", "SL=20"}, {}},
      {{"IF", "A1=", "SL="},
       {"\"A1=\" holds no number, which reads as 0", "\"SL=\" holds no number, which reads as 0"}},
      {{"IF", "G99999", "SL=40000"}, {"\"G99999\" is beyond 16 signed bits and reads as -31073"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (const Warning& doubt : edit_rule_doubts(c.words)) {
      texts.push_back(doubt.text);
      EXPECT_EQ(doubt.kind, WarningKind::misreading) << doubt.text;
    }
    // Comparing the whole list also checks the count and the order, with the condition's doubt
    // ahead of the action's.
    EXPECT_EQ(texts, c.doubts);
  }
}

}  // namespace
}  // namespace qv
