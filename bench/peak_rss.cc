// Runs one program and reports its peak resident set size, from the kernel's own account
// (wait4's ru_maxrss, in KiB). The kernel carries the high-water mark of the process image
// that called exec over into the child's figure, so this wrapper is kept tiny and linked
// statically: its own few hundred KiB stay well below what any measured program uses.
//
// Usage: peak_rss <stdout file> <program> [arguments...]
// The program's standard output goes to <stdout file> (created or emptied); the wrapper
// prints "<peak KiB> <exit status>" on its own standard output.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: peak_rss <stdout file> <program> [arguments...]\n", stderr);
    return 2;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    const int out = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
      std::perror(argv[1]);
      ::_exit(127);
    }
    ::execv(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) < 0) {
    std::perror("wait4");
    return 1;
  }
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%ld %d\n", usage.ru_maxrss, exit_status);
  return 0;
}
