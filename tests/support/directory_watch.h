#pragma once

// The events of one directory (a file created, written, renamed into place or removed), watched
// with inotify from before a program starts, so that a test can act on the program at one
// chosen step of its run: kill it, or send it a signal.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace qv::testing {

class DirectoryWatch {
 public:
  DirectoryWatch(const std::string& directory, std::uint32_t events)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, directory.c_str(), events) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~DirectoryWatch() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Returns true when `name` saw `event` within `timeout`.
  bool wait_for(const std::string& name, std::uint32_t event,
                std::chrono::steady_clock::duration timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    alignas(inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 10) <= 0) continue;
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        inotify_event header;
        std::memcpy(&header, buffer + at, sizeof header);
        const char* event_name = buffer + at + sizeof header;
        if ((header.mask & event) != 0 && header.len > 0 && name == event_name) return true;
        at += static_cast<ssize_t>(sizeof header + header.len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

}  // namespace qv::testing
