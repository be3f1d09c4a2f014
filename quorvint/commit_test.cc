// The commit of a run that meets a users file changed behind its back: between the walk and
// the commit the board or the sysop edits, packs, cuts or extends the file, which their tools
// do without asking for the run's lock. The commit writes each change only into the record it
// was decided for while that record still holds what the run read, names every record it
// leaves, finishes everything else, and the run ends complete.

#include "quorvint/commit.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/commit_board.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

// How often a faultless run syncs QUORVINT.JNL; the last time is its commit mark's.
int journal_syncs() {
  static const int syncs = [] {
    MemoryFileOps files = commit_board();
    int seen = 0;
    files.fault = [&seen](FileCall call, const std::string& path) {
      seen += call == FileCall::sync && path == "QUORVINT.JNL";
      return 0;
    };
    EXPECT_EQ(run_in_memory(files, kBoardMassEdit).status, 0);
    return seen;
  }();
  return syncs;
}

using Meddle = std::function<void(std::string& users)>;

// Makes `meddle` change the users file, in place, at the moment the run syncs its commit mark.
void meddle_at_the_commit_mark(MemoryFileOps& files, Meddle meddle) {
  files.fault = [&files, meddle, syncs = 0](FileCall call, const std::string& path) mutable {
    if (call == FileCall::sync && path == "QUORVINT.JNL" && ++syncs == journal_syncs()) {
      meddle(files.files[kBoardUsersPath]);
    }
    return 0;
  };
}

struct Meddling {
  const char* name;
  Meddle change;
  std::size_t changed;  // records that get their change
  std::size_t left;     // records left as they are, and named
};

void PrintTo(const Meddling& c, std::ostream* os) {
  *os << c.name;
}

class CommitMeetsAnEditTest : public ::testing::TestWithParam<Meddling> {};

TEST_P(CommitMeetsAnEditTest, LeavesWhatWasChangedAndFinishesTheRest) {
  const Meddling& c = GetParam();
  MemoryFileOps files = commit_board();
  std::string now;
  meddle_at_the_commit_mark(files, [&](std::string& users) {
    c.change(users);
    now = users;
  });
  const MemoryRun run = run_in_memory(files, kBoardMassEdit);
  files.fault = nullptr;
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(run.screen.ends_with(kFinished)) << run.screen;
  ASSERT_FALSE(now.empty()) << "the commit mark was never synced";
  RecordsMade made;
  EXPECT_TRUE(commit_kept_to_its_records(now, files.files.at(kBoardUsersPath),
                                         decided_on_the_board(), run.diagnostics, &made));
  EXPECT_EQ(made.changed, c.changed);
  EXPECT_EQ(made.left, c.left);
  for (const std::string& name : kBoardOtherFiles)
    EXPECT_EQ(files.files.at(name), completed_board_run().files.at(name)) << name;
  // Nothing is left for the next run to finish: what was left stays left.
  EXPECT_EQ(files.files.count("QUORVINT.JNL"), 0u);
  EXPECT_EQ(files.files.count("QUORVINT.LST"), 1u);
  EXPECT_TRUE(files.everything_durable());
}

// The run changes records 1, 3, 5, 6 and 9 to 12 (Ann, Cy, Eve, Fay, Ida, Jo, Kit and Lou).
INSTANTIATE_TEST_SUITE_P(
    Meddlings, CommitMeetsAnEditTest,
    ::testing::Values(
        // Ann, whom the run raises, and Bob, whom it leaves, both to 9999: both keep it.
        Meddling{"SysopEditsTwoUsers",
                 [](std::string& users) {
                   set_record_level(users, 0, 9999);
                   set_record_level(users, 1, 9999);
                 },
                 7, 1},
        // A byte that holds its new value already counts as written, as by an earlier attempt.
        Meddling{"SysopGivesCyTheFlagsTheRunWould",
                 [](std::string& users) { set_record_flag_set(users, 2, 2, 0x04); }, 8, 0},
        Meddling{"SysopMakesTheRunsOwnChange",
                 [](std::string& users) {
                   users.replace(
                       0, kBoardRecord,
                       completed_board_run().files.at(kBoardUsersPath).substr(0, kBoardRecord));
                 },
                 8, 0},
        Meddling{"BoardSortsTheFile", [](std::string& users) { users = records_in_reverse(users); },
                 0, 8},
        Meddling{"BoardPacksAUserAway",
                 [](std::string& users) { users = without_record(users, 0); }, 0, 8},
        // The users past the new end are reported, and the rest of the commit is finished.
        Meddling{"BoardCutsTheFileShort",
                 [](std::string& users) { users.resize(9 * kBoardRecord + 40); }, 5, 3},
        Meddling{
            "BoardAddsACaller",
            [](std::string& users) { users += make_record({.name = "New Caller", .level = 10}); },
            8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A pack that writes a new file and renames it over the old one leaves the run patching a file
// that no longer has a name: the commit says so, keeps its journal, and the next run, which
// finds another file under the users file's name, refuses it too.
TEST(CommitMeetsAnEditTest, AUsersFilePutInTheOnesPlaceGetsNoChangeAndIsSaid) {
  MemoryFileOps files = commit_board();
  files.fault = [&files, syncs = 0](FileCall call, const std::string& path) mutable {
    if (call == FileCall::sync && path == "QUORVINT.JNL" && ++syncs == journal_syncs()) {
      const std::string packed = files.files.at(kBoardUsersPath);
      files.files.erase(kBoardUsersPath);
      files.files[kBoardUsersPath] = packed;
    }
    return 0;
  };
  const MemoryRun run = run_in_memory(files, kBoardMassEdit);
  files.fault = nullptr;
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.screen.ends_with(
      " \xFE ERROR: USERS.BBS is another file now than the one the run read (it was replaced, "
      "or a copy was put in its place), so it has none of the run's changes\n"))
      << run.screen;
  EXPECT_EQ(files.files.at(kBoardUsersPath), board_users());
  EXPECT_EQ(files.files.count("QUORVINT.JNL"), 1u);

  const MemoryRun next = run_in_memory(files, {"IF"});
  EXPECT_EQ(next.status, 1);
  EXPECT_NE(next.screen.find(" \xFE ERROR: QUORVINT.JNL holds changes to USERS.BBS, but that is "
                             "another file now"),
            std::string::npos)
      << next.screen;
  EXPECT_EQ(files.files.at(kBoardUsersPath), board_users());
}

}  // namespace
}  // namespace qv::testing
