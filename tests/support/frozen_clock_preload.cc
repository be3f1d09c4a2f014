// Preloaded into a program built with AddressSanitizer when a test needs a given date: the
// calendar time the program reads is QV_FROZEN_TIME, in seconds since the epoch. Such builds
// cannot run under faketime, whose start-up deadlocks with the sanitizer's own.

#include <cstdlib>
#include <ctime>

extern "C" std::time_t time(std::time_t* out) {
  const char* frozen = std::getenv("QV_FROZEN_TIME");
  const std::time_t now =
      frozen != nullptr ? static_cast<std::time_t>(std::strtoll(frozen, nullptr, 10)) : 0;
  if (out != nullptr) *out = now;
  return now;
}
