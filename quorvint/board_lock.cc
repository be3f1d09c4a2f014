/*
 * Retries the users file's lock without blocking for a limited time, looking for a stop signal
 * before each pause, so that a waiting run can still be interrupted.
 */
#include "quorvint/board_lock.h"

#include <cerrno>
#include <csignal>

namespace qv {

std::optional<Failure> stop_requested(const Platform& platform) {
  const int signal = platform.stop_signal();
  if (signal == 0) return std::nullopt;
  // Any nonzero value but SIGINT is worded as SIGTERM; failure.signal keeps the number itself.
  Failure failure{std::string("Interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM")};
  failure.signal = signal;
  return failure;
}

std::optional<Failure> lock_users_file(Platform& platform, Diagnostics& diagnostics,
                                       UsersFile& users, const std::string& path, LockMode mode) {
  constexpr int kWaitMilliseconds = 10'000;
  constexpr int kStep = 100;
  int error = users.lock(mode, /*wait=*/false);
  if (error == EWOULDBLOCK) {
    diagnostics.note("waiting up to 10 seconds for " + path +
                     ", which another run of quorvint or mirelund holds");
  }
  // At most 100 retries (10,000 / 100) follow the first try. Success or an error other than
  // EWOULDBLOCK ends the loop at once, and only the pauses count as waiting.
  for (int waited = 0; error == EWOULDBLOCK && waited < kWaitMilliseconds; waited += kStep) {
    if (auto failure = stop_requested(platform)) return failure;
    platform.pause(kStep);
    error = users.lock(mode, /*wait=*/false);
  }
  if (error == EWOULDBLOCK) {
    return Failure{path + " is in use by another run of quorvint, or by mirelund", 0, path};
  }
  if (error != 0) return Failure{"Unable to lock " + path, error, path};
  return std::nullopt;
}

}  // namespace qv
