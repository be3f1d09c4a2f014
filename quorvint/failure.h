#pragma once

// Why a run stopped, as its screen line says it: " \xFE ERROR: <what>: <the system's reason>".

#include <cstring>
#include <string>

namespace qv {

struct Failure {
  std::string what;  // "Unable to read QUORVINT.BBS"
  int error = 0;     // an errno value, or 0 when `what` says everything

  std::string screen_line() const {
    std::string line = " \xFE ERROR: " + what;
    if (error != 0) line.append(": ").append(std::strerror(error));
    return line;
  }
};

}  // namespace qv
