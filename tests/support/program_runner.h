#pragma once

// Runs a built program for real, in a scratch directory of its own, and captures what it
// printed and how it ended. The end-to-end tests compare these bytes, and the files the
// program left, with what the system defines.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file_path(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const;
  // The file's bytes, or nothing when it does not exist.
  std::optional<std::string> read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

struct RunOptions {
  // When set, the program's calendar clock stands still at this time of UTC, the local time
  // unless the environment names another zone ("2026-12-23 10:00:00"): the tests'
  // frozen-clock library is preloaded into it.
  std::string fake_time{};
  // Extra "NAME=value" entries for the environment (TZ=UTC unless one of them names another
  // zone). This process's locale variables (LANG, LC_*) are left out, so a program runs in the
  // C locale unless a test names one here.
  std::vector<std::string> environment{};
  // When set, standard output goes to this file (for instance "/dev/full") instead of being
  // captured, and RunResult::output stays empty.
  std::string stdout_path{};
};

// What a run starts: the command line and the whole environment, the frozen clock's
// preloading included when options.fake_time is set.
struct ChildProcess {
  std::vector<std::string> command;
  std::vector<std::string> environment;
};
ChildProcess child_process(const std::string& binary, const std::vector<std::string>& arguments,
                           const RunOptions& options);

struct RunResult {
  int status = -1;           // the exit status, or -1 when the program did not exit normally
  int signal = 0;            // the signal that ended it, if one did
  std::string output;        // everything written to standard output
  std::string error_output;  // everything written to standard error
};

RunResult run_program(const std::string& binary, const std::string& directory,
                      const std::vector<std::string>& arguments, const RunOptions& options = {});

// run_program's machinery, for runs that must change something in the child first:
// `in_child`, when given, runs after the fork and before the program starts, and returns
// false when the program must not start (the run then ends with status 127).
RunResult run_child(const ChildProcess& child, const std::string& directory,
                    const RunOptions& options, const std::function<bool()>& in_child = {});

// The file's bytes at once, or nothing when it cannot be read: quick on a file of megabytes.
std::optional<std::string> read_file(const std::string& path);

// Waits for the child `pid` to end; status and signal as run_program reports them.
RunResult wait_for(pid_t pid);

// The strings as an argument vector for exec, ended by a null pointer; it points into them.
std::vector<char*> as_argv(std::vector<std::string>& strings);

// Paths of the built programs and of the frozen-clock library, passed in by the build.
std::string quorvint_binary();
std::string mirelund_binary();
std::string frozen_clock_library();

}  // namespace qv::testing
