#include "common/screen.h"

#include <unistd.h>
#include <cerrno>

namespace qv {

void FdSink::emit(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

Screen::Screen(OutputSink& sink, bool line_buffered) : sink_(sink), line_buffered_(line_buffered) {
  buffer_.reserve(kFlushSize + 256);
}

void Screen::put(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kFlushSize ||
      (line_buffered_ && text.find('\n') != std::string_view::npos)) {
    flush();
  }
}

void Screen::flush() {
  if (buffer_.empty()) return;
  sink_.emit(buffer_);
  buffer_.clear();
}

}  // namespace qv
