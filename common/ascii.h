#pragma once

// Letters compared and converted as ASCII bytes, whatever the locale: the C library's tolower
// answers for the bytes 0x80-0xFF by the locale, and DOS names and command words in code page
// 437 must stay exactly as they are there.

#include <algorithm>
#include <string>
#include <string_view>

namespace qv {

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

inline void upper_case_ascii(std::string& text) {
  for (char& c : text)
    c = ascii_upper(c);
}

}  // namespace qv
