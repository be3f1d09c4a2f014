#include "quorvint/driver.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "common/failure.h"
#include "common/options.h"
#include "common/text_builder.h"
#include "quorvint/board_lock.h"
#include "quorvint/check.h"
#include "quorvint/commit.h"
#include "quorvint/decide.h"
#include "quorvint/dry_run.h"
#include "quorvint/explain.h"
#include "quorvint/journal_record.h"
#include "quorvint/last_run.h"
#include "quorvint/mass_edit.h"
#include "quorvint/recovery.h"
#include "quorvint/report.h"
#include "quorvint/run_date.h"
#include "quorvint/session.h"
#include "quorvint/state_file.h"
#include "quorvint/undo.h"

namespace qv {
namespace {

// print_banner() spells out the same number, so the two have to be changed together.
constexpr std::string_view kVersionText = "quorvint 2.31\n";

constexpr std::string_view kHelpText =
    "Usage: quorvint [--dry-run [--json]] [--strict] [--report=FILE]\n"
    "                [IF <condition> <action>]\n"
    "       quorvint --undo [--dry-run] [--report=FILE]\n"
    "       quorvint --check [IF <condition> <action>]\n"
    "       quorvint --last [--json]\n"
    "       quorvint --explain=WHO [--json] [IF <condition> <action>]\n"
    "       quorvint --help | --version\n"
    "\n"
    "Adjusts the security level of every user of a Remote Access users file from the\n"
    "upload:download ratio, draws the daily lottery, applies one mass edit and\n"
    "writes quorvint.log and the top users bulletins, as QUORVINT.CFG in the current\n"
    "directory says. A run changes all of its files together, or none of them; one\n"
    "broken off while it makes its changes is finished by the next run. A change is\n"
    "written only into the record it was decided for: a record that the board or\n"
    "the sysop changed since is left as it is, and named on standard error.\n"
    "\n"
    "A mass edit: IF, a condition and an action, in any case.\n"
    "  condition  L<n>, =<n>, G<n>  the level is less than, equal to, greater than n\n"
    "             A1=1 ... D8=0     flag 1-8 of set A-D is set (=1) or clear (=0)\n"
    "  action     SL=<n>            set the security level to n\n"
    "             A1=1 ... D8=0     set (=1) or clear (=0) the flag\n"
    "\n"
    "Options:\n"
    "  --check    change nothing and run nothing: read QUORVINT.CFG and check each\n"
    "             file as a run would, and show what each line was taken as and the\n"
    "             files' paths; exit status 1 after any warning or error\n"
    "  --dry-run  do everything but write: show what the run would change\n"
    "  --explain=WHO  change nothing: say, step by step, why a run now would give\n"
    "             the user WHO (#12, the 12th record, or a name) the level it gives\n"
    "  --json     with --dry-run, --last or --explain: the changes or the answers as\n"
    "             JSON Lines, and nothing else, on standard output\n"
    "  --last     change nothing: show what the last run or undo did (QUORVINT.LST)\n"
    "  --strict   stop before changing anything when a line of QUORVINT.CFG or a\n"
    "             word of the mass edit reads as other than it looks, which would\n"
    "             otherwise only be warned of (a decimal comma, two blanks...)\n"
    "  --undo     take back the last run (QUORVINT.LST): its records, QUORVINT.BBS,\n"
    "             the log and the bulletins (from their .qvold copies)\n"
    "  --report=FILE  after the run, write what became of it to FILE as JSON\n"
    "  --help, -h show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 the run is complete; 1 the run stopped and changed nothing; 2\n"
    "the run's changes were committed but not all could be made, and the next run\n"
    "makes the rest (or only the closing line could not be written); 128 plus the\n"
    "signal's number when SIGINT or SIGTERM stopped it.\n"
    "\n"
    "Environment: QUORVINT_SCREEN=utf8 or cp437 chooses the screen's character set;\n"
    "QUORVINT_DRIVE_C (and so on) names the directory a board's drive C: is.\n"
    "See quorvint(1) and the manual QUORVINT.DOC.\n";

constexpr KnownOption kOptions[] = {
    {.name = "help", .short_name = 'h'},
    {.name = "version"},
    {.name = "dry-run"},
    {.name = "check"},
    {.name = "strict"},
    {.name = "undo"},
    {.name = "json"},
    {.name = "report", .takes_value = true},
    {.name = "last"},
    {.name = "explain", .takes_value = true},
};
constexpr std::string_view kOptionNames =
    "--check, --dry-run, --explain=WHO, --help, --json, --last, --report=FILE, --strict, --undo "
    "and --version";

void print_banner(Screen& screen) {
  screen.put_line("\nQuorvint 2.31 \xFE User base level manager for Remote Access boards");
  screen.put_line(std::string(75, '\xC4'));
  screen.put_line(
      "The Remote Access and compatible user base \"power-tool\".  Send fault reports,");
  screen.put_line("questions and comments to the sysop's support conference of the project; the");
  screen.put_line("newest version is always in the project's release area.\n");
}

// Carries out the journal whose commit mark is written and notes it for the report. Returns the
// exit status when the commit stops; `ended` says what became of the board when only the sync
// of the journal's end may be missing.
std::optional<int> carry_out_the_commit(Session& session, const CommitWork& work,
                                        std::string_view ended, CommitReport* report) {
  const std::optional<Failure> failure = carry_out(session.files(), work, report);
  session.note_commit(work, *report);
  if (!failure) return std::nullopt;
  return session.stop(*failure, true, report->journal_gone ? ended : std::string_view());
}

// A run that changes the board: the interrupted run first, then the decision, then its commit.
int change_the_board(Session& session, const EditWords& command_line) {
  Platform& platform = session.platform();
  StateFile state_file(platform.files);
  Recovery recovery;
  int status = kExitSuccess;
  if (!session.take_the_board(state_file, &recovery, &status)) return status;

  JournalRecord journal(platform.files);
  Decision decision(platform, journal);
  decision.run.level_moves = session.level_moves_to_report();
  const auto failure = decide(platform, session.diagnostics(), command_line, state_file, decision);
  session.note_run(decision.run);
  if (failure) return session.stop(*failure, false);
  // For quorvint --last, which otherwise could not say what the run was asked, nor that it
  // finished an interrupted one first.
  const std::span<const std::string> asked =
      decision.run.mass_edit_requested ? command_line.words : std::span<const std::string>();
  if (auto note = run_note(asked, recovery.finished())) journal.set_note(std::move(*note));
  if (auto stopped = session.stop_if_standard_output_failed()) return *stopped;
  if (auto signal = stop_requested(platform)) return session.stop(*signal, false);
  CommittedJournal committed;
  if (auto mark_failure = journal.write_commit_mark(&committed)) {
    return session.stop(*mark_failure, false);
  }

  const CommitWork work =
      commit_work_of(committed, {.users = decision.run.config_files.users_file.handle(),
                                 .state = &state_file,
                                 .diagnostics = &session.diagnostics()});
  CommitReport report;
  if (auto stopped = carry_out_the_commit(
          session, work,
          "the run's changes are all made and QUORVINT.JNL is now QUORVINT.LST, but that may not "
          "be on disk: if QUORVINT.JNL comes back, the next run finishes it again with the same "
          "result",
          &report)) {
    return *stopped;
  }
  session.say_what_really_changed(decision.run.counters, journal.change_count(), report);
  // A signal that came during the commit waited for it to end.
  if (auto signal = stop_requested(platform)) {
    return session.stop(*signal, true, "the run's changes were committed and are all made");
  }
  return session.finish("run");
}

// A dry run: the same decision, written to a list that is shown instead of committed, on the
// screen or, with --json, as data on standard output.
int show_what_would_change(Session& session, const EditWords& command_line, bool as_json) {
  Platform& platform = session.platform();
  StateFile state_file(platform.files);
  int status = kExitSuccess;
  if (!session.look_at_the_board(state_file, &status)) return status;
  DryRunList list(platform.files);
  Decision decision(platform, list);
  decision.run.level_moves = session.level_moves_to_report();
  auto failure = decide(platform, session.diagnostics(), command_line, state_file, decision);
  session.note_run(decision.run);
  if (failure) return session.stop(*failure, false);
  // Without a data stream (a test that gives none) the list goes to the screen.
  if (as_json && platform.data != nullptr) {
    if (auto print_failure = list.print_json(*platform.data)) {
      return session.stop(*print_failure, false);
    }
    // The screen's table of moves, for the people who watch: the data stays data alone.
    for (const LevelMove& move : list.level_moves().in_order())
      session.diagnostics().note(level_move_text(move));
  } else if (auto print_failure = list.print(session.screen())) {
    return session.stop(*print_failure, false);
  }
  if (session.report() != nullptr) session.report()->board = "unchanged: a dry run";
  return standard_output_failed(session.screen(), session.diagnostics()) ? kExitStopped
                                                                         : kExitSuccess;
}

// What the undo did, or for a dry run would do: the records restored and left, QUORVINT.BBS
// and each file.
void print_undo_outcome(Screen& screen, const UndoPlan& plan, const CommitReport& report,
                        bool would) {
  const auto restored = static_cast<std::int64_t>(report.records_changed + plan.records_as_before);
  const auto left = static_cast<std::int64_t>(plan.records_left + report.records_left);
  const std::string done = would ? " would be restored" : " restored";
  screen.put_line(" \xFE " + counted(restored, "record") + done + ", " + counted(left, "record") +
                  (left == 1 ? " left as it is" : " left as they are"));
  if (plan.state && !report.state_left) {
    screen.put_line(" \xFE QUORVINT.BBS" + done + ": the next run draws the lottery again");
  }
  for (const JournalOutput& output : plan.outputs) {
    if (std::find(report.outputs_left.begin(), report.outputs_left.end(), output.target) !=
        report.outputs_left.end()) {
      continue;
    }
    screen.put_line(output.kind == OutputKind::restore
                        ? " \xFE " + output.target + done
                        : " \xFE " + output.target + (would ? " would be" : "") +
                              " removed: the run had created it");
  }
}

// Opens QUORVINT.LST, says which run it undoes, and takes the users file that run changed.
std::optional<Failure> open_the_last_run(const HeldBoard& board, OpenMode mode, LastRun* last_run,
                                         UsersFile* users) {
  if (auto failure = open_last_run(board.files, last_run)) return failure;
  const JournalHeader& header = *last_run->journal.header;
  board.screen.put_line(" \xFE Undoing the run of " + run_date_text(header.run_time));
  return open_journal_users_file(board, header, kLastRunFileName, mode, users);
}

// What an undo holds from its plan to its end: the users file its run changed, its journal, its
// plan and, from the commit mark on, the committed journal.
struct Undoing {
  explicit Undoing(FileOps& ops) : journal(ops) {}

  UsersFile users;
  UndoJournal journal;
  UndoPlan plan;
  CommittedJournal committed;
};

// The undo up to its commit point: QUORVINT.LST read, the users file taken, the plan made and
// written down with its commit mark. Returns the exit status when the undo stops.
std::optional<int> decide_the_undo(Session& session, const HeldBoard& board,
                                   const Recovery& recovery, Undoing* undo) {
  const Platform& platform = session.platform();
  LastRun last_run;
  if (auto failure = open_the_last_run(board, OpenMode::read_write, &last_run, &undo->users)) {
    return session.stop(*failure, false);
  }
  if (auto failure = undo->journal.begin(last_run, platform.clock())) {
    return session.stop(*failure, false);
  }
  if (auto failure = plan_undo(board, last_run, undo->users.handle(), undo->journal, &undo->plan)) {
    return session.stop(*failure, false);
  }
  if (auto signal = stop_requested(platform)) return session.stop(*signal, false);
  if (auto stopped = session.stop_if_standard_output_failed()) return stopped;
  // For quorvint --last: the run this undo takes back may be the one it finished first.
  const std::optional<RunNote> note = run_note({}, recovery.finished());
  if (auto failure =
          undo->journal.write_commit_mark(undo->plan, note ? &*note : nullptr, &undo->committed)) {
    return session.stop(*failure, false);
  }
  return std::nullopt;
}

// quorvint --undo: the interrupted run or undo first, then the plan, its journal and its
// commit, as a run's.
int undo_the_last_run(Session& session) {
  Platform& platform = session.platform();
  StateFile state_file(platform.files);
  Recovery recovery;
  int status = kExitSuccess;
  if (!session.take_the_board(state_file, &recovery, &status)) return status;
  // An undo broken off is what the interrupted journal held: finishing it was the undo asked.
  if (recovery.outcome == RecoveryOutcome::completed && recovery.undo) {
    return session.finish("undo");
  }

  Undoing undo(platform.files);
  if (auto stopped = decide_the_undo(session, session.held_board(state_file), recovery, &undo)) {
    return *stopped;
  }

  const CommitWork work = commit_work_of(
      undo.committed,
      {.users = undo.users.handle(), .state = &state_file, .diagnostics = &session.diagnostics()});
  CommitReport report;
  if (auto stopped = carry_out_the_commit(
          session, work,
          "the undo's changes are all made and QUORVINT.JNL is now QUORVINT.LST, but that may "
          "not be on disk: if QUORVINT.JNL comes back, the next run finishes it again with the "
          "same result",
          &report)) {
    return *stopped;
  }
  print_undo_outcome(session.screen(), undo.plan, report, /*would=*/false);
  if (auto signal = stop_requested(platform)) {
    return session.stop(*signal, true, "the undo was committed and is complete");
  }
  return session.finish("undo");
}

// quorvint --undo --dry-run: what the undo would restore, and nothing written.
int show_what_undo_would_do(Session& session) {
  Platform& platform = session.platform();
  StateFile state_file(platform.files);
  int status = kExitSuccess;
  if (!session.look_at_the_board(state_file, &status)) return status;
  const HeldBoard board = session.held_board(state_file, LockMode::shared);
  UsersFile users;
  DryRunList list(platform.files);
  UndoPlan plan;
  {
    LastRun last_run;
    if (auto failure = open_the_last_run(board, OpenMode::read_only, &last_run, &users)) {
      return session.stop(*failure, false);
    }
    if (auto failure = list.begin(ConfigFiles{}, platform.clock())) {
      return session.stop(*failure, false);
    }
    if (auto failure = plan_undo(board, last_run, users.handle(), list, &plan)) {
      return session.stop(*failure, false);
    }
  }
  // The undo's own words: each record it would restore, it would report restored.
  CommitReport as_if_done;
  as_if_done.records_changed = plan.records_to_restore;
  print_undo_outcome(session.screen(), plan, as_if_done, /*would=*/true);
  if (session.report() != nullptr) session.report()->board = "unchanged: a dry run";
  if (auto print_failure = list.print(session.screen())) {
    return session.stop(*print_failure, false);
  }
  return standard_output_failed(session.screen(), session.diagnostics()) ? kExitStopped
                                                                         : kExitSuccess;
}

// A check: how the run would read QUORVINT.CFG and which files it would open, and no run.
int check_the_board(Session& session, std::span<const std::string> words) {
  const int faults = run_check(session.platform(), session.diagnostics(), words);
  if (standard_output_failed(session.screen(), session.diagnostics())) return kExitStopped;
  // Stricter than a run, which goes on after a warning: no faults and a single warning still give
  // kExitStopped, so a script can rely on the status alone.
  return faults == 0 && session.diagnostics().warnings() == 0 ? kExitSuccess : kExitStopped;
}

// --last and --explain look at the board and run nothing: what else a run takes they would
// silently leave undone.
std::optional<Failure> misused_looks(const SplitCommandLine& options) {
  for (const char* look : {"last", "explain"}) {
    if (!options.has(look)) continue;
    const std::string name = std::string("--") + look;
    for (const char* other : {"check", "dry-run", "undo", "strict", "report", "last", "explain"}) {
      if (other != std::string_view(look) && options.has(other)) {
        return bad_command_line(name + " looks at the board and runs nothing: it takes no --" +
                                other);
      }
    }
  }
  if (options.has("last") && !options.words.empty()) {
    return bad_command_line("--last shows the last run, and takes no mass edit");
  }
  if (options.has("explain") && !parse_who(options.value("explain").value_or(""))) {
    return bad_command_line(
        "--explain=WHO names a user: #12 for the 12th record, counted from 1, "
        "or a name");
  }
  return std::nullopt;
}

// What the options ask for, or the bad command line they make.
std::optional<Failure> misused_options(const SplitCommandLine& options) {
  if (options.unknown_option) {
    const std::string& option = *options.unknown_option;
    const std::string example = option == "--explain" ? "--explain=WHO" : "--report=FILE";
    Failure failure = bad_command_line(
        (options.missing_value ? "the option " + quoted(option) + " needs a value, as in " + example
                               : "unknown option " + quoted(option)) +
        "; the options are " + std::string(kOptionNames));
    failure.hint = options.hint;
    return failure;
  }
  // A check runs nothing: what these ask of a run it would silently leave undone.
  if (options.has("check") &&
      (options.has("undo") || options.has("json") || options.has("report"))) {
    return bad_command_line(
        "--check looks at the board and runs nothing: it takes no --undo, "
        "--json or --report");
  }
  if (auto misuse = misused_looks(options)) return misuse;
  if (options.has("undo") && !options.words.empty()) {
    return bad_command_line("--undo takes back the last run, and takes no mass edit");
  }
  if (options.has("json") && !options.has("dry-run") && !options.has("last") &&
      !options.has("explain")) {
    return bad_command_line(
        "--json goes with --dry-run, --last or --explain: a run's screen is the system's");
  }
  // An undo's dry run is said on the screen alone, which --json would send nowhere.
  if (options.has("json") && options.has("undo")) {
    return bad_command_line("--json lists a run's dry run; an undo's dry run is on the screen");
  }
  return std::nullopt;
}

int run_session(Session& session, const SplitCommandLine& options) {
  Screen& screen = session.screen();
  print_banner(screen);
  if (auto misuse = misused_options(options)) return session.stop(*misuse, false);
  const bool dry_run = options.has("dry-run");
  if (options.has("undo")) {
    if (session.report() != nullptr) session.report()->mode = dry_run ? "undo dry run" : "undo";
    session.undoing();
    return dry_run ? show_what_undo_would_do(session) : undo_the_last_run(session);
  }
  if (session.report() != nullptr) session.report()->mode = dry_run ? "dry run" : "run";
  const EditWords command_line{options.words, options.has("strict")};
  if (dry_run) return show_what_would_change(session, command_line, options.has("json"));
  return change_the_board(session, command_line);
}

// The files a report may never replace: the run's own, and the board's the run came to know.
ProtectedFiles files_a_report_may_not_replace(FileOps& ops, const Session& session) {
  ProtectedFiles files = session.board_files();
  for (const char* name :
       {kConfigFileName, kLotteryStateFileName, kJournalFileName, kLastRunFileName}) {
    FileInfo info;
    // Links are followed, so the entry holds the identity of the file behind the name. A file that
    // cannot be found is passed over.
    if (ops.stat_path(name, &info, /*follow_links=*/true) == 0) {
      files.push_back({info, std::string(name)});
    }
  }
  return files;
}

// Runs the session on a platform whose diagnostics pass through a WarningLog, then fills the
// report from what came out. The log is declared before the platform and the session that use it,
// so it outlives both.
int run_with_report(Platform& platform, const SplitCommandLine& options,
                    const std::string& report_path, bool quiet_screen) {
  WarningLog warnings(platform.diagnostics);
  Platform reporting = rewired(platform, platform.screen, warnings);
  RunReport report;
  report.started = platform.clock();
  // The start is a calendar time, but the length is a difference of two monotonic readings, so
  // setting the clock during the run does not distort it: 12.0 at the start and 15.5 at the end
  // give 3.5 seconds.
  const double began = platform.monotonic();
  Session session(reporting, &report);
  if (quiet_screen) session.say_failures_on_standard_error();
  report.exit_status = run_session(session, options);
  report.seconds = platform.monotonic() - began;
  report.warnings = warnings.warnings();
  // Gathered after the run, because the session learns the board's files only as the run comes to
  // know them.
  const ProtectedFiles protected_files = files_a_report_may_not_replace(platform.files, session);
  // A report that cannot be written is only noted: the exit status keeps telling what became of
  // the run, which is over by now.
  if (auto failure = write_report(platform.files, report_path, protected_files, report)) {
    session.diagnostics().note(failure->text() + "; the run's outcome is as its exit status says");
  }
  return report.exit_status;
}

}  // namespace

SplitCommandLine split_quorvint_options(std::span<const std::string> arguments) {
  return split_options("quorvint", arguments, kOptions);
}

int run_quorvint(Platform& platform, std::span<const std::string> arguments) {
  const SplitCommandLine options = split_quorvint_options(arguments);
  // Asked for help, the program reads and writes nothing at all.
  if (options.has("help") || options.has("version")) {
    Diagnostics diagnostics(platform.diagnostics, "quorvint");
    platform.screen.put(options.has("help") ? kHelpText : kVersionText);
    return standard_output_failed(platform.screen, diagnostics) ? kExitStopped : kExitSuccess;
  }
  if (options.has("check") && !misused_options(options)) {
    Session session(platform, nullptr);
    return check_the_board(session, options.words);
  }
  if (options.has("last") && !misused_options(options)) {
    Diagnostics diagnostics(platform.diagnostics, "quorvint");
    return show_last_run(platform, diagnostics, options.has("json"));
  }
  if (options.has("explain") && !misused_options(options)) {
    Diagnostics diagnostics(platform.diagnostics, "quorvint");
    const ExplainRequest request{.who = *parse_who(*options.value("explain")),
                                 .words = options.words,
                                 .as_json = options.has("json")};
    return explain_users(platform, diagnostics, request);
  }
  // With --dry-run --json, standard output is data alone: the screen goes nowhere.
  DiscardSink discard;
  Screen quiet(discard, /*line_buffered=*/false);
  const bool as_json = options.has("json") && options.has("dry-run") && platform.data != nullptr;
  Platform run_platform =
      rewired(platform, as_json ? quiet : platform.screen, platform.diagnostics);
  if (const std::optional<std::string> report_path = options.value("report")) {
    return run_with_report(run_platform, options, *report_path, as_json);
  }
  Session session(run_platform, nullptr);
  if (as_json) session.say_failures_on_standard_error();
  return run_session(session, options);
}

}  // namespace qv
