/*
 * Runs a program in a child process for a test, collects what it writes and how it ended, and
 * provides scratch directories to run it in. run_program has child_process build the command and
 * environment; run_child then forks, puts the child's ends on descriptors 0, 1 and 2, drains the
 * outputs and after that reaps the child. Draining must come before waiting: a child blocked on a
 * full pipe would never exit. Failures to set up in the parent throw, while those in the forked
 * child show up as status 126 or 127.
 */
#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

extern char** environ;

namespace qv::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so the buffer must be writable and holds the real name
  // afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing on a file system error; after a
  // failed step the iterator equals the end and the walk stops.
  std::error_code ignored;
  // Tests may leave read-only files or directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Done before the iterator moves on, since it is the increment that descends: a directory
    // closed to its owner is opened just in time to be walked.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file_path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file_path(name));
}

std::optional<std::string> TempDir::read(const std::string& name) const {
  return read_file(file_path(name));
}

std::optional<std::string> read_file(const std::string& path) {
  // Opened at the end, so that tellg gives the size. An empty file yields an empty string; nullopt
  // means it could not be opened or read in full.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::nullopt;
  return bytes;
}

bool TempDir::exists(const std::string& name) const {
  // lstat does not follow links, so a symbolic link exists here even when its target does not.
  struct stat st;
  return ::lstat(file_path(name).c_str(), &st) == 0;
}

namespace {

bool starts_with_any(std::string_view entry, std::initializer_list<std::string_view> prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // QUORVINT_SCREEN or a UTF-8 locale from the developer's shell would change the screen
    // bytes under test: into a pipe, a UTF-8 locale makes them UTF-8.
    if (starts_with_any(
            *e, {"TZ=", "QUORVINT_SCREEN=", "LD_PRELOAD=", "QV_FROZEN_TIME=", "LANG=", "LC_"})) {
      continue;
    }
    env.emplace_back(*e);
  }
  // UTC is added only when the options name no zone: with two TZ entries, a lookup that stops at
  // the first would miss the test's own.
  const bool zone_named =
      std::any_of(options.environment.begin(), options.environment.end(),
                  [](const std::string& extra) { return extra.starts_with("TZ="); });
  if (!zone_named) env.emplace_back("TZ=UTC");
  for (const std::string& extra : options.environment)
    env.push_back(extra);
  return env;
}

// "YYYY-MM-DD hh:mm:ss" read as UTC, the zone the runner gives every program.
long long utc_seconds(const std::string& text) {
  std::tm broken_down{};
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &broken_down.tm_year, &broken_down.tm_mon,
                  &broken_down.tm_mday, &broken_down.tm_hour, &broken_down.tm_min,
                  &broken_down.tm_sec) != 6) {
    throw std::runtime_error("bad frozen time: " + text);
  }
  // tm counts years from 1900 and months from 0: "1970-01-02 00:00:00" becomes tm_year 70 and
  // tm_mon 0, and the result is 86400. timegm ignores the test process's own zone.
  broken_down.tm_year -= 1900;
  broken_down.tm_mon -= 1;
  return static_cast<long long>(timegm(&broken_down));
}

// A descriptor that closes itself; opened close-on-exec, so that only the descriptors a
// child is given on 0, 1 and 2 reach the program.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  // The source is left at -1, which reset() skips, so a descriptor has one owner and is closed
  // once.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Fd open_or_throw(const std::string& path, int flags) {
  // The mode 0644 matters only when flags include O_CREAT.
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return Fd(fd);
}

struct Pipe {
  Fd read_end;
  Fd write_end;
};

void open_pipe(Pipe& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  p.read_end = Fd(fds[0]);
  p.write_end = Fd(fds[1]);
}

// Reads both pipes to their end at once, so that a program filling one of them while the
// other is not being read cannot stall.
void drain(int out_fd, std::string& output, int err_fd, std::string& error_output) {
  // When standard output goes to a file, out_fd is -1 from the start: poll passes over it and
  // output stays empty.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&output, &error_output};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: once the writers are gone a pipe may report
      // POLLHUP alone, and read then returns the 0 that ends this side.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    }
  }
}

// With standard error captured, a sanitizer's report would go unseen, and a program that
// reported one can still end with the status a test expects.
void fail_on_sanitizer_report(const std::string& binary, const std::string& error_output) {
  for (const char* marker :
       {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error: "}) {
    if (error_output.find(marker) != std::string::npos) {
      // ADD_FAILURE marks the test failed without leaving it, so the caller still gets its
      // RunResult.
      ADD_FAILURE() << binary << " reported a fault:\n" << error_output;
      return;
    }
  }
}

}  // namespace

// The pointers lead into `strings`, which must outlive the result and stay unchanged. The closing
// null is what exec needs to find the end.
std::vector<char*> as_argv(std::vector<std::string>& strings) {
  std::vector<char*> argv;
  for (std::string& s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

RunResult wait_for(pid_t pid) {
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  // A child either exits or is killed by a signal, so one field is set and the other keeps its
  // default.
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

ChildProcess child_process(const std::string& binary, const std::vector<std::string>& arguments,
                           const RunOptions& options) {
  ChildProcess child;
  child.environment = child_environment(options);
  if (!options.fake_time.empty()) {
    const std::string library = frozen_clock_library();
    // Checked here because the dynamic loader merely warns about a preload it cannot find, and the
    // program would run on with the real clock.
    if (access(library.c_str(), R_OK) != 0)
      throw std::runtime_error("the frozen-clock library is missing: " + library);
    child.environment.push_back("QV_FROZEN_TIME=" + std::to_string(utc_seconds(options.fake_time)));
    child.environment.push_back("LD_PRELOAD=" + library);
  }
  child.command.push_back(binary);
  child.command.insert(child.command.end(), arguments.begin(), arguments.end());
  return child;
}

RunResult run_child(const ChildProcess& child, const std::string& directory,
                    const RunOptions& options, const std::function<bool()>& in_child) {
  // Copied because as_argv needs strings it can point into as mutable; all of it is built before
  // the fork, leaving the child little to do but system calls.
  std::vector<std::string> command = child.command;
  std::vector<std::string> env = child.environment;
  std::vector<char*> argv = as_argv(command);
  std::vector<char*> envp = as_argv(env);

  const Fd input = open_or_throw("/dev/null", O_RDONLY);
  Fd output_file;
  Pipe output_pipe;
  if (options.stdout_path.empty()) {
    open_pipe(output_pipe);
  } else {
    output_file = open_or_throw(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
  }
  Pipe error_pipe;
  open_pipe(error_pipe);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out_fd =
        options.stdout_path.empty() ? output_pipe.write_end.get() : output_file.get();
    // Copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive the exec while the
    // originals close.
    if (dup2(input.get(), STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(error_pipe.write_end.get(), STDERR_FILENO) < 0) {
      // _exit, not exit: the child must not run the parent's exit handlers or flush its copy of
      // buffered output.
      _exit(127);
    }
    // Runs before chdir, so that a hook changing the user, as in run_program_as, has the directory
    // entered with that user's rights.
    if (in_child && !in_child()) _exit(127);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only if execvpe failed.
    _exit(127);
  }
  // The parent must drop its own write ends, or drain would never see the end of the pipes.
  output_pipe.write_end.reset();
  error_pipe.write_end.reset();
  std::string output;
  std::string error_output;
  drain(output_pipe.read_end.get(), output, error_pipe.read_end.get(), error_output);
  RunResult result = wait_for(pid);
  result.output = std::move(output);
  result.error_output = std::move(error_output);
  fail_on_sanitizer_report(child.command.front(), result.error_output);
  return result;
}

RunResult run_program(const std::string& binary, const std::string& directory,
                      const std::vector<std::string>& arguments, const RunOptions& options) {
  return run_child(child_process(binary, arguments, options), directory, options);
}

// This path and the two below come from macros, so they are fixed when the tests are compiled.
std::string quorvint_binary() {
  return QUORVINT_BINARY;
}
std::string mirelund_binary() {
  return MIRELUND_BINARY;
}
std::string frozen_clock_library() {
  return QV_FROZEN_CLOCK_LIBRARY;
}

}  // namespace qv::testing
