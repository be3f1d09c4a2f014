#include "quorvint/driver.h"

#include <optional>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "common/failure.h"
#include "common/options.h"
#include "quorvint/check.h"
#include "quorvint/commit.h"
#include "quorvint/decide.h"
#include "quorvint/dry_run.h"
#include "quorvint/journal_record.h"
#include "quorvint/mass_edit.h"
#include "quorvint/recovery.h"
#include "quorvint/state_file.h"

namespace qv {
namespace {

constexpr std::string_view kVersionText = "quorvint 2.31\n";

constexpr std::string_view kHelpText =
    "Usage: quorvint [--dry-run] [--strict]\n"
    "       quorvint [--dry-run] [--strict] IF <condition> <action>\n"
    "       quorvint --check [IF <condition> <action>]\n"
    "       quorvint --help | --version\n"
    "\n"
    "Adjusts the security level of every user of a Remote Access users file from the\n"
    "upload:download ratio, draws the daily lottery, applies one mass edit and\n"
    "writes quorvint.log and the top users bulletins, as QUORVINT.CFG in the current\n"
    "directory says. A run changes all of its files together, or none of them; one\n"
    "broken off while it makes its changes is finished by the next run.\n"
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
    "  --strict   stop before changing anything when a line of QUORVINT.CFG or a\n"
    "             word of the mass edit reads as other than it looks, which would\n"
    "             otherwise only be warned of (a decimal comma, two blanks...)\n"
    "  --help, -h show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 the run is complete; 1 the run stopped and the board is as it\n"
    "was; 2 the run's changes were committed but not all could be made, and the next\n"
    "run makes the rest (or only the closing line could not be written).\n"
    "\n"
    "Environment: QUORVINT_SCREEN=utf8 or cp437 chooses the screen's character set;\n"
    "QUORVINT_DRIVE_C (and so on) names the directory a board's drive C: is.\n"
    "See quorvint(1) and the manual QUORVINT.DOC.\n";

constexpr OptionSpec kOptions[] = {
    {.name = "help", .short_name = 'h'},
    {.name = "version"},
    {.name = "dry-run"},
    {.name = "check"},
    {.name = "strict"},
};
constexpr std::string_view kOptionNames = "--check, --dry-run, --help, --strict and --version";

void print_banner(Screen& screen) {
  screen.put_line("\nQuorvint 2.31 \xFE User base level manager for Remote Access boards");
  screen.put_line(std::string(75, '\xC4'));
  screen.put_line(
      "The Remote Access and compatible user base \"power-tool\".  Send fault reports,");
  screen.put_line("questions and comments to the sysop's support conference of the project; the");
  screen.put_line("newest version is always in the project's release area.\n");
}

// The screen and standard error of one run, and the one way it stops.
class Session {
 public:
  explicit Session(Platform& platform)
      : platform_(platform), diagnostics_(platform.diagnostics, "quorvint") {}

  Platform& platform() { return platform_; }
  Screen& screen() { return platform_.screen; }
  Diagnostics& diagnostics() { return diagnostics_; }

  // Says why the run stopped, on the screen and on standard error, where a job that keeps only
  // standard error, or mails it, still finds it, followed there by what became of the board: a
  // screen that has shown the night's figures does not say by itself that none of it was made.
  // The exit status follows from one fact: whether a durable commit mark was being carried out.
  int stop(const Failure& failure, bool carrying_out_commit, std::string_view consequence = {});

 private:
  Platform& platform_;
  Diagnostics diagnostics_;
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
    if (consequence.empty()) {
      consequence = carrying_out_commit
                        ? "the run's changes are decided and kept in QUORVINT.JNL, but not all "
                          "of them are made; the next run makes the rest"
                        : "the run stopped before it made any of its changes: the board is as "
                          "it was";
    }
    diagnostics_.note(consequence);
  }
  return carrying_out_commit ? kExitUnfinished : kExitStopped;
}

std::optional<Failure> lock_for_recovery(Session& session, UsersFile& users,
                                         const std::string& path) {
  return lock_users_file(session.platform(), session.diagnostics(), users, path,
                         LockMode::exclusive);
}

// A run that changes the board: the interrupted run first, then the decision, then its commit.
int change_the_board(Session& session, const EditWords& command_line) {
  Platform& platform = session.platform();
  StateFile state_file(platform.files);
  if (auto failure = state_file.open(session.screen(), kChangeTheBoard)) {
    return session.stop(*failure, false);
  }
  Recovery recovery;
  if (auto failure = recover_interrupted_run(
          platform.files, session.screen(), state_file,
          [&](UsersFile& users, const std::string& path) {
            return lock_for_recovery(session, users, path);
          },
          &recovery)) {
    const std::string consequence =
        recovery.committed_journal_kept
            ? recovery.interrupted_run +
                  " is kept in QUORVINT.JNL, not yet finished; the next run tries again"
            : std::string();
    return session.stop(*failure, recovery.carrying_out, consequence);
  }

  JournalRecord journal(platform.files, state_file);
  Decision decision(platform, journal);
  if (auto failure = decide(platform, session.diagnostics(), command_line, state_file, decision)) {
    return session.stop(*failure, false);
  }
  // What the run has to say must reach the sysop before the run acts on it.
  if (standard_output_failed(session.screen(), session.diagnostics(), "; nothing was changed")) {
    return kExitStopped;
  }
  if (auto failure = commit(platform.files, journal)) {
    return session.stop(*failure, journal.committed());
  }
  session.screen().put_line(" \xFE Quorvint finished\n");
  if (standard_output_failed(session.screen(), session.diagnostics(),
                             "; the run itself is complete")) {
    return kExitUnfinished;
  }
  return kExitSuccess;
}

// A check: how the run would read QUORVINT.CFG and which files it would open, and no run.
int check_the_board(Session& session, std::span<const std::string> words) {
  const int faults = run_check(session.platform(), session.diagnostics(), words);
  if (standard_output_failed(session.screen(), session.diagnostics())) return kExitStopped;
  return faults == 0 && session.diagnostics().warnings() == 0 ? kExitSuccess : kExitStopped;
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
  // An option misspelt is known before anything is read, and nothing read or created mends it.
  if (options.unknown_option) {
    print_banner(platform.screen);
    return session.stop(bad_command_line("unknown option " + quoted(*options.unknown_option) +
                                         "; the options are " + std::string(kOptionNames)),
                        false);
  }
  if (options.has("check")) return check_the_board(session, options.words);
  print_banner(platform.screen);
  const EditWords command_line{options.words, options.has("strict")};
  if (options.has("dry-run")) return show_what_would_change(session, command_line);
  return change_the_board(session, command_line);
}

}  // namespace qv
