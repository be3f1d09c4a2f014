// A run killed outright (SIGKILL, no chance to tidy up) at any moment of its course, on a board
// that uses everything a run changes: the users file (the auto-adjust, a lottery draw that is
// due and a mass edit conditioned on the level), QUORVINT.BBS, quorvint.log and both
// bulletins. Whatever the moment, what the next run's recovery makes of the directory is the
// board as it was or the board as one complete run leaves it, all five files together and
// every record whole; the recovery says which when it found a journal, and leaves no journal
// or temporary file behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
#include "tests/support/directory_watch.h"
#include "tests/support/expected_texts.h"
#include "tests/support/process_control.h"
#include "tests/support/program_runner.h"

namespace qv::testing {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QV_ADDRESS_SANITIZER)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kUsers = 200000;
constexpr std::size_t kRecord = 158;

// A Wednesday; the board last drew on the 22nd, so the run draws.
constexpr const char* kRunTime = "2026-12-23 10:00:00";
const std::string kFinishedLine =
    " \xFE Finished the interrupted run of Wed Dec 23 10:00:00 2026: its changes are now "
    "complete\n";
const std::string kDiscardedLine =
    " \xFE Discarded the interrupted run of Wed Dec 23 10:00:00 2026: it had changed nothing\n";
const std::string kDiscardedTornLine =
    " \xFE Discarded an interrupted run: it had changed nothing\n";

// The lottery level 99 is off the ladder, so the edit below (flag A1 for levels under 20) and
// the reset of yesterday's winners both depend on what the draw and the auto-adjust did first.
const std::string kConfig = ConfigText{
    .mode = "AUTOLOG ON",
    .lottery = "LOTTERY 3 99",
    .top = "TOP TOPG.BBS TOPA.BBS",
    .default_level = "10",
    .levels = "10 20 30 40 50",
    .ratios = "0.5 1 2 4 99",
    .rules = {"3 10",
              "1.5 -10"}}.text();
const std::vector<std::string> kMassEdit = {"IF", "L20", "A1=1"};
// The rerun recovers, then stops at the usage text: the directory shows the recovery's work alone.
const std::vector<std::string> kBadCommandLine = {"IF"};

// The files a run changes.
const std::array<std::string, 5> kRunFiles = {"USERS.BBS", "QUORVINT.BBS", "quorvint.log",
                                              "TOPG.BBS", "TOPA.BBS"};
// What a complete run leaves besides: the record of the run, for an undo, and the files it
// replaced, kept.
const std::array<std::string, 4> kKeptFiles = {"QUORVINT.LST", "quorvint.log.qvold",
                                               "TOPG.BBS.qvold", "TOPA.BBS.qvold"};

Board pristine_board() {
  return busy_board(kConfig, many_callers(kUsers));
}

// What the directory holds: every name, and the bytes of the files a run changes.
struct Seen {
  std::set<std::string> names;
  std::map<std::string, std::optional<std::string>> files;
};

Seen look_at(const TempDir& dir) {
  Seen seen;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    seen.names.insert(entry.path().filename().string());
  for (const std::string& name : kRunFiles)
    seen.files[name] = read_file(dir.file_path(name));
  return seen;
}

Board run_files_of(const Seen& seen) {
  Board board;
  for (const auto& [name, bytes] : seen.files)
    board[name] = bytes.value_or("<missing>");
  return board;
}

std::set<std::string> names_of(const Board& board) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : board)
    names.insert(name);
  return names;
}

// The names a directory holds after a complete run of `before`.
std::set<std::string> names_after_a_run(const Board& before) {
  std::set<std::string> names = names_of(before);
  names.insert(kKeptFiles.begin(), kKeptFiles.end());
  return names;
}

enum class Side { before, after, mixed };

const char* side_name(Side side) {
  return side == Side::before ? "before" : side == Side::after ? "after" : "mixed";
}

// The first record of `got` that is neither as it was nor as the run makes it, counted from 1;
// 0 when there is none.
std::size_t first_torn_record(const std::string& got, const std::string& before,
                              const std::string& after) {
  for (std::size_t i = 0; i * kRecord < got.size(); ++i) {
    const std::size_t at = i * kRecord;
    if (got.compare(at, kRecord, before, at, kRecord) != 0 &&
        got.compare(at, kRecord, after, at, kRecord) != 0) {
      return i + 1;
    }
  }
  return 0;
}

// Whether the run's files are all as before, or all as after, and if not, what is out of step.
Side side_of(const Seen& seen, const Board& before, const Board& after, std::string* why) {
  bool all_before = true;
  bool all_after = true;
  for (const std::string& name : kRunFiles) {
    const std::optional<std::string>& got = seen.files.at(name);
    const bool is_before = got == before.at(name);
    const bool is_after = got == after.at(name);
    all_before = all_before && is_before;
    all_after = all_after && is_after;
    if (!is_before && !is_after) {
      *why += name + " is neither as it was nor as the run makes it";
      if (name == "USERS.BBS" && got && got->size() == before.at(name).size()) {
        const std::size_t torn = first_torn_record(*got, before.at(name), after.at(name));
        *why += torn == 0 ? " (every record is whole, but only some are changed)"
                          : " (record " + std::to_string(torn) + " is torn)";
      }
      *why += "; ";
    } else {
      *why += name + (is_before ? " before; " : " after; ");
    }
  }
  return all_before ? Side::before : all_after ? Side::after : Side::mixed;
}

// When a run is killed: `delay` after its start, or, when `name` is set, the moment that name
// in the run's directory sees `event` (an inotify event: a file created, renamed into place or
// removed), to hit the short steps of the commit that an even spread of delays seldom hits.
struct KillMoment {
  Clock::duration delay{};
  std::string name{};
  std::uint32_t event = 0;
};

struct KillFigures {
  int before_commit = 0;  // the rerun found the board as it was
  int inside_commit = 0;  // a committed journal, which the rerun finished
  int after_commit = 0;   // killed after the journal was gone, with the board complete
  int run_ended = 0;      // the run had ended by itself before the kill
};

// Kills one run at `moment` and reruns; returns a failure describing what is wrong.
::testing::AssertionResult kill_and_recover(const KillMoment& moment, Clock::duration run_length,
                                            const Board& before, const Board& after,
                                            const std::string& usage_screen, KillFigures& figures) {
  TempDir dir;
  write_board(dir, before);
  std::optional<DirectoryWatch> watch;
  if (!moment.name.empty()) {
    watch.emplace(dir.path(), moment.event);
    if (!watch->ok()) return ::testing::AssertionFailure() << "cannot watch " << dir.path();
  }
  RunResult killed;
  {
    StartedProgram program(quorvint_binary(), dir.path(), kMassEdit, at_time(kRunTime));
    if (moment.name.empty()) {
      std::this_thread::sleep_for(moment.delay);
    } else if (!watch->wait_for(moment.name, moment.event, 3 * run_length)) {
      return ::testing::AssertionFailure() << "the moment never came";
    }
    program.kill(SIGKILL);
    killed = program.wait();
  }
  const bool journal_found = dir.exists("QUORVINT.JNL");
  if (!journal_found) {
    // Without a journal no recovery can happen, so the board must already be whole.
    std::string why;
    if (side_of(look_at(dir), before, after, &why) == Side::mixed) {
      return ::testing::AssertionFailure() << "killed, no journal, and " << why;
    }
  }

  const RunResult rerun =
      run_program(quorvint_binary(), dir.path(), kBadCommandLine, at_time(kRunTime));
  const Seen seen = look_at(dir);
  std::string why;
  const Side side = side_of(seen, before, after, &why);
  if (side == Side::mixed) return ::testing::AssertionFailure() << "after the rerun: " << why;
  if (seen.names != (side == Side::before ? names_of(before) : names_after_a_run(before))) {
    std::string names;
    for (const std::string& name : seen.names)
      names += " " + name;
    return ::testing::AssertionFailure() << "the directory holds" << names;
  }
  if (rerun.status != 1) {
    return ::testing::AssertionFailure() << "the rerun ended with " << rerun.status << ":\n"
                                         << rerun.output << rerun.error_output;
  }

  std::vector<std::string> allowed_lines;
  if (!journal_found) {
    allowed_lines = {""};
  } else if (side == Side::after) {
    allowed_lines = {kFinishedLine};
  } else {
    allowed_lines = {kDiscardedLine, kDiscardedTornLine};
  }
  const bool screen_fits = std::any_of(
      allowed_lines.begin(), allowed_lines.end(),
      [&](const std::string& line) { return rerun.output == kBanner + line + usage_screen; });
  if (!screen_fits) {
    return ::testing::AssertionFailure()
           << "the board is " << side_name(side) << ", a journal was "
           << (journal_found ? "" : "not ") << "found, and the rerun said:\n"
           << rerun.output;
  }

  if (killed.signal != SIGKILL) {
    ++figures.run_ended;
  } else if (side == Side::before) {
    ++figures.before_commit;
  } else if (journal_found) {
    ++figures.inside_commit;
  } else {
    ++figures.after_commit;
  }
  return ::testing::AssertionSuccess();
}

// One complete run of the board in a directory of its own: the board it leaves, and how long
// the run took from start to end.
Board complete_run(const Board& before, Clock::duration* took) {
  TempDir dir;
  write_board(dir, before);
  const auto start = Clock::now();
  RunResult run;
  {
    StartedProgram program(quorvint_binary(), dir.path(), kMassEdit, at_time(kRunTime));
    run = program.wait();
  }
  *took = Clock::now() - start;
  EXPECT_EQ(run.status, 0);
  const Seen seen = look_at(dir);
  EXPECT_EQ(seen.names, names_after_a_run(before));
  // The files the run replaced are kept whole.
  for (const char* name : {"quorvint.log", "TOPG.BBS", "TOPA.BBS"}) {
    EXPECT_EQ(read_file(dir.file_path(std::string(name) + ".qvold")), before.at(name)) << name;
  }
  Board after = run_files_of(seen);
  after["QUORVINT.CFG"] = kConfig;
  return after;
}

long long milliseconds(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The kills are spread evenly from the start of a run to a little past its end: the commit takes
// about a quarter of a run, so they land before it and inside it, and now and then after the
// run ended. Twelve more come the moment the journal appears, the new log and the last bulletin
// are renamed into place, and the journal becomes QUORVINT.LST: the last of these land after the
// commit, in the few milliseconds before the run ends. A run of this board takes 1.5 to 2 s in a
// debug build and a kill with its rerun three quarters of that on average, so 100 spread kills and
// the twelve take two to three minutes; under the sanitizers a run takes 5 s, and 24 spread kills
// keep the test as long.
TEST(KillTest, EveryKillLeavesTheBoardAsItWasOrAsOneCompleteRunLeavesIt) {
  const Board before = pristine_board();
  Clock::duration first_took{};
  Clock::duration second_took{};
  const Board after = complete_run(before, &first_took);
  // The frozen clock makes a run repeatable: the draw, the log and the bulletins too.
  ASSERT_TRUE(complete_run(before, &second_took) == after) << "two complete runs differ";
  for (const std::string& name : kRunFiles)
    ASSERT_NE(after.at(name), before.at(name)) << name << " is not changed by a run";
  const Clock::duration run_length = std::max(first_took, second_took);

  std::string usage_screen;
  {
    TempDir dir;
    write_board(dir, after);
    const RunResult usage =
        run_program(quorvint_binary(), dir.path(), kBadCommandLine, at_time(kRunTime));
    ASSERT_EQ(usage.status, 1);
    ASSERT_TRUE(usage.output.starts_with(kBanner)) << usage.output;
    usage_screen = usage.output.substr(kBanner.size());
  }

  std::vector<KillMoment> moments;
  // Enough to reach every phase of the run in every CI build; QV_KILLS asks for more by hand
  // (QV_KILLS=400 for hundreds).
  const char* asked = std::getenv("QV_KILLS");
  const int spread_kills = asked != nullptr ? std::atoi(asked) : kSanitized ? 24 : 100;
  std::mt19937 random(7);
  std::uniform_int_distribution<Clock::rep> spread(0, run_length.count() * 11 / 10);
  for (int i = 0; i < spread_kills; ++i)
    moments.push_back({.delay = Clock::duration(spread(random))});
  for (int i = 0; i < 3; ++i) {
    moments.push_back({.name = "QUORVINT.JNL", .event = IN_CREATE});
    moments.push_back({.name = "quorvint.log", .event = IN_MOVED_TO});
    moments.push_back({.name = "TOPA.BBS", .event = IN_MOVED_TO});
    moments.push_back({.name = "QUORVINT.JNL", .event = IN_MOVED_FROM});
  }

  KillFigures figures;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < moments.size(); ++i) {
    const KillMoment& moment = moments[i];
    ASSERT_TRUE(kill_and_recover(moment, run_length, before, after, usage_screen, figures))
        << "kill " << i + 1 << " of " << moments.size() << ", "
        << (moment.name.empty() ? std::to_string(milliseconds(moment.delay)) + " ms after the start"
                                : "at an event of " + moment.name);
  }
  std::printf(
      "[ figures  ] %zu kills in %lld ms (a run takes %lld ms): %d before the commit, %d inside "
      "it, %d after it, %d after the run had ended\n",
      moments.size(), milliseconds(Clock::now() - start), milliseconds(run_length),
      figures.before_commit, figures.inside_commit, figures.after_commit, figures.run_ended);
  EXPECT_GE(figures.before_commit, spread_kills / 10);
  EXPECT_GE(figures.inside_commit, spread_kills / 20);
  EXPECT_GE(figures.after_commit, 1);
}

// ---- Kills during an undo -----------------------------------------------------------------

constexpr const char* kUndoTime = "2026-12-24 08:00:00";
const std::string kFinishedUndoLine =
    " \xFE Finished the interrupted undo of the run of Wed Dec 23 10:00:00 2026: its changes "
    "are now complete\n";
const std::string kDiscardedUndoLine =
    " \xFE Discarded the interrupted undo of the run of Wed Dec 23 10:00:00 2026: it had changed "
    "nothing\n";

// The names a directory holds after a complete undo of a complete run of `before`: the
// record of the undo besides the board as it was.
std::set<std::string> names_after_an_undo(const Board& before) {
  std::set<std::string> names = names_of(before);
  names.insert("QUORVINT.LST");
  return names;
}

// What QUORVINT.LST in `dir` records: "a run", "an undo", or "something else".
std::string last_record_in(const TempDir& dir) {
  return journal_kind(dir.read("QUORVINT.LST").value_or(""));
}

struct UndoKillFigures {
  int before_journal = 0;  // no journal yet: the rerun found the run's QUORVINT.LST
  int before_commit = 0;   // a journal without its commit mark, which the rerun discarded
  int inside_commit = 0;   // a committed journal, which the rerun finished
  int after_commit = 0;    // the journal now QUORVINT.LST, the board as before the run
  int undo_ended = 0;      // the undo had ended by itself before the kill
};

// Runs the mass edit to its end in a directory of its own, kills an undo of it at `moment`, and
// then runs an undo again or the bad command line; returns a failure describing what is wrong.
::testing::AssertionResult kill_undo_and_recover(const KillMoment& moment,
                                                 Clock::duration undo_length, const Board& before,
                                                 const Board& after, bool next_is_an_undo,
                                                 UndoKillFigures& figures) {
  TempDir dir;
  write_board(dir, before);
  const RunResult run = run_program(quorvint_binary(), dir.path(), kMassEdit, at_time(kRunTime));
  if (run.status != 0) return ::testing::AssertionFailure() << "the run ended with " << run.status;
  std::optional<DirectoryWatch> watch;
  if (!moment.name.empty()) {
    watch.emplace(dir.path(), moment.event);
    if (!watch->ok()) return ::testing::AssertionFailure() << "cannot watch " << dir.path();
  }
  RunResult killed;
  {
    StartedProgram undo(quorvint_binary(), dir.path(), {"--undo"}, at_time(kUndoTime));
    if (moment.name.empty()) {
      std::this_thread::sleep_for(moment.delay);
    } else if (!watch->wait_for(moment.name, moment.event, 3 * undo_length)) {
      return ::testing::AssertionFailure() << "the moment never came";
    }
    undo.kill(SIGKILL);
    killed = undo.wait();
  }
  const bool journal_found = dir.exists("QUORVINT.JNL");
  // The run's record, not yet the undo's in its place.
  const bool last_run_found = last_record_in(dir) == "a run";

  const RunResult rerun = run_program(
      quorvint_binary(), dir.path(),
      next_is_an_undo ? std::vector<std::string>{"--undo"} : kBadCommandLine, at_time(kUndoTime));
  const Seen seen = look_at(dir);
  std::string why;
  const Side side = side_of(seen, before, after, &why);
  if (side == Side::mixed) return ::testing::AssertionFailure() << "after the rerun: " << why;
  if (next_is_an_undo && side != Side::before) {
    return ::testing::AssertionFailure() << "the undo that came next left the board " << why;
  }
  if (seen.names !=
      (side == Side::before ? names_after_an_undo(before) : names_after_a_run(before))) {
    std::string names;
    for (const std::string& name : seen.names)
      names += " " + name;
    return ::testing::AssertionFailure()
           << "the board is " << side_name(side) << " the run, and the directory holds" << names;
  }
  const std::string record = last_record_in(dir);
  if (record != (side == Side::before ? "an undo" : "a run")) {
    return ::testing::AssertionFailure()
           << "the board is " << side_name(side) << " the run, and QUORVINT.LST is the record of "
           << record;
  }
  const bool finished = rerun.output.find(kFinishedUndoLine) != std::string::npos;
  const bool discarded = rerun.output.find(kDiscardedUndoLine) != std::string::npos ||
                         rerun.output.find(kDiscardedTornLine) != std::string::npos;
  // The rerun says what it made of a journal it found, and a finished undo leaves nothing to
  // undo; a discarded one leaves the run to take back, by the next undo or later.
  const bool said_right =
      journal_found ? (finished ? side == Side::before : discarded) : !finished && !discarded;
  // An undo that finishes the interrupted undo has done what it was asked; one that finds the
  // run's QUORVINT.LST takes the run back itself.
  const int want_status = next_is_an_undo && (finished || last_run_found) ? 0 : 1;
  if (!said_right || rerun.status != want_status) {
    return ::testing::AssertionFailure()
           << "the board is " << side_name(side) << " the run, a journal was "
           << (journal_found ? "" : "not ") << "found, and the rerun ended with " << rerun.status
           << " saying:\n"
           << rerun.output << rerun.error_output;
  }

  if (killed.signal != SIGKILL) {
    ++figures.undo_ended;
  } else if (finished) {
    ++figures.inside_commit;
  } else if (discarded) {
    ++figures.before_commit;
  } else if (last_run_found) {
    ++figures.before_journal;
  } else {
    ++figures.after_commit;
  }
  return ::testing::AssertionSuccess();
}

// Kills spread evenly over an undo of the run's 200,000 records, and more at the moments its
// journal appears, its commit writes the users file, the old log comes back, and its journal
// becomes QUORVINT.LST in place of the run's (watched from either name); each is followed by
// another undo or by a run, in turn. An undo of this
// board takes about a second in a debug build and each kill needs a complete run before it, so
// the 30 spread kills and the ten take about a minute and a half; under the sanitizers a run
// takes 5 s, and 10 spread kills keep the test about as long. QV_UNDO_KILLS asks for more.
TEST(KillTest, EveryKillOfAnUndoLeavesTheBoardAsTheRunLeftItOrAsBefore) {
  const Board before = pristine_board();
  Clock::duration run_took{};
  const Board after = complete_run(before, &run_took);
  Clock::duration undo_length{};
  {
    TempDir dir;
    write_board(dir, before);
    ASSERT_EQ(run_program(quorvint_binary(), dir.path(), kMassEdit, at_time(kRunTime)).status, 0);
    const auto start = Clock::now();
    RunResult undo;
    {
      StartedProgram program(quorvint_binary(), dir.path(), {"--undo"}, at_time(kUndoTime));
      undo = program.wait();
    }
    undo_length = Clock::now() - start;
    ASSERT_EQ(undo.status, 0);
    const Seen seen = look_at(dir);
    std::string why;
    ASSERT_EQ(side_of(seen, before, after, &why), Side::before) << why;
    ASSERT_EQ(seen.names, names_after_an_undo(before));
    ASSERT_EQ(last_record_in(dir), "an undo");
  }

  std::vector<KillMoment> moments;
  const char* asked = std::getenv("QV_UNDO_KILLS");
  const int spread_kills = asked != nullptr ? std::atoi(asked) : kSanitized ? 10 : 30;
  std::mt19937 random(17);
  std::uniform_int_distribution<Clock::rep> spread(0, undo_length.count() * 11 / 10);
  for (int i = 0; i < spread_kills; ++i)
    moments.push_back({.delay = Clock::duration(spread(random))});
  for (int i = 0; i < 2; ++i) {
    moments.push_back({.name = "QUORVINT.JNL", .event = IN_CREATE});
    moments.push_back({.name = "USERS.BBS", .event = IN_MODIFY});
    moments.push_back({.name = "quorvint.log", .event = IN_MOVED_TO});
    moments.push_back({.name = "QUORVINT.JNL", .event = IN_MOVED_FROM});
    moments.push_back({.name = "QUORVINT.LST", .event = IN_MOVED_TO});
  }

  UndoKillFigures figures;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < moments.size(); ++i) {
    const KillMoment& moment = moments[i];
    const bool next_is_an_undo = i % 2 == 1;
    ASSERT_TRUE(kill_undo_and_recover(moment, undo_length, before, after, next_is_an_undo, figures))
        << "kill " << i + 1 << " of " << moments.size() << ", "
        << (moment.name.empty() ? std::to_string(milliseconds(moment.delay)) + " ms after the start"
                                : "at an event of " + moment.name)
        << (next_is_an_undo ? ", then an undo" : ", then a run");
  }
  std::printf(
      "[ figures  ] %zu kills of an undo in %lld ms (an undo takes %lld ms): %d before its "
      "journal, %d before its commit, %d inside it, %d after it, %d after the undo had ended\n",
      moments.size(), milliseconds(Clock::now() - start), milliseconds(undo_length),
      figures.before_journal, figures.before_commit, figures.inside_commit, figures.after_commit,
      figures.undo_ended);
  EXPECT_GE(figures.before_journal + figures.before_commit, 1);
  EXPECT_GE(figures.inside_commit, 1);
  EXPECT_GE(figures.after_commit, 1);
}

}  // namespace
}  // namespace qv::testing
