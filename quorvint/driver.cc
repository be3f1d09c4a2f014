#include "quorvint/driver.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "common/failure.h"
#include "common/options.h"
#include "common/text_builder.h"
#include "quorvint/commit.h"
#include "quorvint/decide.h"
#include "quorvint/dry_run.h"
#include "quorvint/journal_record.h"
#include "quorvint/mass_edit.h"
#include "quorvint/recovery.h"
#include "quorvint/run_date.h"
#include "quorvint/state_file.h"
#include "quorvint/undo.h"

namespace qv {
namespace {

constexpr std::string_view kVersionText = "quorvint 2.31\n";

constexpr std::string_view kHelpText =
    "Usage: quorvint [--dry-run]\n"
    "       quorvint [--dry-run] IF <L|G|=|flag=><value> <SL=|flag=><value>\n"
    "       quorvint --undo [--dry-run]\n"
    "       quorvint --help | --version\n"
    "\n"
    "Adjusts the security level of every user of a Remote Access users file from the\n"
    "upload:download ratio, draws the daily lottery, applies one mass edit and writes\n"
    "quorvint.log and the top users bulletins, as QUORVINT.CFG in the current\n"
    "directory says. A run changes all of its files together, or none of them; one\n"
    "broken off while it makes its changes is finished by the next run. A change is\n"
    "written only into the record it was decided for: a record that the board or the\n"
    "sysop changed since is left as it is, and named on standard error.\n"
    "\n"
    "A mass edit: IF, a condition and an action, in any case.\n"
    "  condition  L<n>, =<n>, G<n>  the level is less than, equal to, greater than n\n"
    "             A1=1 ... D8=0     flag 1-8 of set A-D is set (=1) or clear (=0)\n"
    "  action     SL=<n>            set the security level to n\n"
    "             A1=1 ... D8=0     set (=1) or clear (=0) the flag\n"
    "\n"
    "Options:\n"
    "  --dry-run  do everything but write: show what the run would change\n"
    "  --undo     take back the last run (QUORVINT.LST): its records, QUORVINT.BBS,\n"
    "             the log and the bulletins (from their .qvold copies)\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 the run is complete; 1 the run stopped and changed nothing; 2 the\n"
    "run's changes were committed but not all could be made, and the next run makes\n"
    "the rest (or only the closing line could not be written); 128 plus the signal's\n"
    "number when SIGINT or SIGTERM stopped it.\n"
    "\n"
    "Environment: QUORVINT_SCREEN=utf8 or cp437 chooses the screen's character set;\n"
    "QUORVINT_DRIVE_C (and so on) names the directory a board's drive C: is.\n"
    "See quorvint(1) and the manual QUORVINT.DOC.\n";

constexpr OptionSpec kOptions[] = {
    {.name = "help"},
    {.name = "version"},
    {.name = "dry-run"},
    {.name = "undo"},
};

void print_banner(Screen& screen) {
  screen.put_line("\nQuorvint 2.31 \xFE User base level manager for Remote Access boards");
  screen.put_line(std::string(75, '\xC4'));
  screen.put_line(
      "The Remote Access and compatible user base \"power-tool\".  Send fault reports,");
  screen.put_line("questions and comments to the sysop's support conference of the project; the");
  screen.put_line("newest version is always in the project's release area.\n");
}

std::string count_text(std::uint64_t count, std::string_view one, std::string_view many) {
  std::string text;
  TextBuilder(text).number(static_cast<std::int64_t>(count)).byte(' ');
  return text.append(count == 1 ? one : many);
}

// The screen and standard error of one run, and the one way it stops.
class Session {
 public:
  explicit Session(Platform& platform)
      : platform_(platform), diagnostics_(platform.diagnostics, "quorvint") {}

  Platform& platform() { return platform_; }
  FileOps& files() { return platform_.files; }
  Screen& screen() { return platform_.screen; }
  Diagnostics& diagnostics() { return diagnostics_; }

  // Says why the run stopped, on the screen and on standard error, where a job that keeps only
  // standard error, or mails it, still finds it, followed there by what became of the board: a
  // screen that has shown the night's figures does not say by itself that none of it was made.
  // The exit status follows from one fact: whether a durable commit mark was being carried out;
  // a signal's own status is 128 plus its number.
  int stop(const Failure& failure, bool carrying_out_commit, std::string_view consequence = {});

  // Takes the users file an interrupted run's or the last run's journal names.
  UsersFileLock recovery_lock() {
    return [this](UsersFile& users, const std::string& path) {
      return lock_users_file(platform_, diagnostics_, users, path, LockMode::exclusive);
    };
  }

  // Finishes or discards what an interrupted run left; false when the run must stop, with
  // *status set.
  bool settle_interrupted_run(StateFile& state_file, Recovery* recovery, int* status);

  // Standard error's word on records and files that a commit left as they are.
  void say_what_was_left(const CommitReport& report);

 private:
  Platform& platform_;
  Diagnostics diagnostics_;
  std::string finished_before;  // the interrupted run this run finished first, if any
};

int Session::stop(const Failure& failure, bool carrying_out_commit, std::string_view consequence) {
  Screen& screen = platform_.screen;
  if (!failure.detail.empty()) diagnostics_.note(failure.detail);
  if (!failure.screen_text.empty()) {
    screen.put(failure.screen_text);
  } else if (failure.refers_to_manual) {
    // The manual explains every such message; standard error has already said where it bit.
    screen.put_line(" \xFE ERROR: " + failure.text());
    screen.put_line("          Please refer to QUORVINT.DOC.\n");
  } else {
    screen.put_line(" \xFE ERROR: " + failure.text());
    diagnostics_.note(failure.text());
    std::string said(consequence);
    if (said.empty() && carrying_out_commit) {
      said = failure.signal != 0
                 ? "the run's changes are committed and QUORVINT.JNL keeps them; the next run "
                   "finishes them"
                 : "the run's changes are decided and kept in QUORVINT.JNL, but not all of them "
                   "are made; the next run makes the rest";
    } else if (said.empty() && !finished_before.empty()) {
      said = finished_before + " was finished, and this run stopped before any change of its own";
    } else if (said.empty()) {
      said = "the run stopped before it made any of its changes: the board is as it was";
    }
    diagnostics_.note(said);
  }
  screen.flush();
  if (failure.signal != 0) return 128 + failure.signal;
  return carrying_out_commit ? kExitUnfinished : kExitStopped;
}

bool Session::settle_interrupted_run(StateFile& state_file, Recovery* recovery, int* status) {
  if (auto failure = recover_interrupted_run(files(), screen(), diagnostics_, state_file,
                                             recovery_lock(), recovery)) {
    std::string consequence;
    if (recovery->committed_journal_kept) {
      consequence = recovery->interrupted_run +
                    " is kept in QUORVINT.JNL, not yet finished; the next run tries again";
    } else if (recovery->report.journal_gone) {
      consequence = recovery->interrupted_run +
                    " was finished, but QUORVINT.JNL's end may not be on disk: if it comes "
                    "back, the next run finishes it again with the same result";
    }
    *status = stop(*failure, recovery->carrying_out, consequence);
    return false;
  }
  if (recovery->outcome == RecoveryOutcome::completed) {
    say_what_was_left(recovery->report);
    finished_before = recovery->interrupted_run;
  }
  return true;
}

void Session::say_what_was_left(const CommitReport& report) {
  if (report.records_left == 0) return;
  diagnostics_.note(count_text(report.records_changed, "record", "records") +
                    " changed in the users file, " +
                    count_text(report.records_left, "record", "records") +
                    " left as the board or the sysop changed them");
}

// A run that changes the board: the interrupted run first, then the decision, then its commit.
int change_the_board(Session& session, const EditWords& command_line) {
  Platform& platform = session.platform();
  StateFile state_file(platform.files);
  if (auto failure = state_file.open(session.screen(), kChangeTheBoard)) {
    return session.stop(*failure, false);
  }
  Recovery recovery;
  int status = kExitSuccess;
  if (!session.settle_interrupted_run(state_file, &recovery, &status)) return status;

  JournalRecord journal(platform.files, state_file);
  Decision decision(platform, journal);
  if (auto failure = decide(platform, session.diagnostics(), command_line, state_file, decision)) {
    return session.stop(*failure, false);
  }
  // What the run has to say must reach the sysop before the run acts on it.
  if (standard_output_failed(session.screen(), session.diagnostics(), "; nothing was changed")) {
    return kExitStopped;
  }
  if (auto failure = stop_requested(platform)) return session.stop(*failure, false);
  CommitReport report;
  if (auto failure = commit(platform.files, journal, &session.diagnostics(), &report)) {
    const std::string consequence =
        report.journal_gone
            ? "the run's changes are all made and QUORVINT.JNL is now QUORVINT.LST, but that may "
              "not be on disk: if QUORVINT.JNL comes back, the next run finishes it again with "
              "the same result"
            : std::string();
    return session.stop(*failure, journal.committed(), consequence);
  }
  session.say_what_was_left(report);
  // A signal that came during the commit waited for it to end.
  if (auto failure = stop_requested(platform)) {
    return session.stop(*failure, true, "the run's changes were committed and are all made");
  }
  session.screen().put_line(" \xFE Quorvint finished\n");
  if (standard_output_failed(session.screen(), session.diagnostics(),
                             "; the run itself is complete")) {
    return kExitUnfinished;
  }
  return kExitSuccess;
}

// A dry run: the same decision, written to a list that is shown instead of committed.
int show_what_would_change(Session& session, const EditWords& command_line) {
  Platform& platform = session.platform();
  StateFile state_file(platform.files);
  if (auto failure = state_file.open(session.screen(), kOnlyReadTheBoard)) {
    return session.stop(*failure, false);
  }
  if (auto failure = check_no_interrupted_run(platform.files)) {
    return session.stop(*failure, false);
  }
  DryRunList list(platform.files);
  Decision decision(platform, list);
  if (auto failure = decide(platform, session.diagnostics(), command_line, state_file, decision)) {
    return session.stop(*failure, false);
  }
  if (auto failure = list.print(session.screen())) return session.stop(*failure, false);
  return standard_output_failed(session.screen(), session.diagnostics()) ? kExitStopped
                                                                         : kExitSuccess;
}

void print_undo_outcome(Screen& screen, const UndoPlan& plan, const CommitReport& report) {
  const std::uint64_t restored = report.records_changed + plan.records_as_before;
  const std::uint64_t left = plan.records_left + report.records_left;
  screen.put_line(" \xFE " + count_text(restored, "record", "records") + " restored, " +
                  count_text(left, "record", "records") + " left as they are");
  if (plan.state && !report.state_left) {
    screen.put_line(" \xFE QUORVINT.BBS restored: the next run draws the lottery again");
  }
  for (const JournalOutput& output : plan.outputs) {
    if (std::find(report.outputs_left.begin(), report.outputs_left.end(), output.target) !=
        report.outputs_left.end()) {
      continue;
    }
    screen.put_line(output.kind == OutputKind::restore
                        ? " \xFE " + output.target + " restored"
                        : " \xFE " + output.target + " removed: the run had created it");
  }
}

// quorvint --undo: the interrupted run or undo first, then the plan, its journal and its
// commit, as a run's.
int undo_the_last_run(Session& session) {
  Platform& platform = session.platform();
  StateFile state_file(platform.files);
  if (auto failure = state_file.open(session.screen(), kChangeTheBoard)) {
    return session.stop(*failure, false);
  }
  Recovery recovery;
  int status = kExitSuccess;
  if (!session.settle_interrupted_run(state_file, &recovery, &status)) return status;

  LastRun last_run;
  UsersFile users;
  UndoJournal journal(platform.files);
  UndoPlan plan;
  std::optional<Failure> failure = open_last_run(platform.files, &last_run);
  if (!failure) {
    session.screen().put_line(" \xFE Undoing the run of " +
                              run_date_text(last_run.journal.header->run_time));
    failure = open_journal_users_file(platform.files, *last_run.journal.header, kLastRunFileName,
                                      session.recovery_lock(), &users);
  }
  if (!failure) failure = journal.begin(last_run, platform.clock());
  if (!failure) {
    failure = plan_undo(platform.files, session.diagnostics(), last_run, users.handle(), state_file,
                        journal, &plan);
  }
  if (!failure) failure = stop_requested(platform);
  if (!failure &&
      standard_output_failed(session.screen(), session.diagnostics(), "; nothing was changed")) {
    return kExitStopped;
  }
  if (!failure) failure = journal.commit(plan);
  if (last_run.file != kNoFile) platform.files.close(last_run.file);
  if (failure) return session.stop(*failure, false);
  CommitReport report;
  if (auto commit_failure = carry_out(
          platform.files,
          journal.commit_work(users.handle(), state_file, plan, &session.diagnostics()), &report)) {
    return session.stop(*commit_failure, true);
  }
  print_undo_outcome(session.screen(), plan, report);
  if (auto signal = stop_requested(platform)) {
    return session.stop(*signal, true, "the undo was committed and is complete");
  }
  session.screen().put_line(" \xFE Quorvint finished\n");
  if (standard_output_failed(session.screen(), session.diagnostics(),
                             "; the undo itself is complete")) {
    return kExitUnfinished;
  }
  return kExitSuccess;
}

// quorvint --undo --dry-run: what the undo would restore, and nothing written.
int show_what_undo_would_do(Session& session) {
  Platform& platform = session.platform();
  StateFile state_file(platform.files);
  if (auto failure = state_file.open(session.screen(), kOnlyReadTheBoard)) {
    return session.stop(*failure, false);
  }
  if (auto failure = check_no_interrupted_run(platform.files)) {
    return session.stop(*failure, false);
  }
  LastRun last_run;
  UsersFile users;
  DryRunList list(platform.files);
  UndoPlan plan;
  std::optional<Failure> failure = open_last_run(platform.files, &last_run);
  if (!failure) {
    session.screen().put_line(" \xFE Undoing the run of " +
                              run_date_text(last_run.journal.header->run_time));
    const JournalHeader& header = *last_run.journal.header;
    failure = users.open(platform.files, header.users_path, OpenMode::read_only);
    if (!failure) {
      failure = lock_users_file(platform, session.diagnostics(), users, header.users_path,
                                LockMode::shared);
    }
  }
  if (!failure) failure = list.begin(ConfigFiles{}, platform.clock());
  if (!failure) {
    failure = plan_undo(platform.files, session.diagnostics(), last_run, users.handle(), state_file,
                        list, &plan);
  }
  if (last_run.file != kNoFile) platform.files.close(last_run.file);
  if (failure) return session.stop(*failure, false);
  // The undo's own words: each record it would restore, it would report restored.
  CommitReport would;
  would.records_changed = plan.records_to_restore;
  print_undo_outcome(session.screen(), plan, would);
  if (auto print_failure = list.print(session.screen())) {
    return session.stop(*print_failure, false);
  }
  return standard_output_failed(session.screen(), session.diagnostics()) ? kExitStopped
                                                                         : kExitSuccess;
}

}  // namespace

SplitCommandLine split_quorvint_options(std::span<const std::string> arguments) {
  return split_options("quorvint", arguments, kOptions);
}

int run_quorvint(Platform& platform, std::span<const std::string> arguments) {
  const SplitCommandLine options = split_quorvint_options(arguments);
  Session session(platform);
  // Asked for help, the program reads and writes nothing at all.
  if (options.has("help") || options.has("version")) {
    platform.screen.put(options.has("help") ? kHelpText : kVersionText);
    return standard_output_failed(platform.screen, session.diagnostics()) ? kExitStopped
                                                                          : kExitSuccess;
  }
  print_banner(platform.screen);
  const bool dry_run = options.has("dry-run");
  if (options.has("undo")) {
    if (!options.words.empty() || options.unknown_option) {
      Failure failure = Failure::in_what_the_sysop_wrote("Bad command line");
      failure.screen_text = usage_text();
      failure.detail = options.unknown_option
                           ? "unknown option " + quoted(*options.unknown_option)
                           : "--undo takes back the last run, and takes no mass edit";
      return session.stop(failure, false);
    }
    return dry_run ? show_what_undo_would_do(session) : undo_the_last_run(session);
  }
  const EditWords command_line{options.words, options.unknown_option};
  if (dry_run) return show_what_would_change(session, command_line);
  return change_the_board(session, command_line);
}

}  // namespace qv
