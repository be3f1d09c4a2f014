/*
 * Decides in which character set screen text leaves the program, then buffers it and writes it
 * out. detect_screen_form gathers the override, the kind of output and the locale's character set,
 * and leaves the decision to choose_screen_form, which depends on its arguments alone. Screen
 * holds the text in its untranslated form and converts it, if needed, only when flushing to its
 * sink. The first write error is kept and stops all later output.
 */
#include "common/screen.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>

#include "common/ascii.h"
#include "common/cp437.h"

namespace qv {

int FdSink::emit(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // A signal arrived before anything was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Without this a write that moves nothing would repeat forever.
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

namespace {

// The character set that the environment's LC_CTYPE names ("UTF-8", "ANSI_X3.4-1968", ...).
// The process's own locale is put back at once.
std::string environment_codeset() {
  // The returned string may be overwritten by the next setlocale call, hence the copy.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  // A failed setlocale changes nothing, so there is no locale to put back.
  if (std::setlocale(LC_CTYPE, "") == nullptr) return {};
  const char* name = nl_langinfo(CODESET);
  std::string codeset = name != nullptr ? name : "";
  std::setlocale(LC_CTYPE, saved.c_str());
  return codeset;
}

}  // namespace

std::optional<ScreenForm> screen_form_named(std::string_view name) {
  if (equals_ignoring_ascii_case(name, "utf8") || equals_ignoring_ascii_case(name, "utf-8")) {
    return ScreenForm::utf8;
  }
  if (equals_ignoring_ascii_case(name, "cp437")) return ScreenForm::cp437;
  return std::nullopt;
}

OutputDevice output_device(int fd) {
  if (isatty(fd) == 1) return OutputDevice::terminal;
  struct stat st;
  // A descriptor that fstat cannot examine counts as a file, which means code page 437 unless
  // overridden.
  if (fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    return OutputDevice::pipe;
  }
  return OutputDevice::file;
}

ScreenForm choose_screen_form(OutputDevice output, std::string_view locale_codeset,
                              std::string_view override_value) {
  // The override comes first, so "utf8" applies even to a regular file.
  if (const auto named = screen_form_named(override_value)) return *named;
  const bool utf8_locale = equals_ignoring_ascii_case(locale_codeset, "UTF-8") ||
                           equals_ignoring_ascii_case(locale_codeset, "utf8");
  return output != OutputDevice::file && utf8_locale ? ScreenForm::utf8 : ScreenForm::cp437;
}

ScreenForm detect_screen_form(int fd) {
  const char* override_value = std::getenv(kScreenFormVariable);
  const OutputDevice output = output_device(fd);
  // The locale never matters for a file.
  const std::string codeset = output != OutputDevice::file ? environment_codeset() : std::string();
  return choose_screen_form(output, codeset, override_value != nullptr ? override_value : "");
}

Screen::Screen(OutputSink& sink, bool line_buffered, ScreenForm form)
    : sink_(sink), line_buffered_(line_buffered), form_(form) {
  // The extra 256 bytes let a short text cross the flush size without a reallocation.
  buffer_.reserve(kFlushSize + 256);
}

void Screen::put(std::string_view text) {
  const std::size_t from = buffer_.size();
  buffer_.append(text);
  flush_if_due(from);
}

void Screen::flush_if_due(std::size_t from) {
  // Searching from the new text is enough: on a line-buffered screen, an earlier newline would
  // already have caused a flush.
  if (buffer_.size() >= kFlushSize ||
      (line_buffered_ && buffer_.find('\n', from) != std::string::npos)) {
    flush();
  }
}

void Screen::flush() {
  if (buffer_.empty()) return;
  if (write_error_ == 0) {
    if (form_ == ScreenForm::utf8) {
      translated_.clear();
      append_cp437_as_utf8(translated_, buffer_);
      write_error_ = sink_.emit(translated_);
    } else {
      write_error_ = sink_.emit(buffer_);
    }
  }
  // Emptied even after an error, so dropped text does not pile up.
  buffer_.clear();
}

}  // namespace qv
