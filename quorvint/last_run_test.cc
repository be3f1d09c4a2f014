// quorvint --last on a board in memory: after a run, it shows what that run's dry run showed,
// in both forms, says what the record holds of the run, and neither writes nor locks a thing.

#include "quorvint/last_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quorvint/bulletins.h"
#include "quorvint/driver.h"
#include "quorvint/run_date.h"
#include "tests/support/commit_board.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/memory_run.h"

namespace qv::testing {
namespace {

using Outcome = MemoryRun;

Outcome run(MemoryFileOps& files, const std::vector<std::string>& arguments) {
  return run_in_memory(files, arguments, MemoryWorld{.now = kCommitRunTime, .data = true});
}

std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& words) {
  options.insert(options.end(), words.begin(), words.end());
  return options;
}

// What a dry run lists after the bulletins' heading, up to its closing line: the records and
// the table of moves.
std::string dry_run_list(const std::string& screen) {
  const std::string heading = std::string(kBulletinsHeading) + "\n";
  const std::size_t start = screen.find(heading);
  const std::size_t end = screen.find(" \xFE Dry run: nothing was written");
  EXPECT_NE(start, std::string::npos) << screen;
  EXPECT_NE(end, std::string::npos) << screen;
  return screen.substr(start + heading.size(), end - start - heading.size());
}

// Every call that could change a file or keep a run waiting.
const std::set<FileCall> kChangingCalls = {
    FileCall::write_at,       FileCall::sync,          FileCall::lock,   FileCall::set_mode,
    FileCall::set_owner,      FileCall::hard_link,     FileCall::rename, FileCall::remove,
    FileCall::sync_directory, FileCall::open_anonymous};

TEST(LastRunTest, ShowsWhatTheRunsDryRunShowedAndChangesNothing) {
  MemoryFileOps files = commit_board();
  const Outcome dry_json = run(files, with({"--dry-run", "--json"}, kBoardMassEdit));
  const Outcome dry = run(files, with({"--dry-run"}, kBoardMassEdit));
  ASSERT_EQ(run(files, kBoardMassEdit).status, 0);
  ASSERT_NE(dry_json.data, "");

  std::vector<FileCall> calls;
  files.fault = [&](FileCall call, const std::string&) {
    if (kChangingCalls.count(call) != 0) calls.push_back(call);
    return 0;
  };
  const auto before = files.files.get(kBoardUsersPath);
  const Outcome json = run(files, {"--last", "--json"});
  const Outcome text = run(files, {"--last"});
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(files.files.get(kBoardUsersPath), before);

  ASSERT_EQ(json.status, 0) << json.diagnostics;
  EXPECT_EQ(json.data, dry_json.data);
  EXPECT_EQ(json.screen, "");
  const std::string heading =
      "last run: " + run_date_text(kCommitRunTime) +
      "\n"
      "kind: run\n"
      "mass edit: IF A1=1 C3=1\n"
      "records changed: 8 (levels 7, flags 4)\n"
      "QUORVINT.BBS: replaced: the lottery drew on day 23\n"
      "file replaced: quorvint.log, the one before kept as quorvint.log.qvold\n"
      "file replaced: TOPG.BBS, the one before kept as TOPG.BBS.qvold\n"
      "file replaced: TOPA.BBS, the one before kept as TOPA.BBS.qvold\n";
  ASSERT_EQ(text.status, 0) << text.diagnostics;
  EXPECT_EQ(text.screen, heading + dry_run_list(dry.screen));
  EXPECT_EQ(text.diagnostics, "");
  // With --json the lines for people go to standard error.
  std::string said;
  for (std::size_t at = 0; at < heading.size();) {
    const std::size_t end = heading.find('\n', at);
    said += "quorvint: " + heading.substr(at, end + 1 - at);
    at = end + 1;
  }
  EXPECT_TRUE(json.diagnostics.starts_with(said)) << json.diagnostics;
  EXPECT_NE(json.diagnostics.find("quorvint: level "), std::string::npos) << json.diagnostics;
}

// A record that holds another user now (the board renamed or replaced him) is listed without a
// name: the users file no longer says whose the change was.
TEST(LastRunTest, ARecordThatHoldsAnotherUserNowIsListedWithoutAName) {
  MemoryFileOps files = commit_board();
  ASSERT_EQ(run(files, kBoardMassEdit).status, 0);
  std::string& users = files.files[kBoardUsersPath];
  users[2 * kBoardRecord + 1] = 'K';  // Cy Cole becomes Ky Cole
  const Outcome text = run(files, {"--last"});
  EXPECT_NE(text.screen.find("    record 3 (name not known): level 30 -> 20, "), std::string::npos)
      << text.screen;
  EXPECT_NE(text.screen.find("    record 1 (Ann Archer): "), std::string::npos) << text.screen;
  const Outcome json = run(files, {"--last", "--json"});
  EXPECT_NE(json.data.find(R"({"record":2,"name":null,"level_before":30,)"), std::string::npos)
      << json.data;

  // Without the users file, no name is known, and standard error says why.
  files.files.erase(kBoardUsersPath);
  const Outcome blind = run(files, {"--last"});
  EXPECT_EQ(blind.status, 0);
  EXPECT_EQ(blind.screen.find("(Ann Archer)"), std::string::npos) << blind.screen;
  EXPECT_EQ(blind.diagnostics,
            "quorvint: cannot open the users file USERS.BBS: No such file or directory; no "
            "user's name is known\n");
}

// What an undo's dry run lists after what it would restore, up to its closing line: the
// records and the table of moves.
std::string undo_dry_run_list(const std::string& screen) {
  const std::size_t start = screen.find("    record ");
  const std::size_t end = screen.find(" \xFE Dry run: nothing was written");
  EXPECT_NE(start, std::string::npos) << screen;
  EXPECT_NE(end, std::string::npos) << screen;
  return screen.substr(start, end - start);
}

// An undo keeps its own journal as QUORVINT.LST: --last shows what it put back and removed,
// and each record as the undo changed it, as its dry run listed them; the next run's record
// takes its place. This board had drawn today already, so the run did not draw, and had no
// log, so the run created it.
TEST(LastRunTest, ShowsAnUndoAsItChangedTheBoardUntilTheNextRun) {
  MemoryFileOps files = commit_board();
  files.files["QUORVINT.BBS"] = lottery_state_file(23);
  files.files.erase("quorvint.log");
  ASSERT_EQ(run(files, kBoardMassEdit).status, 0);
  const Outcome undo_dry = run(files, {"--undo", "--dry-run"});
  ASSERT_EQ(run(files, {"--undo"}).status, 0);

  const Outcome text = run(files, {"--last"});
  ASSERT_EQ(text.status, 0) << text.diagnostics;
  EXPECT_EQ(text.diagnostics, "");
  const std::string date = run_date_text(kCommitRunTime);
  EXPECT_EQ(text.screen, "last run: " + date + "\nkind: undo of the run of " + date +
                             "\n"
                             "records restored: 8 (levels 7, flags 4)\n"
                             "QUORVINT.BBS: unchanged\n"
                             "file removed: quorvint.log, which the run had created\n"
                             "file put back: TOPG.BBS, from TOPG.BBS.qvold\n"
                             "file put back: TOPA.BBS, from TOPA.BBS.qvold\n" +
                             undo_dry_run_list(undo_dry.screen));

  ASSERT_EQ(run(files, {}).status, 0);
  const Outcome next = run(files, {"--last"});
  EXPECT_TRUE(next.screen.starts_with("last run: " + date + "\nkind: run\nmass edit: none"))
      << next.screen;
}

// A run or an undo that first finished a run or undo broken off after its commit mark says so
// in its kind, on the screen and, with --json, on standard error, where the data stays data.
TEST(LastRunTest, TheKindSaysWhatARunOrUndoFinishedFirst) {
  const std::string date = run_date_text(kCommitRunTime);
  const auto undo_broken_off = [] {
    MemoryFileOps files = commit_board();
    EXPECT_EQ(run(files, kBoardMassEdit).status, 0);
    files.fault = [](FileCall call, const std::string& path) {
      return call == FileCall::write_at && path == kBoardUsersPath ? EIO : 0;
    };
    EXPECT_EQ(run(files, {"--undo"}).status, 2);
    files.fault = nullptr;
    return files;
  };
  struct Case {
    const char* what;
    MemoryFileOps board;
    std::vector<std::string> next;
    std::string kind;
  };
  const Case cases[] = {
      {"a run after a run",
       committed_but_not_carried_out(),
       {},
       "kind: run (it first finished the interrupted run of " + date + ")"},
      {"an undo after a run",
       committed_but_not_carried_out(),
       {"--undo"},
       "kind: undo of the run of " + date + " (it first finished the interrupted run of " + date +
           ")"},
      {"a run after an undo", undo_broken_off(), kBoardMassEdit,
       "kind: run (it first finished the interrupted undo of the run of " + date + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps files = c.board;
    const Outcome next = run(files, c.next);
    ASSERT_EQ(next.status, 0) << next.screen << next.diagnostics;
    ASSERT_NE(next.screen.find(" \xFE Finished the interrupted "), std::string::npos);

    const Outcome text = run(files, {"--last"});
    EXPECT_EQ(text.status, 0) << text.diagnostics;
    EXPECT_TRUE(text.screen.starts_with("last run: " + date + "\n" + c.kind + "\n")) << text.screen;
    const Outcome json = run(files, {"--last", "--json"});
    EXPECT_EQ(json.status, 0) << json.diagnostics;
    EXPECT_TRUE(json.diagnostics.starts_with("quorvint: last run: " + date +
                                             "\nquorvint: " + c.kind + "\n"))
        << json.diagnostics;
    std::istringstream lines(json.data);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(line.starts_with("{\"record\":")) << line;
  }
}

TEST(LastRunTest, ARunWithoutAMassEditRecordsNone) {
  MemoryFileOps files = commit_board();
  ASSERT_EQ(run(files, {}).status, 0);
  const Outcome text = run(files, {"--last"});
  EXPECT_NE(text.screen.find("\nmass edit: none recorded\n"), std::string::npos) << text.screen;
}

TEST(LastRunTest, WithoutALastRunThereIsNothingToShow) {
  const std::string why =
      "quorvint: Nothing to show: there is no QUORVINT.LST, which each run and each undo "
      "leaves\n";
  MemoryFileOps files = commit_board();
  const Outcome text = run(files, {"--last"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.screen, "Nothing to show\n");
  EXPECT_EQ(text.diagnostics, why);
  const Outcome json = run(files, {"--last", "--json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.screen + json.data, "");
  EXPECT_EQ(json.diagnostics, why);

  // A run broken off after its commit mark has no QUORVINT.LST yet, only its journal.
  MemoryFileOps interrupted = committed_but_not_carried_out();
  const Outcome waiting = run(interrupted, {"--last"});
  EXPECT_EQ(waiting.status, 1);
  EXPECT_EQ(waiting.diagnostics,
            "quorvint: QUORVINT.JNL holds a run or undo that was broken off, which the next run "
            "finishes or discards; QUORVINT.LST is the run before it\n" +
                why);

  // A file that is no record of a run.
  files.files["QUORVINT.LST"] = "not a journal";
  const Outcome foreign = run(files, {"--last"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.screen, "Nothing to show\n");
  EXPECT_EQ(foreign.diagnostics,
            "quorvint: Nothing to show: QUORVINT.LST is not the record of a run or undo that "
            "quorvint wrote\n");
}

// QUORVINT.LST is read under the trust rule of every journal: a file anyone could write could
// make the listing say anything.
TEST(LastRunTest, OnlyAFileOfThisUserOrRootThatNoOneElseMayWriteIsTrusted) {
  const std::string rule =
      ": quorvint acts only on a journal of its own user (uid 1000) or root that no group or "
      "other may write";
  struct Case {
    std::uint32_t owner;
    std::uint32_t mode;
    bool through_a_link;
    std::string refusal;  // empty when trusted
  };
  const Case cases[] = {
      {1000, 0644, false, ""},
      {0, 0600, false, ""},
      {1001, 0644, false,
       "QUORVINT.LST is owned by uid 1001 and has mode 0644" + rule + "; check who wrote it"},
      {1000, 0664, false,
       "QUORVINT.LST is owned by uid 1000 and has mode 0664" + rule + "; check who wrote it"},
      {0, 0646, false,
       "QUORVINT.LST is owned by uid 0 and has mode 0646" + rule + "; check who wrote it"},
      {1000, 0600, true,
       "QUORVINT.LST is a symbolic link owned by uid 1000 with mode 0777" + rule +
           ", and only on a regular file; check who put it there"},
  };
  MemoryFileOps ran = commit_board();
  ran.user = 1000;
  ASSERT_EQ(run(ran, kBoardMassEdit).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    MemoryFileOps files = ran;
    if (c.through_a_link) {
      ASSERT_EQ(files.rename(kLastRunFileName, "RUN.LST"), 0);
      files.links[kLastRunFileName] = "RUN.LST";
      files.set_owner_and_mode(kLastRunFileName, 1000, 0777);
    }
    files.set_owner_and_mode(c.through_a_link ? "RUN.LST" : kLastRunFileName, c.owner, c.mode);
    const Outcome text = run(files, {"--last"});
    if (c.refusal.empty()) {
      EXPECT_EQ(text.status, 0) << text.diagnostics;
      EXPECT_EQ(text.diagnostics, "");
    } else {
      EXPECT_EQ(text.status, 1);
      EXPECT_EQ(text.screen, "");
      EXPECT_EQ(text.diagnostics, "quorvint: " + c.refusal + "\n");
    }
  }
}

TEST(LastRunTest, TakesNoMassEditAndNoOptionOfARun) {
  MemoryFileOps files = commit_board();
  const std::vector<std::vector<std::string>> misuses = {
      with({"--last"}, kBoardMassEdit), {"--last", "--dry-run"}, {"--last", "--undo"},
      {"--last", "--report=r.json"},    {"--last", "--check"},
  };
  for (const auto& arguments : misuses) {
    SCOPED_TRACE(arguments[1]);
    const Outcome outcome = run(files, arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.screen.find("ERROR: Bad command line"), std::string::npos) << outcome.screen;
  }
}

}  // namespace
}  // namespace qv::testing
