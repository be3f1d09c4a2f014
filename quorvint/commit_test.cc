// The commit of a run that meets a users file changed behind its back: between the walk and
// the commit the board or the sysop edits, packs, cuts or extends the file, which their tools
// do without asking for the run's lock. The commit writes each change only into the record it
// was decided for while that record still holds what the run read, names every record it
// leaves, finishes everything else, and the run ends complete.

#include "quorvint/commit.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/commit_board.h"
#include "tests/support/hand_journal.h"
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

// ---- carry_out on a journal written by hand ---------------------------------------------

// The run's whole journal on the three users' board: the changes, a new log that waits as
// quorvint.log.qvtmp, and the draw of the 23rd.
HandJournal whole_run(MemoryFileOps& files) {
  files.files["quorvint.log.qvtmp"] = "today's log\r\n";
  files.make_everything_durable();
  return {
      .changes = decided_changes(),
      .outputs = {{OutputKind::replace, "quorvint.log", identity_of(files, "quorvint.log.qvtmp"),
                   identity_of(files, "quorvint.log"), std::nullopt}},
      .state = StateChange{lottery_image(22), lottery_image(23)}};
}

struct Carried {
  std::optional<Failure> failure;
  CommitReport report;
  std::string diagnostics;
  int calls = 0;  // the file calls carry_out made
};

// Carries out QUORVINT.JNL on the board; with `fail_at`, the file call of that number fails.
Carried carry_out_journal(MemoryFileOps& files, int fail_at = 0) {
  BoardInHand board(files);
  const JournalOnDisk journal = read_back(files);
  const CommitWork work = commit_work_of(journal.committed(), board.for_commit());
  Carried carried;
  const int calls_before = files.total_calls();
  if (fail_at > 0) {
    files.fault = [&files, at = calls_before + fail_at](FileCall, const std::string&) {
      return files.total_calls() == at ? EIO : 0;
    };
  }
  carried.failure = carry_out(files, work, &carried.report);
  files.fault = nullptr;
  carried.calls = files.total_calls() - calls_before;
  carried.diagnostics = board.diagnostics();
  return carried;
}

struct RecordsNow {
  const char* name;
  std::vector<UserSpec> now;    // the users file as the commit meets it
  std::vector<UserSpec> after;  // as the commit must leave it
  std::uint64_t changed;
  std::uint64_t left;
  std::string named = {};  // the warning that names what was left
};

void PrintTo(const RecordsNow& c, std::ostream* os) {
  *os << c.name;
}

class CarryOutRecordsTest : public ::testing::TestWithParam<RecordsNow> {};

TEST_P(CarryOutRecordsTest, WritesEachChangeOnlyIntoTheRecordItWasDecidedFor) {
  const RecordsNow& c = GetParam();
  MemoryFileOps files = three_user_board();
  write_hand_journal(files, {.changes = decided_changes()});
  files.files[kHandUsersPath] = make_users_file(c.now);
  const Carried carried = carry_out_journal(files);
  ASSERT_EQ(carried.failure, std::nullopt) << carried.failure->text();
  EXPECT_EQ(files.files.at(kHandUsersPath), make_users_file(c.after));
  EXPECT_EQ(carried.report.records_changed, c.changed);
  EXPECT_EQ(carried.report.records_left, c.left);
  if (c.named.empty()) {
    EXPECT_EQ(carried.diagnostics, "");
  } else {
    EXPECT_EQ(carried.diagnostics, "quorvint: warning: " + c.named + "\n");
  }
}

const UserSpec kBea = {.name = "Bea", .level = 20, .flags = {0x01, 0, 0, 0}};

INSTANTIATE_TEST_SUITE_P(
    Cases, CarryOutRecordsTest,
    ::testing::Values(
        RecordsNow{"AsTheRunReadThem", kUsersRead, kUsersDecided, 3, 0},
        // Written before by an attempt that was broken off, or by the sysop's own hand.
        RecordsNow{"OneHoldsItsNewValuesAlready",
                   {kUsersDecided[0], kUsersRead[1], kUsersRead[2]},
                   kUsersDecided,
                   3,
                   0},
        RecordsNow{"AnotherUserInARecord",
                   {kUsersRead[0], kBea, kUsersRead[2]},
                   {kUsersDecided[0], kBea, kUsersDecided[2]},
                   2,
                   1,
                   "record 2 (Bea) holds another user than the run decided for; it was left as "
                   "it is"},
        RecordsNow{"ALevelEditedSince",
                   {kUsersRead[0], kUsersRead[1], {.name = "Cy", .level = 35}},
                   {kUsersDecided[0], kUsersDecided[1], {.name = "Cy", .level = 35}},
                   2,
                   1,
                   "record 3 (Cy) was changed since the run read it: it holds level 35 and flags "
                   "00 00 00 00, where the run read level 30 and flags 00 00 00 00; it was left "
                   "as it is"},
        RecordsNow{"TheFileCutShort",
                   {kUsersRead[0], kUsersRead[1]},
                   {kUsersDecided[0], kUsersDecided[1]},
                   2,
                   1,
                   "record 3 is past the end of the users file now; its change was not written"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run's commit in full: the records, QUORVINT.BBS, the new log in place with the old one kept,
// and the journal kept as the last run; broken off at any call, the next attempt on the same
// journal leaves the board the same.
TEST(CarryOutTest, AnAttemptBrokenOffAnywhereIsFinishedTheSameByTheNext) {
  MemoryFileOps reference = three_user_board();
  write_hand_journal(reference, whole_run(reference));
  const Carried faultless = carry_out_journal(reference);
  ASSERT_EQ(faultless.failure, std::nullopt);
  EXPECT_EQ(reference.files.at(kHandUsersPath), make_users_file(kUsersDecided));
  EXPECT_EQ(reference.files.at("QUORVINT.BBS"), lottery_state_file(23));
  EXPECT_EQ(reference.files.at("quorvint.log"), "today's log\r\n");
  EXPECT_EQ(reference.files.at("quorvint.log.qvold"), "yesterday's log\r\n");
  EXPECT_EQ(reference.files.count("quorvint.log.qvtmp"), 0U);
  EXPECT_EQ(reference.files.count(kJournalFileName), 0U);
  EXPECT_EQ(reference.files.count(kLastRunFileName), 1U);
  EXPECT_TRUE(faultless.report.journal_gone);
  EXPECT_TRUE(reference.everything_durable());

  for (int fail_at = 1; fail_at <= faultless.calls; ++fail_at) {
    SCOPED_TRACE("the call that fails: " + std::to_string(fail_at));
    MemoryFileOps files = three_user_board();
    write_hand_journal(files, whole_run(files));
    const Carried broken_off = carry_out_journal(files, fail_at);
    // What the first attempt did, the next finds done, and nothing is left as if changed since.
    if (!broken_off.report.journal_gone) {
      ASSERT_NE(broken_off.failure, std::nullopt);
      const Carried next = carry_out_journal(files);
      ASSERT_EQ(next.failure, std::nullopt);
      EXPECT_EQ(next.report.records_changed, 3U);
      EXPECT_EQ(next.report.records_left, 0U);
      EXPECT_FALSE(next.report.state_left);
      EXPECT_EQ(next.diagnostics, "");
    }
    for (const char* name : {"USERS.BBS", "QUORVINT.BBS", "quorvint.log", "quorvint.log.qvold",
                             "quorvint.log.qvtmp", "QUORVINT.JNL", "QUORVINT.LST"}) {
      EXPECT_EQ(files.files.get(name), reference.files.get(name)) << name;
    }
  }
}

// QUORVINT.BBS is saved only while it holds the image the run read.
TEST(CarryOutTest, LeavesAQuorvintBbsThatChangedSince) {
  MemoryFileOps files = three_user_board();
  write_hand_journal(files, whole_run(files));
  files.files["QUORVINT.BBS"] = lottery_state_file(5);
  const Carried carried = carry_out_journal(files);
  ASSERT_EQ(carried.failure, std::nullopt);
  EXPECT_TRUE(carried.report.state_left);
  EXPECT_EQ(files.files.at("QUORVINT.BBS"), lottery_state_file(5));
  EXPECT_EQ(carried.diagnostics,
            "quorvint: warning: QUORVINT.BBS was changed since the run read it; it was left as it "
            "is\n");
  EXPECT_EQ(files.files.at(kHandUsersPath), make_users_file(kUsersDecided));
}

// An undo's commit: each kept file back, each file the run created removed, but only while the
// target is still the run's file, and never the users file; then the undo's journal takes the
// place of the run's QUORVINT.LST. A journal that keeps a file's CRC-32 has the file read: one
// edited in place to the same size is the same file, but no longer the run's. One without (an older
// version's) goes by the file's identity alone.
TEST(CarryOutTest, AnUndoPutsBackOnlyWhatIsStillTheRunsAndNeverTheUsersFile) {
  MemoryFileOps files = three_user_board();
  files.files["quorvint.log"] = "the run's log\r\n";
  files.files["quorvint.log.qvold"] = "the log before\r\n";
  files.files["TOPG.BBS"] = "the run's bulletin\r\n";
  files.files["TOPA.BBS"] = "the run's other bulletin\r\n";
  files.files["TOPX.BBS"] = "the run's third bulletin\r\n";
  files.files[kLastRunFileName] = "the run's journal";
  files.make_everything_durable();
  const auto run_file = [&](const std::string& path) { return identity_of(files, path); };
  const auto crc = [&](const std::string& path) {
    const std::string& bytes = files.files.at(path);
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  };
  HandJournal undo{
      .kind = JournalKind::undo,
      .outputs = {{OutputKind::restore, "quorvint.log", run_file("quorvint.log"),
                   run_file("quorvint.log.qvold"), crc("quorvint.log")},
                  {OutputKind::remove, "TOPG.BBS", run_file("TOPG.BBS"), {}, {}},
                  {OutputKind::remove, "TOPA.BBS", run_file("TOPA.BBS"), {}, {}},
                  {OutputKind::remove, "TOPX.BBS", run_file("TOPX.BBS"), {}, crc("TOPX.BBS")},
                  {OutputKind::remove, kHandUsersPath, run_file(kHandUsersPath), {}, {}}}};
  write_hand_journal(files, undo);
  files.files.erase("TOPA.BBS");  // the sysop's own file in its place
  files.files["TOPA.BBS"] = "the sysop's own bulletin\r\n";
  files.files["TOPX.BBS"] = "the sysop's 3rd bulletin\r\n";  // edited in place, same size
  ASSERT_EQ(run_file("TOPX.BBS"), undo.outputs[3].new_file);
  files.make_everything_durable();
  const std::string undo_journal = files.files.at(kJournalFileName);

  const Carried carried = carry_out_journal(files);
  ASSERT_EQ(carried.failure, std::nullopt) << carried.failure->text();
  EXPECT_EQ(files.files.at("quorvint.log"), "the log before\r\n");
  EXPECT_EQ(files.files.count("quorvint.log.qvold"), 0U);
  EXPECT_EQ(files.files.count("TOPG.BBS"), 0U);
  EXPECT_EQ(files.files.at("TOPA.BBS"), "the sysop's own bulletin\r\n");
  EXPECT_EQ(files.files.at("TOPX.BBS"), "the sysop's 3rd bulletin\r\n");
  EXPECT_EQ(files.files.at(kHandUsersPath), make_users_file(kUsersRead));
  EXPECT_EQ(carried.report.outputs_left,
            (std::vector<std::string>{"TOPA.BBS", "TOPX.BBS", kHandUsersPath}));
  EXPECT_EQ(carried.diagnostics,
            "quorvint: warning: TOPA.BBS was replaced since the run wrote it; it was left as it "
            "is\n"
            "quorvint: warning: TOPX.BBS was edited since the run wrote it: it holds other bytes "
            "than the run wrote; it was left as it is\n"
            "quorvint: warning: USERS.BBS is the users file, which an undo never removes or "
            "replaces; it was left as it is\n");
  EXPECT_EQ(files.files.get(kLastRunFileName), undo_journal);
  EXPECT_EQ(files.files.count(kJournalFileName), 0U);
  EXPECT_TRUE(files.everything_durable());
}

}  // namespace
}  // namespace qv::testing
