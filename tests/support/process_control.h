#pragma once

// Starting a built program and ending it from the outside: the interruption tests kill it at a
// chosen moment, and the permission tests run it as an unprivileged user.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"

namespace qv::testing {

// A program started in `directory` with standard input and output on /dev/null.
class StartedProgram {
 public:
  StartedProgram(const std::string& binary, const std::string& directory,
                 const std::vector<std::string>& arguments);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  void kill(int signal);
  // Waits for the program to end; status and signal as run_program reports them.
  RunResult wait();

 private:
  pid_t pid_ = -1;
};

// Runs the program as `uid`/`gid`, with output captured, like run_program. Returns status 127
// when the program could not be started as that user (for instance when the build directory
// is closed to it).
RunResult run_program_as(const std::string& binary, const std::string& directory,
                         const std::vector<std::string>& arguments, uid_t uid, gid_t gid);

// ---- Implementation ----
namespace process_detail {

inline std::vector<char*> as_argv(std::vector<std::string>& strings) {
  std::vector<char*> argv;
  for (std::string& s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

inline RunResult wait_for(pid_t pid) {
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

// In the child: standard input from /dev/null, standard output to `out_fd`, then the program.
[[noreturn]] inline void exec_in(const std::string& directory, int out_fd,
                                 std::vector<char*>& argv) {
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
  dup2(out_fd >= 0 ? out_fd : null_fd, STDOUT_FILENO);
  if (chdir(directory.c_str()) != 0) _exit(126);
  setenv("TZ", "UTC", 1);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace process_detail

inline StartedProgram::StartedProgram(const std::string& binary, const std::string& directory,
                                      const std::vector<std::string>& arguments) {
  std::vector<std::string> command{binary};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = process_detail::as_argv(command);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) process_detail::exec_in(directory, -1, argv);
}

inline StartedProgram::~StartedProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    process_detail::wait_for(pid_);
  }
}

inline void StartedProgram::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

inline RunResult StartedProgram::wait() {
  const RunResult result = process_detail::wait_for(pid_);
  pid_ = -1;
  return result;
}

inline RunResult run_program_as(const std::string& binary, const std::string& directory,
                                const std::vector<std::string>& arguments, uid_t uid, gid_t gid) {
  std::vector<std::string> command{binary};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = process_detail::as_argv(command);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(pipe_fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(127);
    process_detail::exec_in(directory, pipe_fds[1], argv);
  }
  close(pipe_fds[1]);
  std::string output;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  RunResult result = process_detail::wait_for(pid);
  result.output = std::move(output);
  return result;
}

}  // namespace qv::testing
