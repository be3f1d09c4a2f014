// mirelund: wires the real files, standard output and standard error to the ratio lister.

#include <unistd.h>

#include <string>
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
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = qv::run_mirelund(qv::system_file_ops(), screen, diagnostics, arguments);
  screen.flush();
  return status;
}
