/*
 * Checks how split_options sorts a command line into options, plain words and one refused option,
 * and which hint goes with a refusal. The first two tests run tables of argument lists through the
 * parser and compare fields of the result; the last asks the result about repeated and absent
 * options. The option tables are constants and every call returns a fresh result, so no case
 * depends on the ones before it.
 */
#include "common/options.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace qv {
namespace {

// The cases below lean on this mix: one name with a short form, one plain switch and one that
// takes a value. The names begin with different letters, so a start as short as "--d" can point to
// one option only.
constexpr KnownOption kKnown[] = {
    {.name = "help", .short_name = 'h'},
    {.name = "dry-run"},
    {.name = "report", .takes_value = true},
};

TEST(SplitOptionsTest, TakesOptionsAnywhereAndKeepsTheOtherWordsInOrder) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> words;
    // Holds just the first refusal: "--bogus" followed by "--frob" expects "--bogus". The text
    // stops before any "=", so "--rep=r.json" expects "--rep".
    std::optional<std::string> unknown;
    bool missing_value = false;
  };
  // A refused option does not end the split: "IF" after "--dry" still lands in words. After
  // "--rep", though, "r.json" is expected in no list, since the name it begins takes a value and
  // the next word goes with it. In "-hx" the letters count one by one: "h" is recorded as help,
  // then "x" is refused as "-x".
  const Case cases[] = {
      {{}, {}, {}, std::nullopt, false},
      {{"IF", "L10", "SL=10"}, {}, {"IF", "L10", "SL=10"}, std::nullopt, false},
      {{"IF", "--dry-run", "L10", "SL=10"},
       {{"dry-run", ""}},
       {"IF", "L10", "SL=10"},
       std::nullopt,
       false},
      {{"-h"}, {{"help", ""}}, {}, std::nullopt, false},
      {{"-hx"}, {{"help", ""}}, {}, "-x", false},
      {{"--report=r.json", "IF"}, {{"report", "r.json"}}, {"IF"}, std::nullopt, false},
      {{"--report", "r.json"}, {{"report", "r.json"}}, {}, std::nullopt, false},
      {{"--report"}, {}, {}, "--report", true},
      {{"--report="}, {}, {}, "--report", true},
      {{"--report", ""}, {}, {}, "--report", true},
      // A start of a name is no name, however unambiguous, with its value or without one.
      {{"--he"}, {}, {}, "--he", false},
      {{"--dry", "IF"}, {}, {"IF"}, "--dry", false},
      {{"--rep=r.json"}, {}, {}, "--rep", false},
      {{"--rep", "r.json"}, {}, {}, "--rep", false},
      {{"--rep"}, {}, {}, "--rep", false},
      {{"--dry=1"}, {}, {}, "--dry", false},
      {{"--DRY-RUN"}, {}, {}, "--DRY-RUN", false},
      {{"--dry-run", "--d"}, {{"dry-run", ""}}, {}, "--d", false},
      {{"--bogus", "--frob"}, {}, {}, "--bogus", false},
      {{"--bogus=1"}, {}, {}, "--bogus", false},
      {{"--dry-run=1"}, {}, {}, "--dry-run", false},
      {{"-x", "USERS.BBS"}, {}, {"USERS.BBS"}, "-x", false},
      {{"-", "a"}, {}, {"-", "a"}, std::nullopt, false},
      {{"--", "--help", "-h"}, {}, {"--help", "-h"}, std::nullopt, false},
      {{"=10", "G5"}, {}, {"=10", "G5"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const SplitCommandLine split = split_options("quorvint", c.arguments, kKnown);
    EXPECT_EQ(split.options, c.options);
    EXPECT_EQ(split.words, c.words);
    EXPECT_EQ(split.unknown_option, c.unknown);
    EXPECT_EQ(split.missing_value, c.missing_value);
  }
}

// What standard error suggests for the unknown option: the option it begins, or the one a
// slip of typing or two away from it, case aside; none for what is near nothing.
TEST(SplitOptionsTest, HintsAtTheNearestOption) {
  constexpr KnownOption kLister[] = {{.name = "help"}, {.name = "csv"}, {.name = "json"}};
  // How many slips are forgiven depends on the length: "dyrrun" becomes "dry-run" by one swap and
  // one added dash and gets a hint, while "hlpe", also two slips from "help", gets none.
  const struct {
    std::vector<std::string> arguments;
    std::span<const KnownOption> known;
    std::string hint;
  } cases[] = {
      {{"--dryrun"}, kKnown, "did you mean --dry-run?"},    // one left out
      {{"--dry_run"}, kKnown, "did you mean --dry-run?"},   // one changed
      {{"--dry-runn"}, kKnown, "did you mean --dry-run?"},  // one added
      {{"--hepl"}, kKnown, "did you mean --help?"},         // two swapped
      {{"--dyrrun"}, kKnown, "did you mean --dry-run?"},    // two slips in seven letters
      {{"--d"}, kKnown, "did you mean --dry-run?"},
      {{"--Rep"}, kKnown, "did you mean --report?"},
      {{"--HELP"}, kKnown, "did you mean --help?"},
      {{"-dry-run"}, kKnown, "did you mean --dry-run?"},  // one dash
      {{"--dry-run=yes"}, kKnown, "--dry-run takes no value"},
      {{"--cvs"}, kLister, "did you mean --csv?"},
      {{"--hlpe"}, kKnown, ""},  // two slips in four letters
      {{"--verbose"}, kKnown, ""},
      {{"--bogus"}, kKnown, ""},
      {{"-x"}, kKnown, ""},
      {{"--=1"}, kKnown, ""},
      {{"--report"}, kKnown, ""},  // known, and short of its value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const SplitCommandLine split = split_options("quorvint", c.arguments, c.known);
    // Without this, a case that expects an empty hint would also pass if the option were wrongly
    // accepted.
    ASSERT_TRUE(split.unknown_option);
    EXPECT_EQ(split.hint, c.hint);
  }
  // Options equally near are all named, in the table's order.
  constexpr KnownOption kTwins[] = {{.name = "check"}, {.name = "chunk"}, {.name = "cheap"}};
  // "ch" begins all three names, and the table is not in alphabetical order, so a sorted hint
  // would fail here.
  const std::vector<std::string> arguments = {"--ch"};
  EXPECT_EQ(split_options("quorvint", arguments, kTwins).hint,
            "did you mean --check, --chunk or --cheap?");
}

TEST(SplitOptionsTest, AnswersForTheLastValueGiven) {
  const std::vector<std::string> arguments = {"--report=a", "--dry-run", "--report=b"};
  const SplitCommandLine split = split_options("quorvint", arguments, kKnown);
  EXPECT_TRUE(split.has("dry-run"));
  EXPECT_FALSE(split.has("help"));
  EXPECT_EQ(split.value("report"), "b");
  // An option that was not given yields nothing, not the empty string recorded for a switch
  // without a value.
  EXPECT_EQ(split.value("help"), std::nullopt);
}

}  // namespace
}  // namespace qv
