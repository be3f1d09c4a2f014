#pragma once

// What a program tells people beyond its screen text: lines on standard error, each beginning
// with the program's name, that say which file, which line, what was being done and why. The
// screen's own bytes never change for them.

#include <string>
#include <string_view>

#include "common/screen.h"

namespace qv {

// What a warning is about. A run that makes warnings errors (quorvint --strict) stops only for
// the first kind: the board's data and the environment are what they are, and the sysop cannot
// correct them before the night's run.
enum class WarningKind {
  // What the sysop wrote reads as something other than it looks: a decimal comma, a blank that
  // doubles a level, text after a number, a number cut to 16 bits, a line that is dropped.
  misreading,
  // Read as it looks, but likely wrong: a record off the ladder, a setting of the environment.
  about_the_data,
};

// A warning said later than it is found, with its kind.
struct Warning {
  std::string text;
  WarningKind kind = WarningKind::misreading;
};

class Diagnostics {
 public:
  Diagnostics(OutputSink& sink, std::string_view program) : sink_(sink), program_(program) {}

  // "<program>: <text>"
  void note(std::string_view text);
  // "<program>: warning: <text>", for what is legal but likely a mistake.
  void warning(std::string_view text, WarningKind kind);
  void warning(const Warning& warning) { this->warning(warning.text, warning.kind); }

  // How many warnings were given, of every kind or of one.
  int warnings() const { return misreadings_ + others_; }
  int misreadings() const { return misreadings_; }

 private:
  OutputSink& sink_;
  std::string program_;
  int misreadings_ = 0;
  int others_ = 0;
};

// "<text>: <the system's reason>", or `text` alone when `error` is 0.
std::string with_reason(std::string text, int error);

// Why a file could not be opened, where open_regular_file's EINVAL means it is there but is no
// regular file.
std::string open_problem(int error);

// Flushes the screen; when standard output did not take all of it, says so, followed by
// `consequence` ("; nothing was changed"), and returns true.
bool standard_output_failed(Screen& screen, Diagnostics& diagnostics,
                            std::string_view consequence = {});

// A QUORVINT_SCREEN that names no form is ignored; says so, since the sysop meant something.
void warn_of_unknown_screen_form(Diagnostics& diagnostics);

// `text` in double quotes for a diagnostic, with control bytes written as \t, \r, \n or \xNN so
// that a tab or a stray carriage return shows, and a double quote as \"; other bytes, the
// backslashes of a DOS path among them, stay as they are.
std::string quoted(std::string_view text);

}  // namespace qv
