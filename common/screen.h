#pragma once

// Standard output of both programs. Text is collected in one large buffer and handed to a
// sink in big pieces: fully buffered into a file or a pipe, line by line on a terminal.

#include <string>
#include <string_view>

namespace qv {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void emit(std::string_view bytes) = 0;
};

// Writes to a file descriptor, completing short writes; failures are dropped, as a console
// program's output always has been.
class FdSink final : public OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void emit(std::string_view bytes) override;

 private:
  int fd_;
};

class StringSink final : public OutputSink {
 public:
  void emit(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

class Screen {
 public:
  Screen(OutputSink& sink, bool line_buffered);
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

 private:
  static constexpr std::size_t kFlushSize = 64 * 1024;

  OutputSink& sink_;
  bool line_buffered_;
  std::string buffer_;
};

}  // namespace qv
