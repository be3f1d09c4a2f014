/*
 * Feeds command lines to split_options and compares what comes back: options by full name, other
 * words in order, and the first word at fault. A table covers the parsing rules row by row, and a
 * second test covers the lookups on the result. Both share one small set of known options.
 */
#include "common/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// split_options numbers these 256, 257 and 258 by position, so a "--report" without its value
// comes back as 258 and is named from the third entry.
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
    std::optional<std::string> unknown;
    bool missing_value = false;
  };
  // An empty value, as in "--report=", is still a value; only a bare "--report" lacks one.
  // "--bogus=1" is reported without its "=1", and of two unknown options the first is kept.
  const Case cases[] = {
      {{}, {}, {}, std::nullopt, false},
      {{"IF", "L10", "SL=10"}, {}, {"IF", "L10", "SL=10"}, std::nullopt, false},
      {{"IF", "--dry-run", "L10", "SL=10"},
       {{"dry-run", ""}},
       {"IF", "L10", "SL=10"},
       std::nullopt,
       false},
      {{"-h"}, {{"help", ""}}, {}, std::nullopt, false},
      {{"--he"}, {{"help", ""}}, {}, std::nullopt, false},  // an unambiguous start of a name
      {{"--report=r.json", "IF"}, {{"report", "r.json"}}, {"IF"}, std::nullopt, false},
      {{"--report", "r.json"}, {{"report", "r.json"}}, {}, std::nullopt, false},
      {{"--report="}, {{"report", ""}}, {}, std::nullopt, false},
      {{"--report"}, {}, {}, "--report", true},
      {{"--bogus", "--frob"}, {}, {}, "--bogus", false},
      {{"--bogus=1"}, {}, {}, "--bogus", false},
      {{"--dry-run=1"}, {}, {}, "--dry-run", false},
      {{"-x", "USERS.BBS"}, {}, {"USERS.BBS"}, "-x", false},
      {{"-", "a"}, {}, {"-", "a"}, std::nullopt, false},
      {{"--", "--help", "-h"}, {}, {"--help", "-h"}, std::nullopt, false},
      {{"=10", "G5"}, {}, {"=10", "G5"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // All rows share the same checks, so a failure needs its arguments printed to tell which row
    // it was.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const SplitCommandLine split = split_options("quorvint", c.arguments, kKnown);
    EXPECT_EQ(split.options, c.options);
    EXPECT_EQ(split.words, c.words);
    EXPECT_EQ(split.unknown_option, c.unknown);
    EXPECT_EQ(split.missing_value, c.missing_value);
  }
}

TEST(SplitOptionsTest, AnswersForTheLastValueGiven) {
  const std::vector<std::string> arguments = {"--report=a", "--dry-run", "--report=b"};
  const SplitCommandLine split = split_options("quorvint", arguments, kKnown);
  EXPECT_TRUE(split.has("dry-run"));
  EXPECT_FALSE(split.has("help"));
  EXPECT_EQ(split.value("report"), "b");
  // An option not given yields nullopt, unlike one given without a value, which yields "".
  EXPECT_EQ(split.value("help"), std::nullopt);
}

}  // namespace
}  // namespace qv
