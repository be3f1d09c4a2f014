#pragma once

// Code page 437, the character set of both programs' screen text, the bulletins and the run
// log, and its translation to UTF-8 for a terminal that expects UTF-8.

#include <string>
#include <string_view>

namespace qv {

// The Unicode character that code page 437 shows for `byte`. Bytes 0x00 to 0x1F and 0x7F are
// their own value: on a terminal they are control codes (newline, form feed, bell), not the
// pictures that the code page also has for them.
char32_t cp437_code_point(unsigned char byte);

// Appends `cp437` to `out` as UTF-8, one character for every byte. ASCII and control bytes
// come out unchanged.
void append_cp437_as_utf8(std::string& out, std::string_view cp437);

// `cp437` as UTF-8, as append_cp437_as_utf8 writes it: for data that leaves the board's world.
inline std::string utf8_of_cp437(std::string_view cp437) {
  std::string out;
  append_cp437_as_utf8(out, cp437);
  return out;
}

}  // namespace qv
