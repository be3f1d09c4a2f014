#pragma once

// Standard output of both programs. Text is collected in one large buffer and handed to a
// sink in big pieces: fully buffered into a file or a pipe, line by line on a terminal.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Returns 0, or the errno value of a write that failed; the bytes from there on are lost.
  virtual int emit(std::string_view bytes) = 0;
};

// Writes to a file descriptor, completing short writes.
class FdSink final : public OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  int emit(std::string_view bytes) override;

 private:
  int fd_;
};

// Takes everything and keeps nothing: a screen that goes nowhere.
class DiscardSink final : public OutputSink {
 public:
  int emit(std::string_view) override { return 0; }
};

class StringSink final : public OutputSink {
 public:
  int emit(std::string_view bytes) override {
    if (error != 0) return error;
    text.append(bytes);
    return 0;
  }
  std::string text;
  int error = 0;  // set by a test to make every later emit fail
};

// The form in which screen text reaches the sink. The programs build their text in code page
// 437; a terminal, or a pipe to one, that expects UTF-8 gets every byte translated, anything
// else gets the bytes as they are.
enum class ScreenForm { cp437, utf8 };

// The environment variable that forces the form: "cp437", "utf8" or "utf-8", in any case.
// Without it, or with any other value, the kind of output and the locale decide.
inline constexpr const char* kScreenFormVariable = "QUORVINT_SCREEN";

// What standard output is, as far as the screen's form goes. A pipe (or a socket) leads to a
// reader, a pager or a mail, that shows the text on the sysop's terminal; a regular file (or a
// device) is a copy for the board, which reads code page 437.
enum class OutputDevice { terminal, pipe, file };

// The kind of output that file descriptor `fd` is.
OutputDevice output_device(int fd);

// The form a value of QUORVINT_SCREEN names, or nothing for a value that names none.
std::optional<ScreenForm> screen_form_named(std::string_view name);

// UTF-8 when the override says so, or, without one, when standard output is a terminal or a
// pipe and the locale's character set is UTF-8; code page 437 otherwise.
ScreenForm choose_screen_form(OutputDevice output, std::string_view locale_codeset,
                              std::string_view override_value);

// choose_screen_form for file descriptor `fd` with the environment and the locale of this
// process. Looks at LC_CTYPE of the environment without keeping it: every other part of the
// programs runs in the "C" locale.
ScreenForm detect_screen_form(int fd);

class Screen {
 public:
  Screen(OutputSink& sink, bool line_buffered, ScreenForm form = ScreenForm::cp437);
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  ~Screen() { flush(); }

  // Writes `text` exactly as it stands.
  void put(std::string_view text);
  // Writes `text` and one newline.
  void put_line(std::string_view text) {
    put(text);
    put("\n");
  }
  void flush();
  // From now on the text goes out in `form`; what was put before goes out in the old one.
  void set_form(ScreenForm form) {
    flush();
    form_ = form;
  }

  // The errno value of the first write to the sink that failed, or 0. Text put after a failure
  // is dropped: a report that lost part of itself must not go on as if it were whole.
  int write_error() const { return write_error_; }

 private:
  static constexpr std::size_t kFlushSize = 64 * 1024;

  // Flushes a full buffer, and on a terminal any line completed since `from`.
  void flush_if_due(std::size_t from);

  OutputSink& sink_;
  bool line_buffered_;
  ScreenForm form_;
  std::string buffer_;
  std::string translated_;  // the UTF-8 form of buffer_, reused between flushes
  int write_error_ = 0;
};

}  // namespace qv
