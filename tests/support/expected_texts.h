#pragma once

// Screen and file texts that several end-to-end tests expect, byte for byte: the banner, the
// fatal-error exit, the progress lines and the end-of-run summary of the level manager.

#include <cstdint>
#include <string>

#include "tests/support/program_runner.h"

namespace qv::testing {

inline const std::string kBanner =
    "\nQuorvint 2.31 \xFE User base level manager for Remote Access boards\n" +
    std::string(75, '\xC4') +
    "\n"
    "The Remote Access and compatible user base \"power-tool\".  Send fault reports,\n"
    "questions and comments to the sysop's support conference of the project; the\n"
    "newest version is always in the project's release area.\n\n";

inline const std::string kStateFileNotice = " \xFE QUORVINT.BBS not found, creating...\n";
inline const std::string kProcessing = " \xFE Processing user file\n";
inline const std::string kFinished = " \xFE Quorvint finished\n\n";
inline const std::string kDrawingHeading = " \xFE Drawing today's lottery winner(s):\n";
inline const std::string kConfigWarning =
    " \xFE Warning: Error in Configuration file, continuing anyways...\n";

// What fatal_config_error prints for `message`.
inline std::string fatal_error_text(const std::string& message) {
  return " \xFE ERROR: " + message + "\n          Please refer to QUORVINT.DOC.\n\n";
}

inline std::string auto_adjust_summary(std::int64_t changes) {
  return " \xFE done auto-adjusting security levels, " + std::to_string(changes) +
         " records changed.\n";
}

inline std::string mass_edit_summary(std::int64_t matches) {
  return " \xFE done mass user edit, " + std::to_string(matches) + " records changed.\n";
}

inline std::string altered_summary(std::int64_t altered, std::int64_t seen) {
  return " \xFE " + std::to_string(altered) + " out of " + std::to_string(seen) +
         " records altered\n";
}

// The screen of a complete automatic run without lottery and bulletins.
inline std::string auto_run_screen(std::int64_t changes, std::int64_t altered, std::int64_t seen,
                                   const std::string& during_loop = "") {
  return kBanner + kProcessing + during_loop + auto_adjust_summary(changes) +
         altered_summary(altered, seen) + kFinished;
}

// The file text with every "\n" stored as CR LF, as the run log and the bulletins store it.
inline std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// A lottery state file whose last draw was on `day` of the month.
inline std::string lottery_state_file(int day) {
  std::string state(1024, '\0');
  state[0] = '\x0D';
  state[1] = '\x22';
  state[2] = static_cast<char>(day & 0xFF);
  state[3] = static_cast<char>(day >> 8);
  return state;
}

// Runs the program with its clock frozen at `local_time` (the runner sets TZ=UTC).
inline RunOptions at_time(const std::string& local_time) {
  RunOptions options;
  options.fake_time = local_time;
  return options;
}

}  // namespace qv::testing
