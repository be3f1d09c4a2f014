/*
 * Checks how screen text comes out as UTF-8 or as code page 437 bytes, and how the choice between
 * the two is made. The choice is tested first on values passed in, then on real descriptors (a
 * pipe, a temporary file, a pseudo-terminal) with the environment set for one scope at a time. The
 * tests of the text itself write into a string sink and compare its final contents after the inner
 * scope has ended the Screen, so that nothing is still held back.
 */
#include "common/screen.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace qv {
namespace {

TEST(ScreenFormTest, OverrideThenOutputAndLocaleDecide) {
  constexpr OutputDevice terminal = OutputDevice::terminal;
  constexpr OutputDevice pipe = OutputDevice::pipe;
  constexpr OutputDevice file = OutputDevice::file;
  // A known override wins over both other inputs. Without one, a file gets cp437 whatever the
  // codeset, while a terminal or a pipe goes by the codeset: {file, "", "utf8"} gives utf8, but
  // {file, "UTF-8", "yes"} falls back to the rule for files and gives cp437.
  const struct {
    OutputDevice output;
    const char* codeset;
    const char* override_value;
    ScreenForm expected;
  } cases[] = {
      {terminal, "UTF-8", "", ScreenForm::utf8},
      {terminal, "utf8", "", ScreenForm::utf8},
      {terminal, "ANSI_X3.4-1968", "", ScreenForm::cp437},
      {terminal, "ISO-8859-1", "", ScreenForm::cp437},
      {pipe, "UTF-8", "", ScreenForm::utf8},  // a pager or a mail on a UTF-8 terminal
      {pipe, "ANSI_X3.4-1968", "", ScreenForm::cp437},
      {file, "UTF-8", "", ScreenForm::cp437},  // a copy for the board keeps the bytes
      {file, "", "utf8", ScreenForm::utf8},
      {file, "", "UTF8", ScreenForm::utf8},
      {file, "", "UTF-8", ScreenForm::utf8},
      {pipe, "", "utf-8", ScreenForm::utf8},
      {terminal, "UTF-8", "Cp437", ScreenForm::cp437},
      {terminal, "UTF-8", "cp437", ScreenForm::cp437},
      {pipe, "UTF-8", "CP437", ScreenForm::cp437},
      {terminal, "UTF-8", "latin1", ScreenForm::utf8},  // an unknown value is no override
      {file, "UTF-8", "yes", ScreenForm::cp437},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_screen_form(c.output, c.codeset, c.override_value), c.expected)
        << static_cast<int>(c.output) << " " << c.codeset << " " << c.override_value;
  }
}

TEST(ScreenTest, Utf8FormTranslatesEveryFlush) {
  StringSink sink;
  {
    Screen screen(sink, /*line_buffered=*/true, ScreenForm::utf8);
    screen.put_line(" \xFE Processing user file");
    // Read while the Screen is still alive: with line buffering, a finished line has to be in the
    // sink already.
    EXPECT_EQ(sink.text, " \u25A0 Processing user file\n");
    // No newline ends this text, so it is compared only after the scope closes. 0x82 becomes
    // U+00E9 and each 0xC4 becomes U+2500.
    screen.put("    Jos\x82 \xC4\xC4");
  }
  EXPECT_EQ(sink.text, " \u25A0 Processing user file\n    Jos\u00E9 \u2500\u2500");
}

TEST(ScreenTest, Cp437FormKeepsTheBytes) {
  StringSink sink;
  {
    Screen screen(sink, /*line_buffered=*/false);
    // The text brings its own newline and put_line adds another, hence the two in the expected
    // string.
    screen.put_line(" \xFE Quorvint finished\n");
    // One long put without a newline has to arrive whole and in order after the line before it.
    screen.put(std::string(100000, '\xB1'));
  }
  EXPECT_EQ(sink.text, " \xFE Quorvint finished\n\n" + std::string(100000, '\xB1'));
}

// Data that is UTF-8 already (the lister's CSV) must not be translated a second time.
TEST(ScreenTest, SetFormTakesEffectForTextPutAfterIt) {
  StringSink sink;
  {
    Screen screen(sink, /*line_buffered=*/false, ScreenForm::utf8);
    screen.put("\xFE");
    // The byte put before the switch must still come out translated, though nothing here flushes
    // it. The two bytes after it must pass as they are; translated, they would turn into U+251C
    // and U+2310.
    screen.set_form(ScreenForm::cp437);
    screen.put("\xC3\xA9");
  }
  EXPECT_EQ(sink.text, "\u25A0\xC3\xA9");
}

// Sets or removes an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // Copied, because the setenv or unsetenv below may invalidate the string getenv points to.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals and a
  // constant.
  const char* name_;
  // Empty when the variable was not set, which differs from set to "": the destructor then removes
  // the variable instead of restoring a value.
  std::optional<std::string> old_;
};

TEST(DetectScreenFormTest, PipeFollowsTheLocaleAndAFileKeepsCodePage437) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  char file_name[] = "/tmp/qv-screen-form-XXXXXX";
  const int file = mkstemp(file_name);
  ASSERT_GE(file, 0);
  // The name goes at once while the open descriptor keeps the file usable, so nothing is left in
  // /tmp even if a check fails.
  unlink(file_name);
  // An override inherited from the caller's environment would decide the checks below that are
  // meant to follow the locale.
  ScopedVariable unset(kScreenFormVariable, nullptr);
  EXPECT_EQ(output_device(fds[1]), OutputDevice::pipe);
  EXPECT_EQ(output_device(file), OutputDevice::file);
  {
    // LC_ALL takes precedence over LC_CTYPE and LANG, so the result does not depend on the locale
    // of whoever runs the test.
    ScopedVariable locale("LC_ALL", "C.UTF-8");
    EXPECT_EQ(detect_screen_form(fds[1]), ScreenForm::utf8);
    EXPECT_EQ(detect_screen_form(file), ScreenForm::cp437);
  }
  {
    ScopedVariable locale("LC_ALL", "C");
    EXPECT_EQ(detect_screen_form(fds[1]), ScreenForm::cp437);
  }
  {
    ScopedVariable locale("LC_ALL", "C.UTF-8");
    ScopedVariable forced(kScreenFormVariable, "cp437");
    EXPECT_EQ(detect_screen_form(fds[1]), ScreenForm::cp437);
  }
  {
    // The reverse of the plain file case: the override alone lifts a file from cp437 to utf8.
    ScopedVariable forced(kScreenFormVariable, "utf8");
    EXPECT_EQ(detect_screen_form(file), ScreenForm::utf8);
  }
  close(file);
  close(fds[0]);
  close(fds[1]);
}

TEST(DetectScreenFormTest, TerminalFollowsTheLocaleAndLeavesItAsItWas) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
  ScopedVariable unset(kScreenFormVariable, nullptr);
  // A null locale only queries. The name is copied because a later setlocale call may overwrite
  // the returned string.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  EXPECT_EQ(output_device(slave), OutputDevice::terminal);
  {
    ScopedVariable locale("LC_ALL", "C.UTF-8");
    EXPECT_EQ(detect_screen_form(slave), ScreenForm::utf8);
  }
  {
    ScopedVariable locale("LC_ALL", "C");
    EXPECT_EQ(detect_screen_form(slave), ScreenForm::cp437);
  }
  {
    ScopedVariable locale("LC_ALL", "C.UTF-8");
    ScopedVariable forced(kScreenFormVariable, "cp437");
    EXPECT_EQ(detect_screen_form(slave), ScreenForm::cp437);
  }
  // Detection follows the environment's locale, but the process's own LC_CTYPE must be the same
  // afterwards.
  EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
  close(slave);
  close(master);
}

}  // namespace
}  // namespace qv
