#include "quorvint/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(NumberTextTest, IntegerText) {
  struct Case {
    std::string text;
    std::int16_t value;
    bool has_digits;
    std::size_t end;
  };
  const Case cases[] = {
      {"100", 100, true, 3},
      {"  \t42 rest", 42, true, 5},
      {"+7", 7, true, 2},
      {"-25", -25, true, 3},
      {"12abc", 12, true, 2},
      {"", 0, false, 0},
      {"abc", 0, false, 0},
      {"-", 0, false, 0},
      {"+ 5", 0, false, 0},  // the sign must touch the digits
      {"32767", 32767, true, 5},
      {"32768", -32768, true, 5},  // the low 16 bits, read as signed
      {"65535", -1, true, 5},
      {"65536", 0, true, 5},
      {"65537", 1, true, 5},
      {"-65535", 1, true, 6},
      {"4294967297", 1, true, 10},             // wraps in 32 bits first: 2^32 + 1
      {"99999999999999999999", -1, true, 20},  // 10^20 - 1: low 16 bits 0xFFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const IntegerText read = read_integer_text(c.text);
    EXPECT_EQ(read.has_digits, c.has_digits);
    EXPECT_EQ(read.value, c.value);
    EXPECT_EQ(read.end, c.end);
  }
}

TEST(NumberTextTest, IntegerTextKeepsLowBitsOfAnyLongNumber) {
  // 10^20 mod 2^16: the low 16 bits do not depend on how wide the accumulator wraps.
  EXPECT_EQ(read_integer_text("100000000000000000000").value, static_cast<std::int16_t>(0x0000));
  EXPECT_EQ(read_integer_text("1000000").value, static_cast<std::int16_t>(1000000 & 0xFFFF));
}

TEST(NumberTextTest, DecimalText) {
  struct Case {
    std::string text;
    double value;
    bool has_number;
    std::size_t end;
  };
  const Case cases[] = {
      {"0.25", 0.25, true, 4},     {"  2", 2.0, true, 3},  {"-1.5", -1.5, true, 4},
      {"+.5", 0.5, true, 3},       {"5.", 5.0, true, 2},   {"1e3", 1000.0, true, 3},
      {"1.5E-2x", 0.015, true, 6}, {"2e", 2.0, true, 1},  // no digits: no exponent
      {"2e+", 2.0, true, 1},       {"3abc", 3.0, true, 1}, {"", 0.0, false, 0},
      {".", 0.0, false, 0},        {"-", 0.0, false, 0},   {"abc", 0.0, false, 0},
      {"0x10", 0.0, true, 1},  // no hexadecimal form
      {"inf", 0.0, false, 0},  // no words for infinity or not-a-number
      {"nan", 0.0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DecimalText read = read_decimal_text(c.text);
    EXPECT_EQ(read.has_number, c.has_number);
    EXPECT_DOUBLE_EQ(read.value, c.value);
    EXPECT_EQ(read.end, c.end);
  }
}

TEST(NumberTextTest, FieldScannerReadsFieldsUntilOneIsMissing) {
  FieldScanner scan("  LOTTERY\t2   100 extra words");
  EXPECT_EQ(scan.word(), "LOTTERY");
  EXPECT_EQ(scan.integer(), 2);
  EXPECT_EQ(scan.integer(), 100);
  EXPECT_EQ(scan.word(), "extra");

  FieldScanner missing("LOTTERY OFF 5");
  EXPECT_EQ(missing.word(), "LOTTERY");
  EXPECT_EQ(missing.integer(), std::nullopt);
  // Once one field is missing, so is every later one, even if it could be read.
  EXPECT_EQ(missing.word(), std::nullopt);
  EXPECT_EQ(missing.integer(), std::nullopt);

  FieldScanner rule("2.5 -10x");
  EXPECT_EQ(rule.number(), 2.5);
  EXPECT_EQ(rule.integer(), -10);
  EXPECT_EQ(rule.word(), "x");

  FieldScanner empty("   ");
  EXPECT_EQ(empty.word(), std::nullopt);

  FieldScanner glued("3.0e 5");  // the number is "3.0"; "e" is no integer
  EXPECT_EQ(glued.number(), 3.0);
  EXPECT_EQ(glued.integer(), std::nullopt);

  FieldScanner wrapping("1 65546");
  EXPECT_EQ(wrapping.integer(), 1);
  EXPECT_EQ(wrapping.integer(), 10);
}

}  // namespace
}  // namespace qv
