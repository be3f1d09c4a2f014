// The first moments of a run: the banner, the lottery state file, and the configuration file
// that is missing altogether, or is no regular file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  for (const int kind : {0, 1}) {
    TempDir dir;
    if (kind == 0) {
      ASSERT_EQ(mkdir(dir.file_path("QUORVINT.CFG").c_str(), 0755), 0);
    } else {
      ASSERT_EQ(symlink("/dev/zero", dir.file_path("QUORVINT.CFG").c_str()), 0);
    }
    const RunResult run = run_program(quorvint_binary(), dir.path(), {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, kBanner + kStateFileNotice + fatal_error_text("QUORVINT.CFG missing"));
  }
}

}  // namespace
}  // namespace qv::testing
