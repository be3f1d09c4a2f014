// The first moments of a run: the banner, the lottery state file, and the configuration file
// that is missing altogether, or is no regular file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"

namespace qv::testing {
namespace {

TEST(QuorvintStartupTest, MissingConfigurationCreatesStateFileThenFails) {
  TempDir dir;
  const RunResult run = run_program(quorvint_binary(), dir.path(), {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, kBanner + kStateFileNotice + fatal_error_text("QUORVINT.CFG missing"));
  EXPECT_EQ(dir.read("QUORVINT.BBS"), lottery_state_file(0));
}

// Only a regular file is a configuration: a directory, or a link to a device that never ends,
// is no configuration at all.
TEST(QuorvintStartupTest, AConfigurationThatIsNoRegularFileIsMissing) {
  struct Case {
    const char* what;
    int (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"a directory", [](const std::string& path) { return mkdir(path.c_str(), 0755); }},
      {"a link to /dev/zero",
       [](const std::string& path) { return symlink("/dev/zero", path.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(c.make(dir.file_path("QUORVINT.CFG")), 0);
    const RunResult run = run_program(quorvint_binary(), dir.path(), {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, kBanner + kStateFileNotice + fatal_error_text("QUORVINT.CFG missing"));
  }
}

}  // namespace
}  // namespace qv::testing
