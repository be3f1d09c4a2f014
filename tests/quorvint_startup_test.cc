// The first moments of a run: the banner, the lottery state file, and the configuration file
// that is missing altogether.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::testing
