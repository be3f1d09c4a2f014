#include "quorvint/driver.h"

#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/text_builder.h"
#include "common/users_file.h"
#include "quorvint/bulletins.h"
#include "quorvint/commit.h"
#include "quorvint/dry_run.h"
#include "quorvint/failure.h"
#include "quorvint/journal.h"
#include "quorvint/record_pass.h"
#include "quorvint/recovery.h"
#include "quorvint/run.h"
#include "quorvint/state_file.h"

namespace qv {
namespace {

constexpr std::string_view kVersionText = "quorvint 2.31\n";

// The log, when the run writes one, is the first output the journal names.
constexpr std::size_t kLogOutput = 0;

constexpr std::string_view kHelpText =
    "Usage: quorvint [--dry-run]\n"
    "       quorvint [--dry-run] IF <L|G|=|flag=><value> <SL=|flag=><value>\n"
    "       quorvint --help | --version\n"
    "\n"
    "Adjusts the security level of every user of a Remote Access users file from the\n"
    "upload:download ratio, draws the daily lottery, applies one mass edit and writes\n"
    "quorvint.log and the top users bulletins, as QUORVINT.CFG in the current\n"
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
    "  --dry-run  do everything but write: show what the run would change\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 the run is complete; 1 the run stopped and the board is as it\n"
    "was; 2 the run's changes were committed but not all could be made, and the next\n"
    "run makes the rest (or only the closing line could not be written).\n"
    "\n"
    "Environment: QUORVINT_SCREEN=utf8 or cp437 chooses the screen's character set;\n"
    "QUORVINT_DRIVE_C (and so on) names the directory a board's drive C: is.\n"
    "See quorvint(1) and the manual QUORVINT.DOC.\n";

void print_banner(Screen& screen) {
  screen.put_line("\nQuorvint 2.31 \xFE User base level manager for Remote Access boards");
  screen.put_line(std::string(75, '\xC4'));
  screen.put_line(
      "The Remote Access and compatible user base \"power-tool\".  Send fault reports,");
  screen.put_line("questions and comments to the sysop's support conference of the project; the");
  screen.put_line("newest version is always in the project's release area.\n");
}

int fatal_config_error(Screen& screen, std::string_view message) {
  screen.put(" \xFE ERROR: ");
  screen.put(message);
  screen.put("\n");
  screen.put_line("          Please refer to QUORVINT.DOC.\n");
  return kExitNothingChanged;
}

// The failure's line on the screen, and the same on standard error, where a job that keeps
// only standard error, or mails it, still finds it, followed there by what became of the board:
// a screen that has shown the night's figures does not say by itself that none of it was made.
int stop(Screen& screen, Diagnostics& diagnostics, const Failure& failure, int status,
         std::string_view consequence = {}) {
  screen.put_line(failure.screen_line());
  diagnostics.note(failure.text());
  if (consequence.empty()) {
    consequence = status == kExitUnfinished
                      ? "the run's changes are decided and kept in QUORVINT.JNL, but not all of "
                        "them are made; the next run makes the rest"
                      : "the run stopped before it made any of its changes: the board is as it "
                        "was";
  }
  diagnostics.note(consequence);
  return status;
}

void print_summary(Run& run) {
  const RunCounters& counters = run.counters;
  std::string text;
  TextBuilder out(text);
  if (run.settings.auto_adjust) {
    out.text(" \xFE done auto-adjusting security levels, ").number(counters.auto_adjust_changes);
    out.text(" records changed.\n");
  }
  if (run.mass_edit_requested) {
    out.text(" \xFE done mass user edit, ").number(counters.mass_edit_matches);
    out.text(" records changed.\n");
  }
  out.text(" \xFE ").number(counters.records_altered).text(" out of ");
  out.number(counters.records_seen).text(" records altered\n");
  run.screen.put(text);
}

void take_run_time(Run& run, const Platform& platform) {
  run.run_time = platform.clock();
  const auto seconds = static_cast<std::time_t>(run.run_time);
  localtime_r(&seconds, &run.local_run_time);
}

// The journal as the record pass's list of changes.
class JournalChanges final : public ChangeSink {
 public:
  explicit JournalChanges(JournalWriter& journal) : journal_(journal) {}
  int add(const RecordChange& change, const RecordBefore&, const UserRecord&) override {
    return journal_.add_change(change);
  }

 private:
  JournalWriter& journal_;
};

// One run: phase 1 decides everything and writes it down without changing anything the board
// or the sysop can see; phase 2, the commit, makes all of it true together. A run that stops
// before its commit takes back everything it created.
class RunDriver {
 public:
  RunDriver(Platform& platform, const CommandLine& command_line)
      : platform_(platform),
        command_line_(command_line),
        run_(platform.files, platform.screen),
        screen_(platform.screen),
        diagnostics_(platform.diagnostics, "quorvint"),
        state_file_(platform.files),
        journal_(platform.files),
        journal_changes_(journal_),
        dry_run_list_(platform.files) {
    run_.diagnostics = &diagnostics_;
  }
  RunDriver(const RunDriver&) = delete;
  RunDriver& operator=(const RunDriver&) = delete;
  ~RunDriver() { take_back(); }

  int run();

 private:
  bool dry_run() const { return command_line_.dry_run; }

  std::optional<int> open_state_file();
  std::optional<int> read_configuration();
  std::optional<Failure> lock_users_file(UsersFile& users, const std::string& path);
  std::optional<int> parse_command_line();
  std::optional<int> start_journal();
  std::optional<int> start_log();
  std::optional<int> draw_lottery_if_due();
  std::optional<int> walk_users_file();
  std::optional<int> finish_log();
  std::optional<int> write_bulletins();
  std::optional<int> commit();
  int finish_dry_run();
  void take_back();

  Platform& platform_;
  const CommandLine& command_line_;
  Run run_;
  Screen& screen_;
  Diagnostics diagnostics_;
  StateFile state_file_;
  JournalWriter journal_;
  JournalChanges journal_changes_;
  bool journal_created_ = false;
  bool committed_ = false;
  DryRunList dry_run_list_;
  std::array<OutputFile, kBulletinFormats> bulletin_files_;
};

int RunDriver::run() {
  print_banner(screen_);
  if (auto status = open_state_file()) return *status;
  if (auto status = read_configuration()) return *status;
  if (auto status = parse_command_line()) return *status;
  if (!run_.settings.auto_adjust && !run_.mass_edit_requested) {
    diagnostics_.note("QUORVINT.CFG says NOAUTO, and the command line holds no mass edit");
    return fatal_config_error(screen_, "Nothing to do!");
  }
  if (auto status = start_journal()) return *status;
  if (auto status = start_log()) return *status;
  screen_.put_line(" \xFE Processing user file");
  if (auto status = draw_lottery_if_due()) return *status;
  if (auto status = walk_users_file()) return *status;
  print_summary(run_);
  if (auto status = finish_log()) return *status;
  if (auto status = write_bulletins()) return *status;
  if (dry_run()) return finish_dry_run();
  if (auto status = commit()) return *status;
  screen_.put_line(" \xFE Quorvint finished\n");
  if (standard_output_failed(screen_, diagnostics_, "; the run itself is complete")) {
    return kExitUnfinished;
  }
  return kExitSuccess;
}

std::optional<int> RunDriver::open_state_file() {
  if (auto failure = state_file_.open(screen_, /*for_update=*/!dry_run())) {
    return stop(screen_, diagnostics_, *failure, kExitNothingChanged);
  }
  if (dry_run()) {
    if (auto failure = check_no_interrupted_run(platform_.files)) {
      return stop(screen_, diagnostics_, *failure, kExitNothingChanged);
    }
  } else {
    const Recovery recovery = recover_interrupted_run(
        platform_.files, screen_, state_file_,
        [this](UsersFile& users, const std::string& path) { return lock_users_file(users, path); });
    if (recovery.failure) {
      const std::string consequence =
          recovery.status == kExitUnfinished
              ? recovery.interrupted_run +
                    " is kept in QUORVINT.JNL, not yet finished; the next run tries again"
              : std::string();
      return stop(screen_, diagnostics_, *recovery.failure, recovery.status, consequence);
    }
  }
  // Read after the recovery, which may have saved the day of the interrupted run's draw.
  if (auto failure = state_file_.read(run_.lottery_state)) {
    return stop(screen_, diagnostics_, *failure, kExitNothingChanged);
  }
  return std::nullopt;
}

std::optional<int> RunDriver::read_configuration() {
  ConfigRequest request;
  request.users_file_writable = !dry_run();
  request.diagnostics = &diagnostics_;
  request.environment = platform_.environment;
  FileInfo state_identity;
  if (state_file_.identify(&state_identity) == 0) {
    request.run_files.push_back({state_identity, "QUORVINT.BBS"});
  }
  if (auto fault = read_config(platform_.files, request, run_.settings, run_.config_files)) {
    return fatal_config_error(screen_, *fault);
  }
  // Held until the commit ends, so that no other run reads or writes the file in between.
  ConfigFiles& files = run_.config_files;
  if (auto failure = lock_users_file(files.users_file, files.users_file_path)) {
    return stop(screen_, diagnostics_, *failure, kExitNothingChanged);
  }
  return std::nullopt;
}

// Another run holds the file for as long as it runs; mirelund, which shares it with other
// readers, only while it lists, so it is worth a short wait.
std::optional<Failure> RunDriver::lock_users_file(UsersFile& users, const std::string& path) {
  constexpr int kWaitMilliseconds = 10'000;
  constexpr int kStep = 100;
  const LockMode mode = dry_run() ? LockMode::shared : LockMode::exclusive;
  int error = users.lock(mode, /*wait=*/false);
  if (error == EWOULDBLOCK) {
    diagnostics_.note("waiting up to 10 seconds for " + path +
                      ", which another run of quorvint or mirelund holds");
  }
  for (int waited = 0; error == EWOULDBLOCK && waited < kWaitMilliseconds; waited += kStep) {
    platform_.pause(kStep);
    error = users.lock(mode, /*wait=*/false);
  }
  if (error == EWOULDBLOCK) {
    return Failure{path + " is in use by another run of quorvint, or by mirelund", 0};
  }
  if (error != 0) return Failure{"Unable to lock " + path, error};
  return std::nullopt;
}

std::optional<int> RunDriver::parse_command_line() {
  std::vector<std::string> words = command_line_.words;
  upper_case_arguments(words);
  const EditRequest request = command_line_.unknown_option
                                  ? EditRequest::bad_command_line
                                  : parse_edit_rule(words, &run_.edit_rule);
  switch (request) {
    case EditRequest::none:
      break;
    case EditRequest::edit:
      run_.mass_edit_requested = true;
      for (const std::string& doubt : edit_rule_doubts(words))
        diagnostics_.warning(doubt);
      break;
    case EditRequest::bad_command_line:
      screen_.put(usage_text());
      diagnostics_.note(
          command_line_.unknown_option
              ? "unknown option " + quoted(*command_line_.unknown_option) +
                    "; the options are --dry-run, --help and --version"
              : "the command line is not a mass edit (IF, a condition and an action); "
                "quorvint --help shows the forms");
      return kExitNothingChanged;
  }
  return std::nullopt;
}

// The journal comes first, so that every file the run creates from here on is written down
// before it exists.
std::optional<int> RunDriver::start_journal() {
  if (dry_run()) {
    // Where the run could not write its journal, the dry run stops as the run would.
    if (const int error = platform_.files.check_writable(".")) {
      return stop(screen_, diagnostics_, {"Unable to write QUORVINT.JNL", error},
                  kExitNothingChanged);
    }
    if (const int error = dry_run_list_.open()) {
      return stop(screen_, diagnostics_, {"Unable to keep the list of changes", error},
                  kExitNothingChanged);
    }
    run_.changes = &dry_run_list_;
    return std::nullopt;
  }
  const ConfigFiles& files = run_.config_files;
  JournalHeader header;
  header.run_time = platform_.clock();
  header.users_path = files.users_file_path;
  header.users_device = files.users_identity.device;
  header.users_inode = files.users_identity.inode;
  header.users_length = files.users_identity.size;
  const int error = journal_.create(header);
  journal_created_ = journal_.handle() != kNoFile;
  if (error != 0)
    return stop(screen_, diagnostics_, {"Unable to write QUORVINT.JNL", error},
                kExitNothingChanged);
  run_.changes = &journal_changes_;
  return std::nullopt;
}

// The new log is written as the walk goes, into the file that replaces quorvint.log.
std::optional<int> RunDriver::start_log() {
  if (!run_.settings.log_enabled) return std::nullopt;
  const ConfigFiles& files = run_.config_files;
  OutputTarget target;
  std::optional<TargetProblem> problem =
      check_output_target(platform_.files, kRunLogFileName, files.protected_files, &target);
  for (std::size_t format = 0; run_.settings.top_enabled && format < kBulletinFormats; ++format) {
    if (!problem && files.bulletin_targets[format].target == target.target) {
      problem = TargetProblem{0, "it is a bulletin of the TOP line too"};
    }
  }
  if (!problem && !dry_run()) {
    if (const int error = journal_.add_output(target.temporary, target.target)) {
      return stop(screen_, diagnostics_, {"Unable to write QUORVINT.JNL", error},
                  kExitNothingChanged);
    }
    if (const int error = run_.run_log.open_run_log(platform_.files, target)) {
      problem = TargetProblem{error, "cannot create " + target.temporary};
    }
  }
  if (problem) {
    diagnostics_.note(
        with_reason("cannot replace quorvint.log: " + problem->problem, problem->error));
    return fatal_config_error(screen_, "Unable to create quorvint.log");
  }
  return std::nullopt;
}

std::optional<int> RunDriver::draw_lottery_if_due() {
  take_run_time(run_, platform_);
  // A draw over a length that could not be had would find no users and still use up the day.
  int count_error = 0;
  const std::int64_t record_count =
      run_.settings.lottery_enabled ? run_.config_files.users_file.count_user_records(&count_error)
                                    : 0;
  if (count_error != 0) {
    return stop(screen_, diagnostics_, {"Unable to read the users file", count_error},
                kExitNothingChanged);
  }
  run_.lottery_draw = draw_lottery({.settings = run_.settings,
                                    .day_of_month = run_.local_run_time.tm_mday,
                                    .seed_time = static_cast<std::uint64_t>(run_.run_time),
                                    .record_count = record_count},
                                   run_.lottery_state, screen_);
  return std::nullopt;
}

std::optional<int> RunDriver::walk_users_file() {
  const WalkResult walk = run_.config_files.users_file.walk(
      [this](UserRecord& record, std::int64_t position) { record_pass(run_, record, position); });
  if (walk.error != 0) {
    std::string what;
    TextBuilder(what).text("Unable to read record ").number(walk.failed_record);
    what.append(" of the users file");
    return stop(screen_, diagnostics_, {what, walk.error}, kExitNothingChanged);
  }
  if (run_.change_error != 0) {
    return stop(screen_, diagnostics_,
                {dry_run() ? "Unable to keep the list of changes" : "Unable to write QUORVINT.JNL",
                 run_.change_error},
                kExitNothingChanged);
  }
  if (walk.fragment_bytes != 0) {
    std::string line;
    TextBuilder(line)
        .text(" \xFE Warning: the users file ends in a partial record of ")
        .number(static_cast<std::int64_t>(walk.fragment_bytes))
        .text(" bytes, left unchanged");
    screen_.put_line(line);
  }
  return std::nullopt;
}

std::optional<int> RunDriver::finish_log() {
  if (!run_.settings.auto_adjust || !run_.settings.log_enabled) return std::nullopt;
  run_.run_log.write_log_summary(run_.settings, run_.counters, run_.mass_edit_requested);
  if (dry_run()) return std::nullopt;
  std::uint64_t size = 0;
  int error = run_.run_log.output().finish(&size);
  if (error == 0) error = journal_.finish_output(kLogOutput, size);
  if (error != 0)
    return stop(screen_, diagnostics_, {"Unable to write quorvint.log", error},
                kExitNothingChanged);
  return std::nullopt;
}

std::optional<int> RunDriver::write_bulletins() {
  if (!run_.settings.top_enabled) return std::nullopt;
  screen_.put_line(kBulletinsHeading);
  if (dry_run()) return std::nullopt;
  const BulletinReport report{.run_time = run_.local_run_time,
                              .counters = run_.counters,
                              .lists = run_.top_lists,
                              .lottery_enabled = run_.settings.lottery_enabled};
  for (std::size_t format = 0; format < kBulletinFormats; ++format) {
    const OutputTarget& target = run_.config_files.bulletin_targets[format];
    const std::size_t output = journal_.outputs().size();
    if (const int error = journal_.add_output(target.temporary, target.target)) {
      return stop(screen_, diagnostics_, {"Unable to write QUORVINT.JNL", error},
                  kExitNothingChanged);
    }
    OutputFile& file = bulletin_files_[format];
    int error = file.create(platform_.files, target);
    std::uint64_t size = 0;
    if (error == 0) {
      file.text().put(bulletin_text(static_cast<BulletinFormat>(format), report));
      error = file.finish(&size);
    }
    if (error == 0) error = journal_.finish_output(output, size);
    if (error != 0) {
      return stop(screen_, diagnostics_, {"Unable to write " + target.written, error},
                  kExitNothingChanged);
    }
  }
  return std::nullopt;
}

// The commit point is the journal's commit mark. Before it, the new log and bulletins are
// durable under their temporary names, and their names too; after it, carry_out() makes the
// board match the journal, and a crash anywhere in that leaves the next run to finish it.
std::optional<int> RunDriver::commit() {
  if (run_.lottery_draw.drawn_this_run) {
    if (const int error = journal_.add_state_image(run_.lottery_state.image)) {
      return stop(screen_, diagnostics_, {"Unable to write QUORVINT.JNL", error},
                  kExitNothingChanged);
    }
  }
  std::set<std::string> directories;
  if (run_.settings.log_enabled)
    directories.insert(directory_of(run_.run_log.output().target().target));
  for (std::size_t format = 0; run_.settings.top_enabled && format < kBulletinFormats; ++format) {
    directories.insert(directory_of(bulletin_files_[format].target().target));
  }
  for (const std::string& directory : directories) {
    if (const int error = platform_.files.sync_directory(directory)) {
      return stop(screen_, diagnostics_, {"Unable to sync the directory " + directory, error},
                  kExitNothingChanged);
    }
  }
  // What the run has to say must reach the sysop before the run acts on it.
  if (standard_output_failed(screen_, diagnostics_, "; nothing was changed")) {
    return kExitNothingChanged;
  }
  if (const int error = journal_.commit()) {
    return stop(screen_, diagnostics_, {"Unable to write QUORVINT.JNL", error},
                kExitNothingChanged);
  }
  // From here on the journal decides, and its files are the commit's, never to be removed.
  committed_ = true;
  run_.run_log.output().keep();
  for (OutputFile& file : bulletin_files_)
    file.keep();

  CommitWork work;
  work.journal = journal_.handle();
  work.users = run_.config_files.users_file.handle();
  work.change_count = journal_.change_count();
  work.state = &state_file_;
  if (run_.lottery_draw.drawn_this_run) work.state_image = run_.lottery_state.image;
  work.outputs = journal_.outputs();
  if (auto failure = carry_out(platform_.files, work)) {
    return stop(screen_, diagnostics_, *failure, kExitUnfinished);
  }
  return std::nullopt;
}

int RunDriver::finish_dry_run() {
  if (const int error = dry_run_list_.print(screen_)) {
    return stop(screen_, diagnostics_, {"Unable to read the list of changes", error},
                kExitNothingChanged);
  }
  return standard_output_failed(screen_, diagnostics_) ? kExitNothingChanged : kExitSuccess;
}

// The journal goes first: once it is gone no later run can act on the files it names.
void RunDriver::take_back() {
  if (committed_) return;
  if (journal_created_) {
    journal_.close();
    const int error = platform_.files.remove(kJournalFileName);
    if (error != 0 && error != ENOENT) return;  // the next run discards it, and the files with it
    platform_.files.sync_directory(".");
  }
  run_.run_log.output().abandon();
  for (OutputFile& file : bulletin_files_)
    file.abandon();
}

}  // namespace

CommandLine split_options(std::span<const std::string> arguments) {
  CommandLine command_line;
  for (const std::string& argument : arguments) {
    if (!argument.starts_with("--")) {
      command_line.words.push_back(argument);
    } else if (argument == "--help") {
      command_line.help = true;
    } else if (argument == "--version") {
      command_line.version = true;
    } else if (argument == "--dry-run") {
      command_line.dry_run = true;
    } else if (!command_line.unknown_option) {
      command_line.unknown_option = argument;
    }
  }
  return command_line;
}

int run_quorvint(Platform& platform, std::span<const std::string> arguments) {
  const CommandLine command_line = split_options(arguments);
  // Asked for help, the program reads and writes nothing at all.
  if (command_line.help || command_line.version) {
    platform.screen.put(command_line.help ? kHelpText : kVersionText);
    Diagnostics diagnostics(platform.diagnostics, "quorvint");
    return standard_output_failed(platform.screen, diagnostics) ? kExitNothingChanged
                                                                : kExitSuccess;
  }
  RunDriver driver(platform, command_line);
  return driver.run();
}

}  // namespace qv
