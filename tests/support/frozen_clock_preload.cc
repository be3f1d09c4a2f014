// Preloaded into a program when a test needs a given date: the calendar time the program reads
// through time() is QV_FROZEN_TIME, in seconds since the epoch, for as long as it runs. The
// programs take the date from time() alone; a test that needs a date fails if they stop doing
// so, since the date they print no longer matches.

#include <cstdlib>
#include <ctime>

extern "C" std::time_t time(std::time_t* out) {
  const char* frozen = std::getenv("QV_FROZEN_TIME");
  const std::time_t now =
      frozen != nullptr ? static_cast<std::time_t>(std::strtoll(frozen, nullptr, 10)) : 0;
  if (out != nullptr) *out = now;
  return now;
}
