#include "tests/support/config_text.h"

#include <gtest/gtest.h>

#include <string>

#include "quorvint/config.h"
#include "tests/support/memory_file_ops.h"

namespace qv::testing {
namespace {

// What every test that leaves a line alone relies on: the default is a configuration the
// program reads without a fault, and it is the one the header describes.
TEST(ConfigTextTest, TheDefaultIsTheAutomaticUpdateAlone) {
  MemoryFileOps ops;
  // The configuration's first line names this file, so it is set up too; its contents play no part
  // in the checks below.
  ops.files["USERS.BBS"] = "";
  ops.files["QUORVINT.CFG"] = ConfigText{}.text();
  Settings settings;
  ConfigFiles files;
  ASSERT_EQ(read_config(ops, ConfigRequest{}, settings, files), std::nullopt);
  EXPECT_EQ(settings.users_path, "USERS.BBS");
  EXPECT_TRUE(settings.auto_adjust);
  EXPECT_FALSE(settings.log_enabled || settings.lottery_enabled || settings.top_enabled);
  EXPECT_EQ(settings.default_level, 20);
  // An assertion that stops the test, so the ladder entries below are read only when all four were
  // filled in.
  ASSERT_EQ(settings.level_count, 4);
  EXPECT_EQ(settings.ladder[0].level, 10);
  // Index 3 is the fourth ratio of the line. The value 2 is exact in binary, so plain equality
  // holds.
  EXPECT_EQ(settings.ladder[3].ratio_limit, 2.0);
  EXPECT_FALSE(settings.ratio_in_kb);
  EXPECT_EQ(settings.msgcall_rule_count, 0);
}

TEST(ConfigTextTest, RendersTheFileAsTheFieldsSay) {
  struct Case {
    const char* what;
    ConfigText config;
    std::string text;
  };
  // The default directive lines, one to a line, and those after the mode's.
  const ConfigText defaults;
  std::string directives;
  for (const std::string* line : defaults.directive_lines())
    directives += *line + "\n";
  const std::string after_mode = directives.substr(directives.find("AUTOLOG OFF\n") + 12);
  const Case cases[] = {
      {"the default", {}, directives},
      {"rules after the directives", {.rules = {"4 20", "2 10"}}, directives + "4 20\n2 10\n"},
      {"lines before a directive and before the rules",
       {.lines_before = {{Directive::mode, {"; mode", ""}}, {Directive::rule, {"; rules"}}}},
       "USERS.BBS\n; mode\n\nAUTOLOG OFF\n" + after_mode + "; rules\n"},
      {"a file that ends before a line keeps the lines written before it",
       {.mode = "NOAUTO",
        .lines_before = {{Directive::lottery, {"; the end"}}},
        .ends_before = Directive::lottery},
       "USERS.BBS\nNOAUTO\n; the end\n"},
      {"a file that ends before its rules",
       {.rules = {"4 20"}, .ends_before = Directive::rule},
       directives},
      {"DOS line ends, an unended last line and bytes after it",
       {.ends_before = Directive::lottery,
        .line_end = kDosLineEnd,
        .last_line_ended = false,
        .after_text = "\x1A junk"},
       "USERS.BBS\r\nAUTOLOG OFF\x1A junk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.config.text(), c.text) << c.what;
  }
}

// Tests name a line by the builder's place for it, so a directive added before it moves it.
TEST(ConfigTextTest, NumbersTheLinesAsAnEditorDoes) {
  const ConfigText plain;
  const int directives = static_cast<int>(kPlacedDirectives);
  EXPECT_EQ(plain.line_of(Directive::users_file), 1);
  EXPECT_EQ(plain.line_of(Directive::ratio_type), 8);
  EXPECT_EQ(plain.line_of(Directive::rule), directives + 1);  // where the first rule would be
  const ConfigText commented{
      .rules = {"4 20"},
      .lines_before = {{Directive::mode, {"; mode", ""}}, {Directive::rule, {"; rules"}}},
      .ends_before = Directive::lottery};
  EXPECT_EQ(commented.line_of(Directive::users_file), 1);
  EXPECT_EQ(commented.line_of(Directive::mode), 4);
  EXPECT_EQ(commented.line_of(Directive::lottery), 5);  // also past the file's end
  EXPECT_EQ(commented.line_of(Directive::rule), directives + 4);
}

}  // namespace
}  // namespace qv::testing
