// quorvint: wires the real files, the clock, standard output, standard error and the
// environment to the level manager.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/diagnostics.h"
#include "common/file_ops.h"
#include "common/screen.h"
#include "quorvint/driver.h"

namespace {

// The one thing a signal handler may do: note the signal, for the run to look at.
volatile std::sig_atomic_t stop_signal = 0;

void note_stop_signal(int signal) {
  stop_signal = signal;
}

// SIGINT and SIGTERM ask the run to stop: before its commit mark it stops and takes back what
// it wrote; after it, it finishes first. Either way it says so and ends with 128 plus the
// signal's number.
void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  qv::reserve_standard_descriptors();
  // A reader that goes away (quorvint | head) must not kill the run halfway: the write fails
  // instead, and the run stops before it changes anything.
  signal(SIGPIPE, SIG_IGN);
  catch_stop_signals();
  qv::FdSink stdout_sink(STDOUT_FILENO);
  qv::FdSink stderr_sink(STDERR_FILENO);
  qv::Diagnostics diagnostics(stderr_sink, "quorvint");
  qv::warn_of_unknown_screen_form(diagnostics);
  qv::Screen screen(stdout_sink, /*line_buffered=*/isatty(STDOUT_FILENO) == 1,
                    qv::detect_screen_form(STDOUT_FILENO));
  qv::Platform platform{.files = qv::system_file_ops(),
                        .screen = screen,
                        .diagnostics = stderr_sink,
                        .clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); },
                        .environment = [](std::string_view name) -> std::optional<std::string> {
                          const char* value = std::getenv(std::string(name).c_str());
                          if (value == nullptr) return std::nullopt;
                          return std::string(value);
                        },
                        .pause =
                            [](int milliseconds) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                            },
                        .stop_signal = [] { return static_cast<int>(stop_signal); },
                        .data = &stdout_sink,
                        .monotonic =
                            [] {
                              return std::chrono::duration<double>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
                            }};
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = qv::run_quorvint(platform, arguments);
  screen.flush();
  return status;
}
