// quorvint --last on a board in memory: after a run, it shows what that run's dry run showed,
// in both forms, says what the record holds of the run, and neither writes nor locks a thing.

#include "quorvint/last_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "quorvint/bulletins.h"
#include "quorvint/driver.h"
#include "quorvint/run_date.h"
#include "tests/support/commit_board.h"
#include "tests/support/memory_file_ops.h"

namespace qv::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string screen;
  std::string data;  // standard output as data, for --json
  std::string diagnostics;
};

Outcome run(MemoryFileOps& files, const std::vector<std::string>& arguments) {
  StringSink shown;
  StringSink data;
  StringSink errors;
  Outcome outcome;
  {
    Screen screen(shown, /*line_buffered=*/false);
    Platform platform{.files = files,
                      .screen = screen,
                      .diagnostics = errors,
                      .clock = [] { return kCommitRunTime; },
                      .environment = [](std::string_view) { return std::nullopt; },
                      .data = &data};
    outcome.status = run_quorvint(platform, arguments);
  }
  outcome.screen = shown.text;
  outcome.data = data.text;
  outcome.diagnostics = errors.text;
  return outcome;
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

TEST(LastRunTest, ARunWithoutAMassEditRecordsNone) {
  MemoryFileOps files = commit_board();
  ASSERT_EQ(run(files, {}).status, 0);
  const Outcome text = run(files, {"--last"});
  EXPECT_NE(text.screen.find("\nmass edit: none recorded\n"), std::string::npos) << text.screen;
}

TEST(LastRunTest, WithoutALastRunThereIsNothingToShow) {
  const std::string why =
      "quorvint: Nothing to show: there is no QUORVINT.LST, which each run leaves and each undo "
      "takes away\n";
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
            "quorvint: Nothing to show: QUORVINT.LST is not the record of a run that quorvint "
            "wrote\n");
}

TEST(LastRunTest, OnlyAFileOfThisUserOrRootThatNoOneElseMayWriteIsTrusted) {
  struct Case {
    bool regular;
    std::uint32_t owner;
    std::uint32_t mode;
    const char* problem;  // nullptr when trusted
  };
  const Case cases[] = {
      {true, 1000, 0644, nullptr},
      {true, 0, 0600, nullptr},
      {true, 1001, 0644, "it belongs to user 1001, neither this user nor root"},
      {true, 1000, 0664, "its group or others may write to it"},
      {true, 0, 0646, "its group or others may write to it"},
      {false, 1000, 0644, "it is not a regular file"},
  };
  for (const Case& c : cases) {
    FileInfo info;
    info.is_regular = c.regular;
    info.owner = c.owner;
    info.mode = c.mode;
    const std::optional<std::string> problem = trust_problem(info, 1000);
    EXPECT_EQ(problem.value_or("trusted"), c.problem != nullptr ? c.problem : "trusted")
        << c.owner << " " << c.mode;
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
