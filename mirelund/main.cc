// mirelund: wires the real files, standard output, standard error and the environment to the
// ratio lister.
//
// SIGPIPE keeps the disposition the program was started with: a reader that goes away
// (mirelund USERS.BBS | head) ends a listing by SIGPIPE, as it ends any lister's. Where the
// signal is ignored, the write fails instead, and the listing stops with exit status 1.

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"
#include "common/file_ops.h"
#include "common/screen.h"
#include "mirelund/lister.h"

int main(int argc, char** argv) {
  qv::reserve_standard_descriptors();
  qv::FdSink stderr_sink(STDERR_FILENO);
  qv::Diagnostics diagnostics(stderr_sink, "mirelund");
  qv::warn_of_unknown_screen_form(diagnostics);
  qv::FdSink stdout_sink(STDOUT_FILENO);
  qv::Screen screen(stdout_sink, /*line_buffered=*/isatty(STDOUT_FILENO) == 1,
                    qv::detect_screen_form(STDOUT_FILENO));
  qv::ListerPlatform platform{
      .files = qv::system_file_ops(),
      .screen = screen,
      .diagnostics = diagnostics,
      .environment = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      }};
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = qv::run_mirelund(platform, arguments);
  screen.flush();
  return status;
}
