// The plan of an undo, made on a board the last run left and the sysop or the board changed
// since: what can be taken back goes to the undo's journal, and the rest is named.

#include "quorvint/undo.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/hand_journal.h"

namespace qv::testing {
namespace {

// The changes the plan hands on, as the undo's journal gets them.
class Collected final : public ChangeSink {
 public:
  std::optional<Failure> add(const ChangeEntry& entry, const UserRecord&) override {
    entries.push_back(entry);
    return std::nullopt;
  }
  std::vector<ChangeEntry> entries;
};

struct Planned {
  std::optional<Failure> failure;
  UndoPlan plan;
  std::vector<ChangeEntry> entries;
  std::string diagnostics;
};

// Makes `last_run` QUORVINT.LST of the board, then plans its undo on the board as it is.
Planned plan_the_undo(MemoryFileOps& files, const HandJournal& last_run) {
  write_hand_journal(files, last_run);
  EXPECT_EQ(files.rename(kJournalFileName, kLastRunFileName), 0);
  BoardInHand board(files);
  LastRun last;
  Planned planned;
  planned.failure = open_last_run(files, &last);
  Collected collected;
  if (!planned.failure) {
    planned.failure = plan_undo(board.held(), last, board.users(), collected, &planned.plan);
  }
  planned.entries = collected.entries;
  planned.diagnostics = board.diagnostics();
  return planned;
}

TEST(PlanUndoTest, TakesBackEachRecordThatStillHoldsWhatTheRunLeft) {
  MemoryFileOps files = three_user_board();
  // Ann as the run left her, Bob as it found him, Cy edited since.
  files.files[kHandUsersPath] =
      make_users_file({kUsersDecided[0], kUsersRead[1], {.name = "Cy", .level = 35}});
  const Planned planned = plan_the_undo(files, {.changes = decided_changes()});
  ASSERT_EQ(planned.failure, std::nullopt) << planned.failure->text();
  EXPECT_EQ(planned.entries, (std::vector<ChangeEntry>{decided_changes()[0].reversed()}));
  EXPECT_EQ(planned.plan.records_to_restore, 1U);
  EXPECT_EQ(planned.plan.records_as_before, 1U);
  EXPECT_EQ(planned.plan.records_left, 1U);
  EXPECT_EQ(planned.diagnostics,
            "quorvint: warning: record 3 (Cy) was changed since the run left it: it holds level 35 "
            "and flags 00 00 00 00, where the run left level 50 and flags 00 00 00 00; it was "
            "left as it is\n");
}

struct StateNow {
  const char* name;
  int day_now;  // the draw QUORVINT.BBS holds now; the run drew on the 23rd after the 22nd
  bool planned;
  bool left;
};

void PrintTo(const StateNow& c, std::ostream* os) {
  *os << c.name;
}

class PlanUndoStateTest : public ::testing::TestWithParam<StateNow> {};

TEST_P(PlanUndoStateTest, PutsBackTheImageTheRunReadOnlyOverTheOneItLeft) {
  const StateNow& c = GetParam();
  MemoryFileOps files = three_user_board();
  files.files["QUORVINT.BBS"] = lottery_state_file(c.day_now);
  const Planned planned =
      plan_the_undo(files, {.state = StateChange{lottery_image(22), lottery_image(23)}});
  ASSERT_EQ(planned.failure, std::nullopt);
  EXPECT_EQ(planned.plan.state.has_value(), c.planned);
  if (c.planned) {
    EXPECT_EQ(planned.plan.state->before, lottery_image(23));
    EXPECT_EQ(planned.plan.state->after, lottery_image(22));
  }
  EXPECT_EQ(planned.plan.state_left, c.left);
  EXPECT_EQ(planned.diagnostics,
            c.left ? "quorvint: warning: QUORVINT.BBS was changed since the run; it was left as "
                     "it is\n"
                   : "");
}

INSTANTIATE_TEST_SUITE_P(States, PlanUndoStateTest,
                         ::testing::Values(StateNow{"AsTheRunLeftIt", 23, true, false},
                                           StateNow{"BackAlready", 22, false, false},
                                           StateNow{"DrawnAgainSince", 24, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OutputNow {
  const char* name;
  // Sets up the board's files and gives the last run's output record for quorvint.log.
  std::function<JournalOutput(MemoryFileOps&)> output;
  std::optional<OutputKind> planned;
  std::string why_left = {};  // the warning's words after "quorvint.log "
};

void PrintTo(const OutputNow& c, std::ostream* os) {
  *os << c.name;
}

class PlanUndoOutputTest : public ::testing::TestWithParam<OutputNow> {};

TEST_P(PlanUndoOutputTest, PutsBackOrRemovesOnlyTheRunsOwnFile) {
  const OutputNow& c = GetParam();
  MemoryFileOps files = three_user_board();
  files.files["quorvint.log"] = "the run's log\r\n";
  files.files["quorvint.log.qvold"] = "yesterday's log\r\n";
  files.make_everything_durable();
  const Planned planned = plan_the_undo(files, {.outputs = {c.output(files)}});
  ASSERT_EQ(planned.failure, std::nullopt);
  if (c.planned) {
    ASSERT_EQ(planned.plan.outputs.size(), 1U);
    EXPECT_EQ(planned.plan.outputs[0].kind, *c.planned);
    EXPECT_EQ(planned.plan.outputs[0].target, "quorvint.log");
  } else {
    EXPECT_TRUE(planned.plan.outputs.empty());
  }
  if (c.why_left.empty()) {
    EXPECT_TRUE(planned.plan.files_left.empty());
    EXPECT_EQ(planned.diagnostics, "");
  } else {
    EXPECT_EQ(planned.plan.files_left, std::vector<std::string>{"quorvint.log"});
    EXPECT_EQ(planned.diagnostics,
              "quorvint: warning: quorvint.log " + c.why_left + "; it was left as it is\n");
  }
}

JournalOutput replaced(MemoryFileOps& files, const std::string& new_file,
                       const std::optional<std::string>& old_file) {
  return {OutputKind::replace, "quorvint.log", identity_of(files, new_file),
          old_file ? identity_of(files, *old_file) : std::nullopt, std::nullopt};
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, PlanUndoOutputTest,
    ::testing::Values(
        OutputNow{"TheRunsFileWithTheOneItReplaced",
                  [](MemoryFileOps& files) {
                    return replaced(files, "quorvint.log", "quorvint.log.qvold");
                  },
                  OutputKind::restore},
        OutputNow{"ACreatedFile",
                  [](MemoryFileOps& files) { return replaced(files, "quorvint.log", {}); },
                  OutputKind::remove},
        OutputNow{"ACreatedFileGoneSince",
                  [](MemoryFileOps& files) {
                    JournalOutput output = replaced(files, "quorvint.log", {});
                    files.files.erase("quorvint.log");
                    return output;
                  },
                  std::nullopt},
        OutputNow{"ReplacedSince",
                  [](MemoryFileOps& files) {
                    JournalOutput output = replaced(files, "quorvint.log", "quorvint.log.qvold");
                    files.files.erase("quorvint.log");
                    files.files["quorvint.log"] = "the sysop's own log\r\n";
                    return output;
                  },
                  std::nullopt, "was replaced since the run wrote it"},
        // Where the file system has no second names, the commit keeps a copy of the run's user.
        OutputNow{"TheKeptFileIsACopyOfOurs",
                  [](MemoryFileOps& files) {
                    JournalOutput output = replaced(files, "quorvint.log", "quorvint.log.qvold");
                    files.files.erase("quorvint.log.qvold");
                    files.files["quorvint.log.qvold"] = "yesterday's log\r\n";
                    return output;
                  },
                  OutputKind::restore},
        OutputNow{"TheKeptFileIsAnotherUsers",
                  [](MemoryFileOps& files) {
                    JournalOutput output = replaced(files, "quorvint.log", "quorvint.log.qvold");
                    files.files.erase("quorvint.log.qvold");
                    files.files["quorvint.log.qvold"] = "a planted log!!\r\n";
                    files.set_owner_and_mode("quorvint.log.qvold", 54321, 0644);
                    return output;
                  },
                  std::nullopt,
                  "cannot be put back: quorvint.log.qvold is not the file the run replaced"},
        OutputNow{"TheKeptFileGone",
                  [](MemoryFileOps& files) {
                    JournalOutput output = replaced(files, "quorvint.log", "quorvint.log.qvold");
                    files.files.erase("quorvint.log.qvold");
                    return output;
                  },
                  std::nullopt,
                  "cannot be put back: quorvint.log.qvold is not the file the run replaced"}),
    [](const auto& info) { return std::string(info.param.name); });

// The undo's commit mark looks once more at each kept file it will put back: one swapped since
// the plan stops the undo before its mark, with nothing changed, as a run's taken name does.
TEST(UndoJournalTest, ACommitMarkLooksAgainAtTheKeptFilesItPutsBack) {
  MemoryFileOps files = three_user_board();
  files.files["quorvint.log"] = "the run's log\r\n";
  files.files["quorvint.log.qvold"] = "yesterday's log\r\n";
  write_hand_journal(files, {.outputs = {replaced(files, "quorvint.log", "quorvint.log.qvold")}});
  ASSERT_EQ(files.rename(kJournalFileName, kLastRunFileName), 0);
  std::optional<Failure> refused;
  {
    BoardInHand board(files);
    LastRun last;
    ASSERT_EQ(open_last_run(files, &last), std::nullopt);
    UndoJournal journal(files);
    ASSERT_EQ(journal.begin(last, kMemoryRunTime), std::nullopt);
    UndoPlan plan;
    ASSERT_EQ(plan_undo(board.held(), last, board.users(), journal, &plan), std::nullopt);
    ASSERT_EQ(plan.outputs.size(), 1U);
    files.files.erase("quorvint.log.qvold");
    files.files["quorvint.log.qvold"] = "a planted log!!\r\n";
    files.set_owner_and_mode("quorvint.log.qvold", 54321, 0644);
    CommittedJournal committed;
    refused = journal.write_commit_mark(plan, /*note=*/nullptr, &committed);
  }
  ASSERT_NE(refused, std::nullopt);
  EXPECT_EQ(refused->text(), "Unable to restore quorvint.log");
  EXPECT_EQ(refused->detail,
            "quorvint.log.qvold is not the file the run replaced: move it out of the way");
  EXPECT_EQ(files.files.count(kJournalFileName), 0U);
  EXPECT_EQ(files.files.at("quorvint.log"), "the run's log\r\n");
  EXPECT_EQ(files.files.count(kLastRunFileName), 1U);
}

}  // namespace
}  // namespace qv::testing
