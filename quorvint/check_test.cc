/*
 * Runs run_check on a board held in memory and compares the listing on the screen, the diagnostics
 * and the number of faults returned. The helper check builds the platform around a MemoryFileOps
 * the test has filled, so the test can afterwards look at the file calls made and at what the
 * files hold. refuse_misreadings needs no board and is tested on a Diagnostics that has been given
 * warnings directly.
 */
#include "quorvint/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/screen.h"
#include "tests/support/config_text.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/memory_run.h"
#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::FileCall;
using testing::MemoryFileOps;

// Keeps the two outputs apart, because a job parses the listing and a warning must not turn up in
// it.
struct Checked {
  int faults = 0;
  std::string shown;
  std::string said;
};

// The files are taken by reference, so anything the check did to them is visible to the test
// afterwards.
Checked check(MemoryFileOps& files, std::vector<std::string> words = {}) {
  testing::MemoryPlatform memory(files, {.now = 0});
  Checked checked;
  checked.faults = run_check(memory.platform(), memory.diagnostics(), words);
  checked.shown = memory.screen_text();
  checked.said = memory.diagnostics_text();
  return checked;
}

// Turns the log on and names both bulletins, so the listing has to show its optional lines too.
const testing::ConfigText kConfig{.mode = "AUTOLOG ON",
                                  .lottery = "LOTTERY 2 99",
                                  .top = "TOP TXT/TOPG.BBS TXT/TOPA.BBS",
                                  .levels = "10 20",
                                  .ratios = "1 2"};

// Everything a run would open is looked at, and nothing is locked, written, read beyond
// QUORVINT.CFG, created or removed: not even a QUORVINT.BBS that is missing.
TEST(RunCheckTest, LooksAtEveryFileAndChangesNone) {
  MemoryFileOps files;
  files.working_directory = "/srv/bbs";
  files.files["QUORVINT.CFG"] = kConfig.text();
  files.files["USERS.BBS"] = testing::make_users_file({{.name = "Ann"}, {.name = "Bob"}});
  files.files["TXT/TOPG.BBS"] = "yesterday's";
  // The listing must show the link's own path, TXT/TOPA.BBS, and not the file it leads to.
  files.links["TXT/TOPA.BBS"] = "ELSEWHERE.BBS";
  std::vector<FileCall> calls;
  std::vector<std::string> read_from;
  // Returning 0 lets each call go ahead, so the hook just records. Paths are kept for reads alone,
  // since reading is allowed for one file.
  files.fault = [&](FileCall call, const std::string& path) {
    calls.push_back(call);
    if (call == FileCall::read || call == FileCall::read_at) read_from.push_back(path);
    return 0;
  };
  const Checked checked = check(files);
  EXPECT_EQ(checked.faults, 0);
  EXPECT_EQ(checked.said, "");
  // Relative paths get the working directory in front. The 2 records are worked out from the users
  // file's size, so they appear although USERS.BBS is not read.
  EXPECT_EQ(checked.shown, testing::check_listing(kConfig, Directive::rule) +
                               "users file: /srv/bbs/USERS.BBS\n"
                               "records: 2\n"
                               "state file: /srv/bbs/QUORVINT.BBS\n"
                               "log: /srv/bbs/quorvint.log\n"
                               "graphics bulletin: /srv/bbs/TXT/TOPG.BBS\n"
                               "ascii bulletin: /srv/bbs/TXT/TOPA.BBS\n"
                               "check: no problems found\n");
  // A lock or a write would leave no trace in the listing, so the recorded calls are searched for
  // them.
  for (const FileCall call : calls) {
    EXPECT_NE(call, FileCall::lock);
    EXPECT_NE(call, FileCall::write_at);
    EXPECT_NE(call, FileCall::rename);
    EXPECT_NE(call, FileCall::remove);
    EXPECT_NE(call, FileCall::set_mode);
  }
  for (const std::string& path : read_from)
    EXPECT_EQ(path, "QUORVINT.CFG");
  // The users file is opened to be checked, and its handle has to be closed by the time run_check
  // returns.
  EXPECT_EQ(files.open_handles(), 0);
  EXPECT_EQ(files.files.count("QUORVINT.BBS"), 0u);
  EXPECT_EQ(files.files["TXT/TOPG.BBS"], "yesterday's");
}

// A user without transfers starts from the default level; off the ladder, the clamp lifts it to
// 10, but with the bonus it lands between rungs.
TEST(RunCheckTest, NamesABonusThatLeadsOffTheLadderFromTheDefaultLevel) {
  MemoryFileOps files;
  // 5 + 10 gives 15, which is no rung. The users file below is empty, so the warning has to come
  // from the settings and not from a record.
  const testing::ConfigText config{.default_level = "5", .rules = {"2 10"}};
  files.files["QUORVINT.CFG"] = config.text();
  files.files["USERS.BBS"] = "";
  const Checked checked = check(files);
  EXPECT_EQ(checked.faults, 0);
  // Asking the configuration text for the rule's line keeps the expected number right when its
  // layout changes.
  EXPECT_EQ(checked.said, "quorvint: warning: QUORVINT.CFG line " +
                              std::to_string(config.line_of(Directive::rule)) +
                              ": \"2 10\" was taken as a message:call rule: its bonus of 10 takes "
                              "a user without uploads and downloads, at the default level 5, to "
                              "15, which is not one of the levels; such a user keeps the level "
                              "the record has, with a warning\n");
  EXPECT_TRUE(checked.shown.ends_with("check: 1 warning\n")) << checked.shown;
}

// A mass edit given with --check is parsed as the run parses it.
TEST(RunCheckTest, TheMassEditIsParsedAsTheRunParsesIt) {
  MemoryFileOps files;
  files.files["QUORVINT.CFG"] = "USERS.BBS\nNOAUTO\n";
  files.files["USERS.BBS"] = "";
  // Lower-case words pass like upper-case ones. "SL=" without a number, below, is read as 0 and
  // earns a warning.
  EXPECT_EQ(check(files, {"if", "l5", "sl=5"}).said, "");
  EXPECT_EQ(check(files, {"IF", "L5", "SL="}).said,
            "quorvint: warning: \"SL=\" holds no number, which reads as 0\n");
  // A condition without an action is a fault, said in two lines: first what is wrong, then the
  // screen's message.
  const Checked bad = check(files, {"IF", "L5"});
  EXPECT_EQ(bad.faults, 1);
  EXPECT_EQ(bad.said,
            "quorvint: the command line is not a mass edit (IF, a condition and an action); "
            "quorvint --help shows the forms\nquorvint: Bad command line\n");
}

TEST(RefuseMisreadingsTest, CountsTheWarningsItMakesErrors) {
  struct Case {
    int misreadings;
    int others;
    std::string said;  // empty: the run goes on
  };
  // The wording depends on both counts. With 3 and 0 each warning is a misreading, so it says "the
  // 3 warnings"; with 2 and 1 it says "2 of the 3". Warnings about the data do not stop a run by
  // themselves, as 0 and 2 shows.
  const Case cases[] = {
      {0, 0, ""},
      {0, 2, ""},
      {1, 0, "--strict made the warning above an error"},
      {3, 0, "--strict made the 3 warnings above errors"},
      {2, 1, "--strict made 2 of the 3 warnings above errors"},
  };
  for (const Case& c : cases) {
    StringSink errors;
    Diagnostics diagnostics(errors, "quorvint");
    for (int i = 0; i < c.misreadings; ++i)
      diagnostics.warning("misread", WarningKind::misreading);
    for (int i = 0; i < c.others; ++i)
      diagnostics.warning("about the data", WarningKind::about_the_data);
    const std::optional<Failure> failure = refuse_misreadings(diagnostics);
    if (c.said.empty()) {
      EXPECT_EQ(failure, std::nullopt);
      continue;
    }
    // Ends the test when there is no failure, since the lines below dereference it.
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->refers_to_manual);
    // This text is the same for each count; the numbers appear in the detail.
    EXPECT_EQ(failure->what, "--strict made the warnings errors");
    EXPECT_EQ(failure->detail, c.said);
    // The driver says what became of the board, which may hold an interrupted run's changes.
    EXPECT_TRUE(failure->detail_ends_with_the_board);
  }
}

}  // namespace
}  // namespace qv
