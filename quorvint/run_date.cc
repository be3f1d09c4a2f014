/*
 * Turns a time in seconds into local calendar fields, and those into one line of text such as "Sun
 * Jan 04 09:05:07 2026", with the names taken from tables here so that the locale plays no part.
 */
#include "quorvint/run_date.h"

#include <array>
#include <string_view>

#include "common/text_builder.h"

namespace qv {
namespace {

// Indexed by tm_wday, where Sunday is 0, as kMonths is by tm_mon, where January is 0.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A broken-down time from the C library is always in range; anything else shows as "???"
// rather than reading past the table.
template <std::size_t N>
std::string_view name_at(const std::array<std::string_view, N>& names, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= N) return "???";
  return names[static_cast<std::size_t>(index)];
}

}  // namespace

// tm_year counts from 1900, so 126 is written as 2026; it is widened to 64 bits before the sum,
// which therefore cannot overflow.
std::string date_text(const std::tm& time) {
  std::string text;
  TextBuilder(text)
      .text(name_at(kWeekdays, time.tm_wday))
      .byte(' ')
      .text(name_at(kMonths, time.tm_mon))
      .byte(' ')
      .number_zero_padded(time.tm_mday, 2)
      .byte(' ')
      .number_zero_padded(time.tm_hour, 2)
      .byte(':')
      .number_zero_padded(time.tm_min, 2)
      .byte(':')
      .number_zero_padded(time.tm_sec, 2)
      .byte(' ')
      .number(std::int64_t{time.tm_year} + 1900);
  return text;
}

std::string run_date_text(std::int64_t run_time) {
  const auto seconds = static_cast<std::time_t>(run_time);
  std::tm local{};
  // Fills the caller's own struct, where localtime would share a static one.
  localtime_r(&seconds, &local);
  return date_text(local);
}

}  // namespace qv
