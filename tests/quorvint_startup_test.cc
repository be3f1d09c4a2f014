// The first moments of a run: the banner, the lottery state file, and the configuration file
// that is missing altogether.

#include <gtest/gtest.h>

#include "tests/support/program_runner.h"

namespace qv::testing {
namespace {

const std::string kBanner =
    "\nQuorvint 2.31 \xFE User base level manager for Remote Access boards\n" +
    std::string(75, '\xC4') +
    "\n"
    "The Remote Access and compatible user base \"power-tool\".  Send fault reports,\n"
    "questions and comments to the sysop's support conference of the project; the\n"
    "newest version is always in the project's release area.\n\n";

TEST(QuorvintStartupTest, MissingConfigurationCreatesStateFileThenFails) {
  TempDir dir;
  const RunResult run = run_program(quorvint_binary(), dir.path(), {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, kBanner +
                            " \xFE QUORVINT.BBS not found, creating...\n"
                            " \xFE ERROR: QUORVINT.CFG missing\n"
                            "          Please refer to QUORVINT.DOC.\n\n");
  std::string expected_state(1024, '\0');
  expected_state[0] = '\x0D';
  expected_state[1] = '\x22';
  EXPECT_EQ(dir.read("QUORVINT.BBS"), expected_state);
}

}  // namespace
}  // namespace qv::testing
