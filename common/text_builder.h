#pragma once

// The one way both programs format text: an appender onto a string that grows with every
// append, so no line needs a length worked out in advance and none can overrun. Widths and
// padding count bytes, not characters: names are code page 437, one byte to a column.
//
// The conversions are the printf ones the screen, the log, the bulletins and the listing use
// ("%d", "%-5d", "%5d", "%-25s", "%-35.35s", "%02.0f"), without format strings, locale or
// allocation once the string has grown to its working size.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qv {

class TextBuilder {
 public:
  explicit TextBuilder(std::string& out) : out_(out) {}

  TextBuilder& text(std::string_view text) {
    out_.append(text);
    return *this;
  }
  TextBuilder& byte(char c) {
    out_.push_back(c);
    return *this;
  }
  TextBuilder& repeat(char c, std::size_t count) {
    out_.append(count, c);
    return *this;
  }
  TextBuilder& spaces(std::size_t count) {
    // Padding is on every line of the log and the listing: copied from a run of blanks, it
    // costs a copy rather than a fill.
    constexpr std::string_view kBlanks = "                                                ";
    if (count > kBlanks.size()) return repeat(' ', count);
    out_.append(kBlanks.data(), count);
    return *this;
  }

  // "%-Ns": padded on the right to `width`, never cut.
  TextBuilder& left(std::string_view text, std::size_t width) {
    out_.append(text);
    return pad_from(out_.size() - text.size(), width);
  }
  // "%-N.Ns": exactly `width` bytes, cut or padded.
  TextBuilder& fitted(std::string_view text, std::size_t width) {
    return left(text.substr(0, width), width);
  }

  // "%d"
  TextBuilder& number(std::int64_t value) {
    char buffer[kMaxDigits];
    out_.append(decimal(buffer, value));
    return *this;
  }
  // "%-Nd"
  TextBuilder& number_left(std::int64_t value, std::size_t width) {
    const std::size_t start = out_.size();
    number(value);
    return pad_from(start, width);
  }
  // "%Nd"
  TextBuilder& number_right(std::int64_t value, std::size_t width) {
    char buffer[kMaxDigits];
    const std::string_view digits = decimal(buffer, value);
    if (digits.size() < width) spaces(width - digits.size());
    out_.append(digits);
    return *this;
  }
  // "%0Nd", for values that are never negative (the fields of a date).
  TextBuilder& number_zero_padded(std::int64_t value, std::size_t width) {
    char buffer[kMaxDigits];
    const std::string_view digits = decimal(buffer, value);
    if (digits.size() < width) repeat('0', width - digits.size());
    out_.append(digits);
    return *this;
  }
  // "%0N.0f": rounded to a whole number as printf rounds, at least `width` digits.
  TextBuilder& whole_number_zero_padded(double value, int width) {
    char digits[kMaxFixedDigits];
    const int length = std::snprintf(digits, sizeof digits, "%0*.0f", width, value);
    if (length > 0)
      out_.append(digits,
                  std::min<std::size_t>(static_cast<std::size_t>(length), sizeof digits - 1));
    return *this;
  }

 private:
  static constexpr std::size_t kMaxDigits = 20;        // -9223372036854775808
  static constexpr std::size_t kMaxFixedDigits = 320;  // the widest double "%.0f" makes

  static std::string_view decimal(char (&buffer)[kMaxDigits], std::int64_t value) {
    const char* end = std::to_chars(buffer, buffer + kMaxDigits, value).ptr;
    return {buffer, static_cast<std::size_t>(end - buffer)};
  }

  TextBuilder& pad_from(std::size_t start, std::size_t width) {
    const std::size_t length = out_.size() - start;
    if (length < width) spaces(width - length);
    return *this;
  }

  std::string& out_;
};

// "1 record", "2 records": a count and its noun, which takes an "s" unless the count is 1.
inline std::string counted(std::int64_t count, std::string_view noun) {
  std::string text;
  TextBuilder(text).number(count).byte(' ').text(noun).text(count == 1 ? "" : "s");
  return text;
}

// "it" for one, "they" for more (or none), as an English sentence about counted things goes on.
inline std::string_view they(std::int64_t count) {
  return count == 1 ? "it" : "they";
}

}  // namespace qv
