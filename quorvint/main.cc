// quorvint: wires the real files, the clock and standard output to the level manager.

#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/file_ops.h"
#include "common/screen.h"
#include "quorvint/driver.h"

int main(int argc, char** argv) {
  // A reader that goes away (quorvint | head) must not kill the run halfway through the users
  // file: lost screen output is dropped instead.
  signal(SIGPIPE, SIG_IGN);
  qv::FdSink stdout_sink(STDOUT_FILENO);
  qv::Screen screen(stdout_sink, /*line_buffered=*/isatty(STDOUT_FILENO) == 1,
                    qv::detect_screen_form(STDOUT_FILENO));
  qv::Platform platform{qv::system_file_ops(), screen,
                        [] { return static_cast<std::int64_t>(std::time(nullptr)); }};
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = qv::run_quorvint(platform, arguments);
  screen.flush();
  return status;
}
