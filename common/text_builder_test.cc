/*
 * Runs TextBuilder's conversions from a table, each on a fresh string, and compares the result
 * with the text printf would give. Separate tests then pin down that widths count bytes and that
 * the string keeps growing under many appends.
 */
#include "common/text_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace qv {
namespace {

struct Case {
  // Only a label for failure messages. Its width need not be the one used: "%-25s" is tried with a
  // width of 6.
  const char* conversion;
  std::function<void(TextBuilder&)> build;
  std::string expected;
};

TEST(TextBuilderTest, ConversionsAsPrintfMakesThem) {
  // Being constexpr, it can be used in a lambda without a capture. Its 20 characters fill the
  // builder's digit buffer exactly.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {"%d", [](TextBuilder& b) { b.number(-32768); }, "-32768"},
      {"%d of the widest", [](TextBuilder& b) { b.number(kMin); }, "-9223372036854775808"},
      {"%-5d", [](TextBuilder& b) { b.number_left(42, 5); }, "42   "},
      {"%-5d too wide", [](TextBuilder& b) { b.number_left(-123456, 5); }, "-123456"},
      {"%5d", [](TextBuilder& b) { b.number_right(-3, 5); }, "   -3"},
      {"%2d too wide", [](TextBuilder& b) { b.number_right(100, 2); }, "100"},
      {"%02d", [](TextBuilder& b) { b.number_zero_padded(7, 2); }, "07"},
      {"%-25s", [](TextBuilder& b) { b.left("Ann", 6); }, "Ann   "},
      {"%-25s never cuts", [](TextBuilder& b) { b.left("Annabel", 3); }, "Annabel"},
      {"%-35.35s cuts", [](TextBuilder& b) { b.fitted("Annabel", 3); }, "Ann"},
      {"%-35.35s pads", [](TextBuilder& b) { b.fitted("Ann", 5); }, "Ann  "},
      {"%02.0f of 0", [](TextBuilder& b) { b.whole_number_zero_padded(0.0, 2); }, "00"},
      {"%02.0f of 5.3", [](TextBuilder& b) { b.whole_number_zero_padded(5.3, 2); }, "05"},
      {"%02.0f of 100", [](TextBuilder& b) { b.whole_number_zero_padded(100.0, 2); }, "100"},
      {"%02.0f rounds half to even", [](TextBuilder& b) { b.whole_number_zero_padded(12.5, 2); },
       "12"},
      {"repeat", [](TextBuilder& b) { b.repeat('\xC4', 3).byte('|').spaces(2); },
       "\xC4\xC4\xC4|  "},
  };
  for (const Case& c : cases) {
    // The string starts out non-empty so that padding measured from its beginning would show:
    // "<42" is already 3 bytes long and would get 2 blanks instead of 3 for a width of 5.
    std::string out = "<";
    TextBuilder builder(out);
    c.build(builder);
    EXPECT_EQ(out, "<" + c.expected) << c.conversion;
  }
}

// Names are code page 437: a width counts bytes, so two bytes that UTF-8 would read as one
// character still take two columns.
TEST(TextBuilderTest, WidthsCountBytes) {
  std::string out;
  // The first text is 5 bytes and gets one blank to reach 6. The second is 4 bytes, so cutting it
  // to 3 splits its last pair.
  TextBuilder(out).left("Jos\xC3\xA9", 6).byte('|').fitted("\xC3\xA9\xC3\xA9", 3).byte('|');
  EXPECT_EQ(out, "Jos\xC3\xA9 |\xC3\xA9\xC3|");
}

TEST(TextBuilderTest, GrowsPastAnyLengthWorkedOutInAdvance) {
  std::string out;
  TextBuilder builder(out);
  for (int i = 0; i < 10000; ++i)
    builder.left(std::string(100, 'n'), 25).number_left(i, 5);
  // left never cuts, so each round adds 100 bytes plus a number padded to 5: 10000 rounds make
  // 1,050,000 bytes.
  EXPECT_GT(out.size(), 1'000'000u);
  EXPECT_TRUE(out.ends_with("9999 "));
}

}  // namespace
}  // namespace qv
