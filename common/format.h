#pragma once

// Hand-rolled equivalents of the few printf conversions the output files use ("%d", "%-5d",
// "%5d", "%-25s"): no format parsing, no locale, no allocation. The put_ forms write at a
// position in a buffer the caller has made large enough and return the end, for text built
// once per record; the append_ forms add to a string, for text built once per run.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qv {

// At most 20 characters.
inline char* put_decimal(char* out, std::int64_t value) {
  return std::to_chars(out, out + 20, value).ptr;
}

inline char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

inline char* put_spaces(char* out, std::size_t count) {
  std::memset(out, ' ', count);
  return out + count;
}

// "%-Nd"
inline char* put_decimal_left(char* out, std::int64_t value, std::size_t width) {
  char* end = put_decimal(out, value);
  const auto length = static_cast<std::size_t>(end - out);
  return length < width ? put_spaces(end, width - length) : end;
}

// "%Nd"
inline char* put_decimal_right(char* out, std::int64_t value, std::size_t width) {
  char digits[20];
  const auto length = static_cast<std::size_t>(put_decimal(digits, value) - digits);
  if (length < width) out = put_spaces(out, width - length);
  return put_text(out, {digits, length});
}

inline void append_decimal(std::string& out, std::int64_t value) {
  char digits[20];
  out.append(digits, put_decimal(digits, value));
}

inline void append_spaces(std::string& out, std::size_t count) {
  out.append(count, ' ');
}

// "%-Ns": padded on the right to `width`, never cut.
inline void append_left(std::string& out, std::string_view text, std::size_t width) {
  out.append(text);
  if (text.size() < width) append_spaces(out, width - text.size());
}

// "%-Nd"
inline void append_decimal_left(std::string& out, std::int64_t value, std::size_t width) {
  const std::size_t start = out.size();
  append_decimal(out, value);
  const std::size_t length = out.size() - start;
  if (length < width) append_spaces(out, width - length);
}

// "%Nd"
inline void append_decimal_right(std::string& out, std::int64_t value, std::size_t width) {
  char field[20];
  const std::string_view digits(field, static_cast<std::size_t>(put_decimal(field, value) - field));
  if (digits.size() < width) append_spaces(out, width - digits.size());
  out.append(digits);
}

}  // namespace qv
