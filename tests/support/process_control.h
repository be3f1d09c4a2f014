#pragma once

// Starting a built program and ending it from the outside: the interruption tests kill it at a
// chosen moment, and the permission tests run it as an unprivileged user.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace qv::testing {

// A program started in `directory` with standard input and output on /dev/null; its standard
// error is the test's own. The clock and environment options apply as they do to run_program.
class StartedProgram {
 public:
  StartedProgram(const std::string& binary, const std::string& directory,
                 const std::vector<std::string>& arguments, const RunOptions& options = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  void kill(int signal);
  // Waits for the program to end; status and signal as run_program reports them.
  RunResult wait();

 private:
  pid_t pid_ = -1;
};

// Runs the program as `uid`/`gid`, with both outputs captured, like run_program. Returns
// status 127 when the program could not be started as that user (for instance when the
// build directory or `directory` is closed to it, or this process may not change user).
RunResult run_program_as(const std::string& binary, const std::string& directory,
                         const std::vector<std::string>& arguments, uid_t uid, gid_t gid,
                         const RunOptions& options = {});

// ---- Implementation ----

inline StartedProgram::StartedProgram(const std::string& binary, const std::string& directory,
                                      const std::vector<std::string>& arguments,
                                      const RunOptions& options) {
  ChildProcess child = child_process(binary, arguments, options);
  std::vector<char*> argv = as_argv(child.command);
  std::vector<char*> envp = as_argv(child.environment);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
      _exit(127);
    }
    if (null_fd > STDOUT_FILENO) close(null_fd);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

inline StartedProgram::~StartedProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_for(pid_);
  }
}

inline void StartedProgram::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

inline RunResult StartedProgram::wait() {
  const RunResult result = wait_for(pid_);
  pid_ = -1;
  return result;
}

inline RunResult run_program_as(const std::string& binary, const std::string& directory,
                                const std::vector<std::string>& arguments, uid_t uid, gid_t gid,
                                const RunOptions& options) {
  // A directory the user may not enter counts as not being able to start there.
  const auto become_user = [uid, gid, &directory] {
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
           access(directory.c_str(), X_OK) == 0;
  };
  return run_child(child_process(binary, arguments, options), directory, options, become_user);
}

}  // namespace qv::testing
