/*
 * Checks the code page 437 translation in three ways: against chosen characters, by properties of
 * the whole table, and against the system's iconv. The halves are tested apart, since the lower
 * one must pass through unchanged and the upper one must give 128 different characters.
 */
#include "common/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>

namespace qv {
namespace {

std::string as_utf8(std::string_view cp437) {
  std::string out;
  append_cp437_as_utf8(out, cp437);
  return out;
}

TEST(Cp437Test, ScreenCharactersBecomeTheirPictures) {
  const struct {
    char byte;
    const char* utf8;
  } cases[] = {
      {'\xFE', "\u25A0"},  // the bullet of every progress line
      {'\xC4', "\u2500"},  // the rules under the banners
      {'\xB1', "\u2592"},  // the run log's bars
      {'\xC9', "\u2554"}, {'\xBB', "\u2557"}, {'\xC8', "\u255A"}, {'\xBC', "\u255D"},
      {'\xCD', "\u2550"}, {'\xBA', "\u2551"}, {'\xB3', "\u2502"}, {'\xC5', "\u253C"},
      {'\x80', "\u00C7"}, {'\x82', "\u00E9"}, {'\xE1', "\u00DF"}, {'\xFF', "\u00A0"},
  };
  for (const auto& c : cases) {
    // The mask in the message undoes sign extension: where char is signed, '\xFE' would otherwise
    // print as fffffffe.
    EXPECT_EQ(as_utf8(std::string(1, c.byte)), c.utf8)
        << "byte 0x" << std::hex << (static_cast<unsigned>(c.byte) & 0xFF);
  }
}

TEST(Cp437Test, AsciiAndControlBytesPassThrough) {
  std::string lower_half;
  // Starts at 0, so a zero byte inside the text is covered too.
  for (int byte = 0; byte < 0x80; ++byte)
    lower_half.push_back(static_cast<char>(byte));
  EXPECT_EQ(as_utf8(lower_half), lower_half);
  EXPECT_EQ(as_utf8("\f\x01\r\n"), "\f\x01\r\n");
}

TEST(Cp437Test, AppendsAfterWhatIsThere) {
  std::string out = "name: ";
  append_cp437_as_utf8(out, "Jos\x82 \xFE");
  EXPECT_EQ(out, "name: Jos\u00E9 \u25A0");
}

TEST(Cp437Test, UpperHalfGivesDistinctCharacters) {
  std::set<char32_t> seen;
  for (int byte = 0x80; byte < 0x100; ++byte) {
    const char32_t c = cp437_code_point(static_cast<unsigned char>(byte));
    // No upper byte may turn into ASCII or a control code; the lowest value allowed, 0xA0, is what
    // 0xFF gives.
    EXPECT_GE(c, 0xA0u) << byte;
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 128u);
}

// The C library carries its own code page 437 converter; the table must agree with it on every
// byte of the upper half.
TEST(Cp437Test, AgreesWithTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-8", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter";
  for (int byte = 0x80; byte < 0x100; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    // iconv moves both pointers and lowers both counts, so they are set afresh for each byte. The
    // output's length is what was taken from `out_left`.
    char* in_ptr = in;
    char* out_ptr = out;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    ASSERT_NE(iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left),
              static_cast<std::size_t>(-1));
    EXPECT_EQ(as_utf8(std::string(1, static_cast<char>(byte))),
              std::string(out, sizeof out - out_left))
        << "byte 0x" << std::hex << byte;
  }
  iconv_close(converter);
}

}  // namespace
}  // namespace qv
