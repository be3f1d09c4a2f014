#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace qv::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only files or directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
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
  std::ifstream in(file_path(name), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::exists(const std::string& name) const {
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
    // QUORVINT_SCREEN from the developer's shell would change the screen bytes under test.
    if (starts_with_any(*e, {"TZ=", "FAKETIME", "QUORVINT_SCREEN=", "LD_PRELOAD="})) continue;
    if (options.clear_locale && starts_with_any(*e, {"LANG=", "LC_"})) continue;
    env.emplace_back(*e);
  }
  env.emplace_back("TZ=UTC");
  for (const std::string& extra : options.environment)
    env.push_back(extra);
  return env;
}

// "YYYY-MM-DD hh:mm:ss" read as UTC, the zone the runner gives every program.
[[maybe_unused]] long long utc_seconds(const std::string& text) {
  std::tm broken_down{};
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &broken_down.tm_year, &broken_down.tm_mon,
                  &broken_down.tm_mday, &broken_down.tm_hour, &broken_down.tm_min,
                  &broken_down.tm_sec) != 6) {
    throw std::runtime_error("bad frozen time: " + text);
  }
  broken_down.tm_year -= 1900;
  broken_down.tm_mon -= 1;
  return static_cast<long long>(timegm(&broken_down));
}

std::vector<char*> as_argv(std::vector<std::string>& strings) {
  std::vector<char*> argv;
  for (std::string& s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

ChildProcess child_process(const std::string& binary, const std::vector<std::string>& arguments,
                           const RunOptions& options) {
  ChildProcess child;
  child.environment = child_environment(options);
  if (!options.fake_time.empty()) {
#ifdef QV_FROZEN_CLOCK_LIBRARY
    child.environment.push_back("QV_FROZEN_TIME=" + std::to_string(utc_seconds(options.fake_time)));
    child.environment.push_back(std::string("LD_PRELOAD=") + QV_FROZEN_CLOCK_LIBRARY);
#else
    child.command = {"faketime", "-f", options.fake_time};  // an absolute time stands still
#endif
  }
  child.command.push_back(binary);
  child.command.insert(child.command.end(), arguments.begin(), arguments.end());
  return child;
}

RunResult run_program(const std::string& binary, const std::string& directory,
                      const std::vector<std::string>& arguments, const RunOptions& options) {
  ChildProcess child = child_process(binary, arguments, options);
  std::vector<std::string>& command = child.command;
  std::vector<std::string>& env = child.environment;
  std::vector<char*> argv = as_argv(command);
  std::vector<char*> envp = as_argv(env);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  RunResult result;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
  return result;
}

bool faketime_available() {
#ifdef QV_FROZEN_CLOCK_LIBRARY
  return true;
#else
  return std::system("command -v faketime >/dev/null 2>&1") == 0;
#endif
}

std::string quorvint_binary() {
  return QUORVINT_BINARY;
}
std::string mirelund_binary() {
  return MIRELUND_BINARY;
}

}  // namespace qv::testing
