#pragma once

// Why a step of either program could not be done, in the one shape every fallible step above
// the file seam returns: `std::optional<Failure>`, empty when the step succeeded. Steps that
// produce something fill an out-parameter, as the file seam's callers do. Only a program's
// driver turns a failure into its screen line and its exit status.

#include <string>
#include <utility>

namespace qv {

// The exit statuses of both programs, as a sysop's job reads them.
inline constexpr int kExitSuccess = 0;  // everything done and on disk
// The program stopped; for quorvint, before it changed anything the board or the sysop can see.
inline constexpr int kExitStopped = 1;
// quorvint only: a durable commit mark was being carried out when it stopped; the changes are
// decided, and the next run makes the rest.
inline constexpr int kExitUnfinished = 2;

struct Failure {
  Failure() = default;
  Failure(std::string what_failed, int system_error = 0, std::string file = {})
      : what(std::move(what_failed)), error(system_error), path(std::move(file)) {}
  // A fault of the configuration or the command line, which the manual explains.
  static Failure in_what_the_sysop_wrote(std::string what_failed) {
    Failure failure(std::move(what_failed));
    failure.refers_to_manual = true;
    return failure;
  }

  // What could not be done, as the screen says it: "Unable to read QUORVINT.BBS".
  std::string what;
  // The system's reason: an errno value, or 0 when `what` says everything.
  int error = 0;
  // The file it concerns, where there is one, for reports that name files apart from the text.
  std::string path;
  // A fault in what the sysop wrote (QUORVINT.CFG, the command line): the screen points to the
  // manual, which explains every such message, and says no more.
  bool refers_to_manual = false;
  // For standard error, before the failure's own line: what exactly was found, where the
  // screen's words are the system's and say less.
  std::string detail;
  // For standard error, on a line after `detail`: what the sysop likely meant ("did you mean
  // --dry-run?").
  std::string hint;
  // `detail` goes on to say what became of the board, which the step that failed cannot know:
  // quorvint's driver adds "; nothing was changed", or, after it finished an interrupted run,
  // says on a line of its own what it did.
  bool detail_ends_with_the_board = false;
  // The screen's own words for it, when they are more than the error line: a usage text.
  std::string screen_text;
  // The signal that asked the program to stop, when that is what stopped it: its exit status is
  // then 128 plus the signal's number, as a shell expects.
  int signal = 0;

  // "<what>: <the system's reason>", or `what` alone.
  std::string text() const;
};

}  // namespace qv
