// Preloaded into a program when a test needs a given date: the calendar time the program reads
// through time() is QV_FROZEN_TIME, in seconds since the epoch, for as long as it runs. The
// programs take the date from time() alone; a test that needs a date fails if they stop doing
// so, since the date they print no longer matches.
//
// With QV_LOCK_DELAY_US set as well, every flock() first waits for up to that many
// microseconds, a different time in each process: two runs racing for a lock then meet in the
// moments between opening a file and locking it, which otherwise last microseconds.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

extern "C" std::time_t time(std::time_t* out) {
  const char* frozen = std::getenv("QV_FROZEN_TIME");
  const std::time_t now =
      frozen != nullptr ? static_cast<std::time_t>(std::strtoll(frozen, nullptr, 10)) : 0;
  if (out != nullptr) *out = now;
  return now;
}

extern "C" int flock(int fd, int operation) {
  if (const char* delay = std::getenv("QV_LOCK_DELAY_US")) {
    const unsigned long longest = std::strtoul(delay, nullptr, 10);
    const auto spread = static_cast<unsigned long>(getpid()) * 2654435761UL;  // Knuth's hash
    if (longest > 0) usleep(static_cast<useconds_t>(spread % longest));
  }
  using Flock = int (*)(int, int);
  const auto next = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
  return next != nullptr ? next(fd, operation) : -1;
}
