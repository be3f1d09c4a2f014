/*
 * Decides a whole run before anything is committed: the steps share one Run, and what they decide
 * is handed to a DecisionRecord. They run in a fixed sequence, and the first to return a failure
 * ends it. Configuration and command line are read and checked before the record is begun. The
 * draw then precedes a single pass over the users file, whose counters and lists feed the summary,
 * the log and the bulletins. The record is ended last, so a decision that failed part way is never
 * marked complete.
 */
#include "quorvint/decide.h"

#include <ctime>

#include "common/text_builder.h"
#include "quorvint/board_lock.h"
#include "quorvint/bulletins.h"
#include "quorvint/check.h"
#include "quorvint/mass_edit.h"
#include "quorvint/record_pass.h"

namespace qv {
namespace {

// The steps of one decision, in the order the system runs them.
class Deciding {
 public:
  Deciding(Platform& platform, Diagnostics& diagnostics, const EditWords& command_line,
           StateFile& state_file, Decision& decision)
      : platform_(platform),
        diagnostics_(diagnostics),
        command_line_(command_line),
        state_file_(state_file),
        record_(decision.record),
        run_(decision.run) {
    // The Run belongs to the caller's Decision and outlives this object, so `diagnostics` has to
    // live for as long as the Run may use it.
    run_.diagnostics = &diagnostics;
  }

  std::optional<Failure> steps();

 private:
  std::optional<Failure> read_configuration();
  std::optional<Failure> parse_command_line();
  std::optional<Failure> check_something_to_do() const;
  std::optional<Failure> start_log();
  std::optional<Failure> draw_lottery_if_due();
  std::optional<Failure> walk_users_file();
  void explain_fewer_winners();
  void print_summary();
  std::optional<Failure> finish_log();
  std::optional<Failure> write_bulletins();

  Platform& platform_;
  Diagnostics& diagnostics_;
  const EditWords& command_line_;
  StateFile& state_file_;
  DecisionRecord& record_;
  // A reference into the caller's Decision: what the steps fill in can still be read after
  // decide() returns.
  Run& run_;
};

std::optional<Failure> Deciding::steps() {
  if (auto failure = state_file_.read(run_.lottery_state)) return failure;
  // A copy, taken before the draw is handed the state: the record's end needs the image as it was
  // read beside the one the draw left.
  const LotteryImage state_before = run_.lottery_state.image;
  if (auto failure = read_configuration()) return failure;
  if (auto failure = parse_command_line()) return failure;
  if (auto failure = check_something_to_do()) return failure;
  // Both sources of warnings, the configuration and the command line, have been read by now, and
  // the record has not begun, so a strict refusal leaves nothing written down.
  if (command_line_.strict) {
    if (auto failure = refuse_misreadings(diagnostics_)) return failure;
  }
  if (auto failure = stop_requested(platform_)) return failure;
  // One reading of the clock dates the journal, the draw and the bulletins alike.
  run_.run_time = platform_.clock();
  // The record comes first, so that every file the run creates from here on is written down
  // before it exists.
  if (auto failure = record_.begin(run_.config_files, run_.run_time)) return failure;
  // Set only once begin() has succeeded, and before the walk, so that no change can reach a record
  // that has not been started.
  run_.changes = &record_;
  if (auto failure = start_log()) return failure;
  run_.screen.put_line(" \xFE Processing user file");
  if (auto failure = draw_lottery_if_due()) return failure;
  if (auto failure = walk_users_file()) return failure;
  explain_fewer_winners();
  // The walk looks for a signal only between blocks, so one that arrived near its end is caught
  // here, before the summary and the bulletins.
  if (auto failure = stop_requested(platform_)) return failure;
  print_summary();
  if (auto failure = finish_log()) return failure;
  if (auto failure = write_bulletins()) return failure;
  // Stays empty when nothing was drawn, which tells end() that QUORVINT.BBS keeps its present
  // image.
  std::optional<StateChange> state_change;
  if (run_.lottery_draw.drawn_this_run) {
    state_change = StateChange{state_before, run_.lottery_state.image};
  }
  return record_.end(state_change);
}

std::optional<Failure> Deciding::read_configuration() {
  ConfigRequest request;
  request.access = record_.access();
  request.diagnostics = &diagnostics_;
  request.environment = platform_.environment;
  FileInfo state_identity;
  // Zero means success. The state file's identity goes into the request so that read_config()
  // knows which file the run itself is using; an error here adds no entry and does not end the
  // run.
  if (state_file_.identify(&state_identity) == 0) {
    request.run_files.push_back({state_identity, "QUORVINT.BBS"});
  }
  if (auto failure = read_config(platform_.files, request, run_.settings, run_.config_files)) {
    return failure;
  }
  // Held until the commit ends, so that no other run reads or writes the file in between.
  ConfigFiles& files = run_.config_files;
  // The lock follows the same access the record asked for when the configuration was read.
  return lock_users_file(platform_, diagnostics_, files.users_file, files.users_file_path,
                         request.access.lock);
}

std::optional<Failure> Deciding::parse_command_line() {
  return read_mass_edit(command_line_.words, diagnostics_, &run_.edit_rule,
                        &run_.mass_edit_requested);
}

std::optional<Failure> Deciding::check_something_to_do() const {
  // Either kind of work is enough. This needs both the settings and the parsed command line, so it
  // cannot move ahead of either step.
  if (run_.settings.auto_adjust || run_.mass_edit_requested) return std::nullopt;
  Failure failure = Failure::in_what_the_sysop_wrote("Nothing to do!");
  failure.detail = "QUORVINT.CFG says NOAUTO, and the command line holds no mass edit";
  return failure;
}

// The new log is written as the walk goes, into the file that replaces quorvint.log.
std::optional<Failure> Deciding::start_log() {
  if (!run_.settings.log_enabled) return std::nullopt;
  OutputTarget target;
  std::optional<Failure> problem =
      log_target_problem(platform_.files, run_.settings, run_.config_files, &target);
  if (!problem) {
    // Returned as it is, not through cannot_create_log(): what failed is the record, not the log.
    if (auto failure = record_.name_output(target)) return failure;
    TextFile* text = nullptr;
    problem = record_.create_output(target, &text);
    // A record that keeps no files leaves `text` null, and the log is then given no file to write
    // to.
    if (text != nullptr) run_.run_log.write_to(*text);
  }
  if (!problem) return std::nullopt;
  return cannot_create_log(*problem);
}

std::optional<Failure> Deciding::draw_lottery_if_due() {
  const auto seconds = static_cast<std::time_t>(run_.run_time);
  localtime_r(&seconds, &run_.local_run_time);
  // A draw over a length that could not be had would find no users and still use up the day.
  int count_error = 0;
  // With the lottery off the file is not counted: the count is 0, count_error stays 0, and
  // draw_lottery() is still called with those settings.
  const std::int64_t record_count =
      run_.settings.lottery_enabled ? run_.config_files.users_file.count_user_records(&count_error)
                                    : 0;
  if (count_error != 0) return Failure{"Unable to read the users file", count_error};
  run_.lottery_draw = draw_lottery({.settings = run_.settings,
                                    .day_of_month = run_.local_run_time.tm_mday,
                                    .seed_time = static_cast<std::uint64_t>(run_.run_time),
                                    .record_count = record_count},
                                   run_.lottery_state, run_.screen);
  return std::nullopt;
}

std::optional<Failure> Deciding::walk_users_file() {
  ConfigFiles& files = run_.config_files;
  // A signal is looked for once a block of records, so that it stops a walk of any length soon.
  const WalkResult walk =
      pass_users_file(run_, files.users_file, [this] { return platform_.stop_signal() == 0; });
  files.users_file.release_block();  // the commit reads changed records a window at a time
  if (walk.stopped) return stop_requested(platform_);
  if (walk.error != 0) {
    std::string what;
    // With failed_record 12 the message reads "Unable to read record 12 of the users file".
    TextBuilder(what).text("Unable to read record ").number(walk.failed_record);
    what.append(" of the users file");
    return Failure{what, walk.error, files.users_file_path};
  }
  if (run_.change_failure) return run_.change_failure;
  // Reached only when the walk was not stopped and neither a read nor a recorded change failed. A
  // partial record at the end is merely warned about.
  run_.walked = true;
  if (walk.fragment_bytes != 0) {
    std::string line;
    TextBuilder(line)
        .text(" \xFE Warning: the users file ends in a partial record of ")
        .number(static_cast<std::int64_t>(walk.fragment_bytes))
        .text(" bytes, left unchanged");
    run_.screen.put_line(line);
  }
  return std::nullopt;
}

// The screen names the winners and no one else: a day with fewer of them than configured
// would leave the sysop guessing why.
void Deciding::explain_fewer_winners() {
  if (!run_.lottery_draw.drawn_this_run) return;
  const std::int64_t records_walked = run_.counters.records_seen;
  // Must follow the walk, since only then is the number of records seen final; the notes below are
  // built from the completed list.
  add_draws_past_the_end(run_.lottery_draw, records_walked, run_.draws_without_winner);
  for (const std::string& note : fewer_winners_notes(run_.settings, run_.lottery_draw,
                                                     records_walked, run_.draws_without_winner)) {
    diagnostics_.note(note);
  }
}

void Deciding::print_summary() {
  const RunCounters& counters = run_.counters;
  std::string text;
  TextBuilder out(text);
  if (run_.settings.auto_adjust) {
    out.text(" \xFE done auto-adjusting security levels, ").number(counters.auto_adjust_changes);
    out.text(" records changed.\n");
  }
  if (run_.mass_edit_requested) {
    out.text(" \xFE done mass user edit, ").number(counters.mass_edit_matches);
    out.text(" records changed.\n");
  }
  // Printed whichever work was asked for. With 9 records altered and 250 seen it says "9 out of
  // 250 records altered".
  out.text(" \xFE ").number(counters.records_altered).text(" out of ");
  out.number(counters.records_seen).text(" records altered\n");
  run_.screen.put(text);
}

std::optional<Failure> Deciding::finish_log() {
  if (!run_.settings.auto_adjust || !run_.settings.log_enabled) return std::nullopt;
  // The summary has to go in before finish_output(), which closes the file.
  run_.run_log.write_log_summary(run_.settings, run_.counters, run_.mass_edit_requested);
  if (auto failure = record_.finish_output()) {
    return Failure{"Unable to write quorvint.log", failure->error, kRunLogFileName};
  }
  return std::nullopt;
}

std::optional<Failure> Deciding::write_bulletins() {
  if (!run_.settings.top_enabled) return std::nullopt;
  run_.screen.put_line(kBulletinsHeading);
  const BulletinReport report{.run_time = run_.local_run_time,
                              .counters = run_.counters,
                              .lists = run_.top_lists,
                              .lottery_enabled = run_.settings.lottery_enabled};
  // The index both picks the target and is cast to a BulletinFormat, so bulletin_targets must keep
  // the order of that enum. Each file is finished before the next is created, because
  // finish_output() acts on the one made last.
  for (std::size_t format = 0; format < kBulletinFormats; ++format) {
    const OutputTarget& target = run_.config_files.bulletin_targets[format];
    if (auto failure = record_.name_output(target)) return failure;
    TextFile* text = nullptr;
    std::optional<Failure> failure = record_.create_output(target, &text);
    if (!failure && text == nullptr) continue;  // a record that keeps no files
    if (!failure) {
      text->put(bulletin_text(static_cast<BulletinFormat>(format), report));
      failure = record_.finish_output();
    }
    // Covers a failed creation and a failed finish alike: the system's error is kept, and the text
    // names the bulletin as `written` has it.
    if (failure)
      return Failure{"Unable to write " + target.written, failure->error, target.written};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Failure> decide(Platform& platform, Diagnostics& diagnostics,
                              const EditWords& command_line, StateFile& state_file,
                              Decision& decision) {
  return Deciding(platform, diagnostics, command_line, state_file, decision).steps();
}

}  // namespace qv
