// The files a run keeps for itself, end to end. QUORVINT.JNL, and QUORVINT.LST after it, are
// the run's user's alone. And a name the commit will take (a kept .qvold, QUORVINT.LST) that
// holds something the commit could not replace stops the run before its commit mark, with
// nothing changed and the name said: a directory there once let a run change the users file,
// fail to keep the old bulletin, and fail the same way every night after, at exit status 2.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

// A board after a run: its log and bulletins are there for the next run to replace, and a
// run today draws the lottery (QUORVINT.BBS says the last draw was on day 0).
void write_board_after_a_run(const TempDir& dir) {
  dir.write(
      "QUORVINT.CFG",
      ConfigText{.mode = "AUTOLOG ON", .lottery = "LOTTERY 1 99", .top = "TOP TOPG.BBS TOPA.BBS"}
          .text());
  dir.write("USERS.BBS", make_users_file({{.name = "Sysop", .level = 10, .uploads = 5},
                                          {.name = "Caller", .level = 10, .downloads = 4}}));
  dir.write("quorvint.log", "last night's log\r\n");
  dir.write("TOPG.BBS", "last night's graphics bulletin\r\n");
  dir.write("TOPA.BBS", "last night's ASCII bulletin\r\n");
  dir.write("QUORVINT.BBS", lottery_state_file(0));
}

TEST(JournalModeTest, TheRecordOfTheLastRunIsItsUsersAloneWhateverTheUmask) {
  TempDir dir;
  write_board_after_a_run(dir);
  const RunResult run = run_child(child_process(quorvint_binary(), {}, {}), dir.path(), {}, [] {
    umask(0);
    return true;
  });
  ASSERT_EQ(run.status, 0) << run.error_output;
  struct stat st;
  ASSERT_EQ(stat(dir.file_path("QUORVINT.LST").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The record of an undo, which takes its place, too.
  const RunResult undo =
      run_child(child_process(quorvint_binary(), {"--undo"}, {}), dir.path(), {}, [] {
        umask(0);
        return true;
      });
  ASSERT_EQ(undo.status, 0) << undo.error_output;
  ASSERT_EQ(stat(dir.file_path("QUORVINT.LST").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(TakenNameTest, ADirectoryWhereTheCommitKeepsAFileStopsTheRunBeforeItChangesAnything) {
  struct Case {
    const char* name;       // where the directory is planted
    const char* on_screen;  // the end of the screen's error line
    const char* said;       // on standard error
  };
  const Case cases[] = {
      {"quorvint.log.qvold", "Unable to create quorvint.log",
       "quorvint: cannot replace quorvint.log: quorvint.log.qvold, where the run keeps the file "
       "it replaces, is a directory: move it out of the way\n"},
      {"TOPG.BBS.qvold", "Error in TOP line of QUORVINT.CFG",
       "cannot replace the bulletin \"TOPG.BBS\": TOPG.BBS.qvold, where the run keeps the file it "
       "replaces, is a directory: move it out of the way\n"},
      {"TOPA.BBS.qvold", "Error in TOP line of QUORVINT.CFG",
       "cannot replace the bulletin \"TOPA.BBS\": TOPA.BBS.qvold, where the run keeps the file it "
       "replaces, is a directory: move it out of the way\n"},
      // Found only at the last look before the commit mark, after the whole decision.
      {"QUORVINT.LST", "Unable to keep QUORVINT.JNL as QUORVINT.LST",
       "quorvint: QUORVINT.LST, where the run keeps its record for --undo, is a directory: move "
       "it out of the way\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_board_after_a_run(dir);
    std::filesystem::create_directory(dir.file_path(c.name));
    dir.write(std::string(c.name) + "/kept", "someone's file");
    const auto before = snapshot(dir);

    const RunResult run = run_program(quorvint_binary(), dir.path(), {});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(std::string(" \xFE ERROR: ") + c.on_screen), std::string::npos)
        << run.output;
    EXPECT_NE(run.error_output.find(c.said), std::string::npos) << run.error_output;
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_EQ(dir.read(std::string(c.name) + "/kept"), "someone's file");

    // Moved out of the way, it lets the next run through.
    std::filesystem::remove_all(dir.file_path(c.name));
    EXPECT_EQ(run_program(quorvint_binary(), dir.path(), {}).status, 0);
  }
}

}  // namespace
}  // namespace qv::testing
