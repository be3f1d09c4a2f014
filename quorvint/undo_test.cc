// The plan of an undo, made on a board the last run left and the sysop or the board changed
// since: what can be taken back goes to the undo's journal, and the rest is named.

#include "quorvint/undo.h"

#include <gtest/gtest.h>

#include <cstdint>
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
  // The undo's entry carries the counts it read, which the board left as the run read them.
  ChangeEntry restore = decided_changes()[0].reversed();
  restore.counts = decided_changes()[0].counts;
  EXPECT_EQ(planned.entries, (std::vector<ChangeEntry>{restore}));
  EXPECT_EQ(planned.plan.records_to_restore, 1U);
  EXPECT_EQ(planned.plan.records_as_before, 1U);
  EXPECT_EQ(planned.plan.records_left, 1U);
  EXPECT_EQ(planned.diagnostics,
            "quorvint: warning: record 3 (Cy) was changed since the run left it: it holds level 35 "
            "and flags 00 00 00 00, where the run left level 50 and flags 00 00 00 00; it was "
            "left as it is\n");
}

// ---- Users the undo cannot tell apart ------------------------------------------------------

// What the run read and decided, and the users file now: which records the plan restores, and
// which it leaves because they may hold another user of the same name than the one the run
// changed there, or a user of a blank name.
struct Indistinct {
  const char* what;
  std::vector<UserSpec> read;
  std::vector<UserSpec> decided;
  std::vector<UserSpec> now;
  std::vector<std::uint64_t> restored;  // records, from 0
  std::vector<std::uint64_t> left;      // as indistinct
};

TEST(PlanUndoTest, LeavesEachRecordItCannotTellFromAnotherUserOfTheSameName) {
  const UserSpec twin_a = {.name = "Twin", .level = 10, .uploads = 1};
  const UserSpec twin_b = {.name = "Twin", .level = 20, .uploads = 2};
  const UserSpec ann = {.name = "Ann", .level = 10};
  const UserSpec bob = {.name = "Bob", .level = 20};
  const auto at = [](UserSpec user, std::uint16_t level) {
    user.level = level;
    return user;
  };
  const auto renamed = [](UserSpec user, std::string name) {
    user.name = std::move(name);
    return user;
  };
  const Indistinct cases[] = {
      {"names of their own", {ann, bob}, {at(ann, 30), at(bob, 40)}, {}, {0, 1}, {}},
      {"two of one name with other values before, in place",
       {twin_a, twin_b, ann},
       {at(twin_a, 30), at(twin_b, 30), at(ann, 30)},
       {},
       {2},
       {0, 1}},
      {"the same two swapped, each holding what the run left the other",
       {twin_a, twin_b, ann},
       {at(twin_a, 30), at(twin_b, 30), at(ann, 30)},
       {at(twin_b, 30), at(twin_a, 30), at(ann, 30)},
       {2},
       {0, 1}},
      // Restoring either would be right, but the undo knows no more than that both are Twins.
      {"two of one name with the same values before",
       {twin_a, at(twin_b, 10)},
       {at(twin_a, 30), at(twin_b, 40)},
       {},
       {},
       {0, 1}},
      // The run did not change B, who holds what it left A: the undo must not give B A's 10.
      {"the other one of the name unchanged by the run, swapped in",
       {twin_a, at(twin_b, 30), ann},
       {at(twin_a, 30), at(twin_b, 30), at(ann, 30)},
       {at(twin_b, 30), at(twin_a, 30), at(ann, 30)},
       {2},
       {0}},
      // Nothing would be written into A, who holds B's value from before: he is not counted as
      // restored either.
      {"the same two swapped, one holding what the other had before",
       {twin_a, twin_b, ann},
       {at(twin_a, 20), at(twin_b, 40), at(ann, 30)},
       {at(twin_b, 40), at(twin_a, 20), at(ann, 30)},
       {2},
       {1}},
      // Swapped, then A renamed: B is the only Twin now, in A's place, with what the run left A.
      {"the other one of the name moved and renamed",
       {twin_a, twin_b, ann},
       {at(twin_a, 30), at(twin_b, 30), at(ann, 30)},
       {at(twin_b, 30), renamed(at(twin_a, 30), "Tom"), at(ann, 30)},
       {2},
       {0}},
      // A deleted Twin packed away: B and Ann moved up a place, and the file ends before Ann's.
      {"the other one of the name moved up by a pack",
       {twin_a, twin_b, ann},
       {at(twin_a, 30), at(twin_b, 30), at(ann, 30)},
       {at(twin_b, 30), at(ann, 30)},
       {},
       {0}},
      {"a blank name",
       {renamed(twin_a, ""), renamed(twin_b, "   "), ann},
       {renamed(at(twin_a, 30), ""), renamed(at(twin_b, 30), "   "), at(ann, 30)},
       {},
       {2},
       {0, 1}},
  };
  for (const Indistinct& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps files = three_user_board();
    files.files[kHandUsersPath] = make_users_file(c.now.empty() ? c.decided : c.now);
    std::vector<ChangeEntry> changes;
    for (std::size_t i = 0; i < c.read.size(); ++i) {
      if (c.read[i].level != c.decided[i].level)
        changes.push_back(change_of(static_cast<std::int64_t>(i), c.read[i], c.decided[i]));
    }
    const Planned planned = plan_the_undo(files, {.changes = changes});
    ASSERT_EQ(planned.failure, std::nullopt) << planned.failure->text();
    std::vector<std::uint64_t> restored;
    for (const ChangeEntry& entry : planned.entries)
      restored.push_back(entry.record);
    EXPECT_EQ(restored, c.restored);
    EXPECT_EQ(planned.plan.records_to_restore, c.restored.size());
    for (const std::uint64_t record : c.left) {
      const std::string& name = (c.now.empty() ? c.decided : c.now)[record].name;
      const std::string named =
          "quorvint: warning: record " + std::to_string(record + 1) +
          (name.find_first_not_of(' ') == std::string::npos
               ? " has a blank name, so the undo cannot tell whose record it is; it was "
                 "left as it is\n"
               : " (" + name +
                     ") may hold another user of that name than the run changed there, so "
                     "the undo cannot tell whose record it is; it was left as it is\n");
      EXPECT_NE(planned.diagnostics.find(named), std::string::npos) << planned.diagnostics;
    }
    // Besides, a record of another user or of other values is named as such.
    EXPECT_GE(planned.plan.records_left, c.left.size());
    EXPECT_EQ(planned.plan.records_as_before, 0U);
  }
}

// QUORVINT.LST of a run of the version before names its users by the name alone: the undo
// checks its records so, and writes its own journal in this version's form.
TEST(PlanUndoTest, TakesBackARunOfTheVersionBeforeInThisVersionsForm) {
  MemoryFileOps files = three_user_board();
  write_hand_journal(files, {.changes = decided_changes()});
  files.files[kJournalFileName] =
      as_written_by_the_version_before(files.files[kJournalFileName], make_users_file(kUsersRead));
  files.files[kHandUsersPath] = make_users_file(kUsersDecided);
  ASSERT_EQ(files.rename(kJournalFileName, kLastRunFileName), 0);
  BoardInHand board(files);
  LastRun last;
  ASSERT_EQ(open_last_run(files, &last), std::nullopt);
  Collected collected;
  UndoPlan plan;
  ASSERT_EQ(plan_undo(board.held(), last, board.users(), collected, &plan), std::nullopt);
  std::vector<ChangeEntry> restores;
  for (std::size_t i = 0; i < kUsersRead.size(); ++i) {
    ChangeEntry restore = decided_changes()[i].reversed();
    restore.counts = decided_changes()[i].counts;
    restores.push_back(restore);
  }
  EXPECT_EQ(collected.entries, restores);
  EXPECT_EQ(board.diagnostics(), "");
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
