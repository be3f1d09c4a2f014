#pragma once

// The number and field conventions of the configuration file and the command line: decimal
// integer text that keeps the low 16 bits of a wrapping 32-bit accumulation, decimal numbers
// with an optional fraction and exponent, and whitespace-separated scanned fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

// White space as the C library's "C" locale knows it.
inline bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct IntegerText {
  std::int16_t value = 0;
  std::size_t end = 0;         // position just after the last digit, or 0 without digits
  bool has_digits = false;     // false: the text holds no integer here and reads as 0
  bool fits = true;            // false: the number is outside -32768..32767 and was cut
  bool fits_unsigned = false;  // the number is 0..65535: as a stored level it is kept whole
};

// Skips leading white space, reads an optional sign and the decimal digits up to the first
// other character. Overflow wraps in 32 bits; the low 16 bits are kept, read as signed.
IntegerText read_integer_text(std::string_view text);

struct DecimalText {
  double value = 0.0;
  std::size_t end = 0;
  bool has_number = false;
};

// Skips leading white space, then reads an optional sign, digits with an optional decimal point
// and fraction, and an optional exponent. No number there reads as 0.
DecimalText read_decimal_text(std::string_view text);

// Reads whitespace-separated fields one after another. Once a field is missing, every later
// field is missing too; whatever follows the last field read is ignored.
class FieldScanner {
 public:
  explicit FieldScanner(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> word();
  std::optional<std::int16_t> integer();
  std::optional<double> number();
  // Whether every integer read so far fitted in 16 signed bits.
  bool integers_fit() const { return integers_fit_; }
  // What follows the last field read: the text the fields leave unread.
  std::string_view unread() const { return rest_; }

 private:
  void skip_white_space();

  std::string_view rest_;
  bool failed_ = false;
  bool integers_fit_ = true;
};

}  // namespace qv
