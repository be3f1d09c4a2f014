/*
 * Builds the lines a program writes to standard error and counts its warnings. Warnings pass
 * through note, which puts the program's name in front and hands the sink one whole line. The free
 * functions make the text for such lines: the system's reason, a quoted value, or a report that
 * the screen's output failed.
 */
#include "common/diagnostics.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv {

void Diagnostics::note(std::string_view text) {
  std::string line = program_;
  line.append(": ").append(text).push_back('\n');
  sink_.emit(line);
}

void Diagnostics::warning(std::string_view text, WarningKind kind) {
  ++(kind == WarningKind::misreading ? misreadings_ : others_);
  std::string line = "warning: ";
  line.append(text);
  note(line);
}

std::string with_reason(std::string text, int error) {
  if (error != 0) text.append(": ").append(std::strerror(error));
  return text;
}

std::string open_problem(int error) {
  return error == EINVAL ? "it is not a regular file" : std::strerror(error);
}

bool standard_output_failed(Screen& screen, Diagnostics& diagnostics,
                            std::string_view consequence) {
  screen.flush();
  // Asked only after the flush, since text still held back could not have failed yet.
  const int error = screen.write_error();
  if (error == 0) return false;
  diagnostics.note(with_reason("cannot write to standard output", error).append(consequence));
  return true;
}

void warn_of_unknown_screen_form(Diagnostics& diagnostics) {
  const char* value = std::getenv(kScreenFormVariable);
  // An empty value counts as unset and gives no warning.
  if (value == nullptr || *value == '\0' || screen_form_named(value)) return;
  diagnostics.warning(std::string(kScreenFormVariable) + "=" + quoted(value) +
                          " is none of utf8, utf-8 and cp437; the screen's form is chosen as "
                          "without it",
                      WarningKind::about_the_data);
}

std::string quoted(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    // As a signed char, a byte above 0x7F would be negative and pass for a control byte below
    // 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out.append("\\t");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '"') {
      out.append("\\\"");
    } else if (byte < 0x20 || byte == 0x7F) {
      // Two digits, high half first: 0x1B becomes \x1B.
      out.append("\\x").push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace qv
