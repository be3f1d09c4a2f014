// The form of the screen text: code page 437 bytes into files, UTF-8 on a terminal or into a
// pipe under a locale that uses UTF-8, and QUORVINT_SCREEN forcing either. The programs run for
// real, on a pseudo-terminal, a pipe or a file; the run log and the bulletins must come out the
// same either way.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/cp437.h"
#include "tests/support/config_text.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

// Runs `binary` with its standard output on a pseudo-terminal in raw mode (so newlines reach
// us as they were written) and returns what it printed. `environment` replaces the locale
// variables and QUORVINT_SCREEN of this process.
RunResult run_on_terminal(const std::string& binary, const std::string& directory,
                          const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment,
                          const std::string& fake_time = "") {
  RunOptions options;
  options.fake_time = fake_time;
  options.environment = environment;
  ChildProcess child = child_process(binary, arguments, options);
  std::vector<char*> argv = as_argv(child.command);
  std::vector<char*> envp = as_argv(child.environment);

  termios raw{};
  cfmakeraw(&raw);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) return {};
  if (pid == 0) {
    // Diagnostics go to standard error, which is not the screen these cases look at.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program has closed its side
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  RunResult result = wait_for(pid);
  result.output = std::move(output);
  return result;
}

// A sandbox without /dev/ptmx cannot run the terminal cases.
bool terminal_available() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  close(slave);
  close(master);
  return true;
}

std::string as_utf8(const std::string& cp437) {
  std::string out;
  append_cp437_as_utf8(out, cp437);
  return out;
}

bool has_upper_half_byte(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

enum class Output { terminal, pipe, file };

struct FormCase {
  const char* what;
  Output output;
  std::vector<std::string> environment;
  bool expect_utf8;
};

const FormCase kFormCases[] = {
    {"terminal, UTF-8 locale", Output::terminal, {"LC_ALL=C.UTF-8"}, true},
    {"terminal, LANG alone names UTF-8", Output::terminal, {"LANG=C.UTF-8"}, true},
    {"terminal, ASCII locale", Output::terminal, {"LC_ALL=C"}, false},
    {"terminal, UTF-8 locale, forced cp437",
     Output::terminal,
     {"LC_ALL=C.UTF-8", "QUORVINT_SCREEN=cp437"},
     false},
    {"terminal, ASCII locale, forced utf8",
     Output::terminal,
     {"LC_ALL=C", "QUORVINT_SCREEN=UTF8"},
     true},
    {"pipe, UTF-8 locale", Output::pipe, {"LC_ALL=C.UTF-8"}, true},
    {"pipe, LANG alone names UTF-8", Output::pipe, {"LANG=C.UTF-8"}, true},
    {"pipe, ASCII locale", Output::pipe, {"LC_ALL=C"}, false},
    {"pipe, UTF-8 locale, forced cp437",
     Output::pipe,
     {"LC_ALL=C.UTF-8", "QUORVINT_SCREEN=cp437"},
     false},
    {"pipe, forced utf8", Output::pipe, {"QUORVINT_SCREEN=utf8"}, true},
    {"file, UTF-8 locale", Output::file, {"LC_ALL=C.UTF-8"}, false},
    {"file, forced utf8", Output::file, {"LC_ALL=C", "QUORVINT_SCREEN=utf8"}, true},
};

RunResult run_with(const FormCase& c, const std::string& binary, const std::string& directory,
                   const std::vector<std::string>& arguments) {
  if (c.output == Output::terminal)
    return run_on_terminal(binary, directory, arguments, c.environment);
  RunOptions options;
  options.environment = c.environment;
  if (c.output == Output::pipe) return run_program(binary, directory, arguments, options);
  TempDir output_dir;
  options.stdout_path = output_dir.file_path("screen");
  RunResult run = run_program(binary, directory, arguments, options);
  run.output = output_dir.read("screen").value_or("");
  return run;
}

// Each program's runs in every form: the pipe run without any setting (the C locale) is the
// reference, byte for byte as the programs define it.
TEST(ScreenFormTest, EachProgramPicksItsFormFromOutputLocaleAndOverride) {
  if (!terminal_available()) GTEST_SKIP() << "no pseudo-terminal";
  struct Program {
    std::string binary;
    std::vector<std::string> arguments;
    std::string users;  // USERS.BBS, when not empty
  };
  const Program programs[] = {
      {quorvint_binary(), {}, ""},                  // no QUORVINT.CFG: banner, notice, error
      {mirelund_binary(), {"NO\x82SUCH.BBS"}, ""},  // banner, then the path in the error text
      // banner, the header's rules and a name in code page 437
      {mirelund_binary(),
       {"USERS.BBS"},
       make_users_file({{.name = "Ren\x82"
                                 "e K\x94nig",
                         .level = 20}})},
  };
  for (const Program& program : programs) {
    const std::string what =
        program.binary + (program.arguments.empty() ? "" : " " + program.arguments[0]);
    TempDir reference_dir;
    if (!program.users.empty()) reference_dir.write("USERS.BBS", program.users);
    const RunResult reference =
        run_program(program.binary, reference_dir.path(), program.arguments);
    ASSERT_TRUE(has_upper_half_byte(reference.output)) << what;
    for (const FormCase& c : kFormCases) {
      TempDir dir;
      if (!program.users.empty()) dir.write("USERS.BBS", program.users);
      const RunResult run = run_with(c, program.binary, dir.path(), program.arguments);
      EXPECT_EQ(run.status, reference.status) << what << ": " << c.what;
      EXPECT_EQ(run.output, c.expect_utf8 ? as_utf8(reference.output) : reference.output)
          << what << ": " << c.what;
    }
  }
}

// The translation itself, spelt out: the bullet and the banner's rule as the characters a
// sysop sees, and no code page 437 byte left over.
TEST(ScreenFormTest, Utf8TerminalShowsBulletAndRuleAsCharacters) {
  if (!terminal_available()) GTEST_SKIP() << "no pseudo-terminal";
  TempDir dir;
  const RunResult run = run_on_terminal(quorvint_binary(), dir.path(), {}, {"LC_ALL=C.UTF-8"});
  std::string rule;
  for (int i = 0; i < 75; ++i)
    rule += "\u2500";
  EXPECT_NE(run.output.find("\nQuorvint 2.31 \u25A0 "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\n" + rule + "\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\n \u25A0 ERROR: QUORVINT.CFG missing\n"), std::string::npos);
  EXPECT_EQ(run.output.find('\xFE'), std::string::npos);
  EXPECT_EQ(run.output.find('\xC4'), std::string::npos);
}

// The listing through a pager on a UTF-8 terminal: the header's and the closing rules as
// box-drawing lines, the name as its letters, and no code page 437 byte left over.
TEST(ScreenFormTest, ListingThroughAPipeUnderAUtf8LocaleShowsRulesAsCharacters) {
  TempDir dir;
  dir.write("USERS.BBS", make_users_file({{.name = "J\x94rgen", .level = 5}}));
  RunOptions options;
  options.environment = {"LC_ALL=C.UTF-8"};
  const RunResult run = run_program(mirelund_binary(), dir.path(), {"USERS.BBS"}, options);
  std::string rule;
  for (int i = 0; i < 76; ++i)
    rule += "\u2500";
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("Mirelund ver. 2.31 \u25A0 "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nJ\u00F6rgen "), std::string::npos) << run.output;
  EXPECT_TRUE(run.output.ends_with("\n" + rule + "\n")) << run.output;
  EXPECT_EQ(run.output.find('\xFE'), std::string::npos);
  EXPECT_EQ(run.output.find('\xC4'), std::string::npos);
}

// A complete run with the lottery, the log and both bulletins, once into a pipe and once on a
// UTF-8 terminal: only the screen text differs, and it differs by the translation alone. The
// users file, the state file, the log and the bulletins are the same bytes.
TEST(ScreenFormTest, FilesKeepCodePage437WhileTheTerminalGetsUtf8) {
  if (!terminal_available()) GTEST_SKIP() << "no pseudo-terminal";
  const std::string config = ConfigText{.mode = "AUTOLOG ON",
                                        .lottery = "LOTTERY 1 150",
                                        .top = "TOP TOP.ANS TOP.ASC",
                                        .levels = "10 20 30",
                                        .ratios = "0.5 1 2",
                                        .rules = {"2 10"},
                                        .line_end = kDosLineEnd}
                                 .text();
  // With two users the second is the only one the draw can pick: its name reaches the screen.
  const std::string users =
      make_users_file({{.name = "Sysop", .level = 255, .uploads = 9, .downloads = 1},
                       {.name = "Ren\x82"
                                "e \xC4\xC4 K\x94nig",
                        .level = 20,
                        .uploads = 3,
                        .downloads = 6,
                        .msgs = 30,
                        .calls = 10}});
  // A frozen clock gives both runs the same date in the bulletins' report box.
  const std::string fake_time = "2026-12-23 22:30:00";

  TempDir piped;
  TempDir on_terminal;
  for (const TempDir* dir : {&piped, &on_terminal}) {
    dir->write("QUORVINT.CFG", config);
    dir->write("USERS.BBS", users);
  }
  RunOptions options;
  options.fake_time = fake_time;
  const RunResult reference = run_program(quorvint_binary(), piped.path(), {}, options);
  const RunResult run =
      run_on_terminal(quorvint_binary(), on_terminal.path(), {}, {"LC_ALL=C.UTF-8"}, fake_time);

  ASSERT_EQ(reference.status, 0) << reference.output;
  EXPECT_EQ(run.status, 0);
  ASSERT_NE(reference.output.find("    Ren\x82"
                                  "e \xC4\xC4 K\x94nig\n"),
            std::string::npos)
      << reference.output;
  EXPECT_NE(run.output.find("    Ren\u00E9e \u2500\u2500 K\u00F6nig\n"), std::string::npos);
  EXPECT_EQ(run.output, as_utf8(reference.output));

  for (const char* name : {"USERS.BBS", "QUORVINT.BBS", "quorvint.log", "TOP.ASC", "TOP.ANS"}) {
    EXPECT_EQ(on_terminal.read(name), piped.read(name)) << name;
  }
  const std::string log = on_terminal.read("quorvint.log").value_or("");
  EXPECT_NE(log.find("Ren\x82"
                     "e \xC4\xC4 K\x94nig"),
            std::string::npos);
  EXPECT_NE(log.find(std::string(76, '\xC4')), std::string::npos);
  EXPECT_NE(on_terminal.read("TOP.ANS").value_or("").find("\xC9\xCD Quorvint 2.30 "),
            std::string::npos);
}

}  // namespace
}  // namespace qv::testing
