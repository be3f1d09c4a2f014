/*
 * Reads numbers and fields from the front of a text by hand-written scanning. read_integer_text
 * and read_decimal_text report where the number ended, and FieldScanner uses that position to cut
 * the field off the text it still holds. A missing field sets failed_, which stops all later
 * reads.
 */
#include "quorvint/number_text.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qv {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t skip_white_space(std::string_view text, std::size_t p) {
  while (p < text.size() && is_white_space(text[p]))
    ++p;
  return p;
}

std::size_t skip_digits(std::string_view text, std::size_t p) {
  while (p < text.size() && is_digit(text[p]))
    ++p;
  return p;
}

}  // namespace

IntegerText read_integer_text(std::string_view text) {
  std::size_t p = skip_white_space(text, 0);
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  const std::size_t digits_start = p;
  std::uint32_t accumulated = 0;  // unsigned: the wrap on overflow is defined
  std::uint64_t magnitude = 0;    // saturated, only to tell whether the value was cut
  for (; p < text.size() && is_digit(text[p]); ++p) {
    const auto digit = static_cast<std::uint32_t>(text[p] - '0');
    accumulated = accumulated * 10u + digit;
    // The cap of 1048576 lies above every limit tested below, and a capped value stays capped. Ten
    // times the cap is far from overflowing 64 bits.
    magnitude = std::min<std::uint64_t>(magnitude * 10u + digit, 1u << 20);
  }
  IntegerText result;
  // The default result has end 0, even when white space or a sign was passed, as in "-".
  if (p == digits_start) return result;
  result.fits = magnitude <= (negative ? 32768u : 32767u);
  result.fits_unsigned = !negative && magnitude <= 65535u;
  // Negated before the cut: -65535 becomes 0xFFFF0001, whose low 16 bits are 1.
  if (negative) accumulated = 0u - accumulated;
  result.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(accumulated & 0xFFFFu));
  result.end = p;
  result.has_digits = true;
  return result;
}

DecimalText read_decimal_text(std::string_view text) {
  const std::size_t start = skip_white_space(text, 0);
  std::size_t p = start;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  const std::size_t integer_end = skip_digits(text, p);
  std::size_t mantissa_end = integer_end;
  bool has_digits = integer_end > p;
  if (mantissa_end < text.size() && text[mantissa_end] == '.') {
    const std::size_t fraction_end = skip_digits(text, mantissa_end + 1);
    // Digits on either side of the point are enough: "5." and ".5" are numbers, "." is not.
    has_digits = has_digits || fraction_end > mantissa_end + 1;
    mantissa_end = fraction_end;
  }
  DecimalText result;
  if (!has_digits) return result;
  std::size_t end = mantissa_end;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t q = end + 1;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
    const std::size_t exponent_end = skip_digits(text, q);
    // Without exponent digits the 'e' stays unread: "2e+" ends after the 2.
    if (exponent_end > q) end = exponent_end;
  }
  // strtod sees only the text matched above, so hexadecimal and "inf" forms never creep in;
  // the programs never change LC_NUMERIC, so the decimal point is always '.'.
  const std::string matched(text.substr(start, end - start));
  result.value = std::strtod(matched.c_str(), nullptr);
  result.end = end;
  result.has_number = true;
  return result;
}

void FieldScanner::skip_white_space() {
  // The qv:: is needed because the member function hides the free one of the same name.
  rest_.remove_prefix(qv::skip_white_space(rest_, 0));
}

// The returned view points into the scanned text, which must outlive it.
std::optional<std::string_view> FieldScanner::word() {
  if (failed_) return std::nullopt;
  skip_white_space();
  std::size_t end = 0;
  while (end < rest_.size() && !is_white_space(rest_[end]))
    ++end;
  if (end == 0) {
    failed_ = true;
    return std::nullopt;
  }
  const std::string_view field = rest_.substr(0, end);
  rest_.remove_prefix(end);
  return field;
}

std::optional<std::int16_t> FieldScanner::integer() {
  if (failed_) return std::nullopt;
  const IntegerText read = read_integer_text(rest_);
  if (!read.has_digits) {
    failed_ = true;
    return std::nullopt;
  }
  // No white space has to follow: "-10x" gives -10 and leaves "x" for the next read.
  rest_.remove_prefix(read.end);
  // Once false, it stays false.
  integers_fit_ = integers_fit_ && read.fits;
  return read.value;
}

std::optional<double> FieldScanner::number() {
  if (failed_) return std::nullopt;
  const DecimalText read = read_decimal_text(rest_);
  if (!read.has_number) {
    failed_ = true;
    return std::nullopt;
  }
  rest_.remove_prefix(read.end);
  return read.value;
}

}  // namespace qv
