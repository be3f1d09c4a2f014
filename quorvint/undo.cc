#include "quorvint/undo.h"

#include <algorithm>
#include <cerrno>

#include "common/text_builder.h"
#include "quorvint/board_lock.h"
#include "quorvint/dry_run.h"
#include "quorvint/record_check.h"
#include "quorvint/recovery.h"
#include "quorvint/run_date.h"
#include "quorvint/session.h"

namespace qv {
namespace {

Failure nothing_to_undo(std::string why) {
  return Failure{"Nothing to undo: " + std::move(why), 0, kLastRunFileName};
}

std::optional<Failure> plan_records(FileOps& ops, Diagnostics& diagnostics, const LastRun& last_run,
                                    FileHandle users, ChangeSink& sink, UndoPlan* plan) {
  const auto take_back = [&](const ChangeEntry& entry,
                             const UserRecord* now) -> std::optional<Failure> {
    const ChangeEntry back = entry.reversed();
    const RecordCheck check = now != nullptr ? check_record(back, *now)
                                             : RecordCheck{.standing = RecordStanding::past_end};
    switch (check.standing) {
      case RecordStanding::to_write:
        ++plan->records_to_restore;
        return sink.add(back, *now);
      case RecordStanding::done:
        ++plan->records_as_before;
        return std::nullopt;
      default:
        ++plan->records_left;
        diagnostics.warning(left_record_text(back, check.standing,
                                             now != nullptr ? *now : UserRecord{}, "the run left"),
                            WarningKind::about_the_data);
        return std::nullopt;
    }
  };
  return for_each_change(ops, last_run.file, kLastRunFileName,
                         [&](std::span<const ChangeEntry> batch) {
                           return for_each_record_now(ops, users, batch, take_back);
                         });
}

void leave_file(Diagnostics& diagnostics, UndoPlan* plan, const std::string& target,
                const std::string& why) {
  plan->files_left.push_back(target);
  diagnostics.warning(target + " " + why + "; it was left as it is", WarningKind::about_the_data);
}

// What becomes of one file the run replaced: it goes back to the kept old file, or, when the
// run created it, goes away; either only while it is still the run's file.
std::optional<Failure> plan_output(FileOps& ops, Diagnostics& diagnostics,
                                   const JournalOutput& output, UndoPlan* plan) {
  if (output.kind != OutputKind::replace || !output.new_file) return std::nullopt;
  FileInfo target;
  const int target_error = ops.stat_path(output.target, &target, /*follow_links=*/false);
  if (target_error != 0 && !names_nothing(target_error)) {
    return Failure{"Unable to examine " + output.target, target_error, output.target};
  }
  if (target_error == 0 && !output.new_file->is(target)) {
    leave_file(diagnostics, plan, output.target, "was replaced since the run wrote it");
    return std::nullopt;
  }
  if (!output.old_file) {
    if (target_error == 0)
      plan->outputs.push_back({OutputKind::remove, output.target, output.new_file, std::nullopt});
    return std::nullopt;
  }
  FileInfo kept;
  const int kept_error = ops.stat_path(output.kept_old(), &kept, /*follow_links=*/false);
  if (names_nothing(kept_error) ||
      (kept_error == 0 && (!kept.is_regular || kept.size != output.old_file->size))) {
    leave_file(diagnostics, plan, output.target,
               "cannot be put back: " + output.kept_old() + " is not the file the run replaced");
    return std::nullopt;
  }
  if (kept_error != 0) {
    return Failure{"Unable to examine " + output.kept_old(), kept_error, output.kept_old()};
  }
  plan->outputs.push_back({OutputKind::restore, output.target, output.new_file, output.old_file});
  return std::nullopt;
}

std::optional<Failure> plan_state(Diagnostics& diagnostics, const Journal& last_run,
                                  StateFile& state_file, UndoPlan* plan) {
  if (!last_run.state) return std::nullopt;
  LotteryImage now{};
  if (auto failure = state_file.current_image(&now)) return failure;
  if (now == last_run.state->before) return std::nullopt;
  if (now != last_run.state->after) {
    plan->state_left = true;
    diagnostics.warning("QUORVINT.BBS was changed since the run; it was left as it is",
                        WarningKind::about_the_data);
    return std::nullopt;
  }
  plan->state = StateChange{last_run.state->after, last_run.state->before};
  return std::nullopt;
}

}  // namespace

std::optional<Failure> open_last_run(FileOps& ops, LastRun* last_run) {
  int error = 0;
  last_run->file = open_regular_file(ops, kLastRunFileName, OpenMode::read_only, &error);
  if (last_run->file == kNoFile) {
    if (error == ENOENT) {
      return nothing_to_undo(
          "there is no QUORVINT.LST, which each run leaves and each undo takes "
          "away");
    }
    return Failure{"Unable to open QUORVINT.LST", error, kLastRunFileName};
  }
  if (auto failure = read_journal(ops, last_run->file, kLastRunFileName, &last_run->journal)) {
    return failure;
  }
  const Journal& journal = last_run->journal;
  if (!journal.committed || !journal.header || journal.header->kind != JournalKind::run) {
    return nothing_to_undo("QUORVINT.LST is not the record of a run that quorvint wrote");
  }
  return check_journal_directory(ops, *journal.header, kLastRunFileName);
}

std::optional<Failure> plan_undo(FileOps& ops, Diagnostics& diagnostics, const LastRun& last_run,
                                 FileHandle users, StateFile& state_file, ChangeSink& sink,
                                 UndoPlan* plan) {
  *plan = UndoPlan{};
  if (auto failure = plan_records(ops, diagnostics, last_run, users, sink, plan)) return failure;
  if (auto failure = plan_state(diagnostics, last_run.journal, state_file, plan)) return failure;
  for (const JournalOutput& output : last_run.journal.outputs) {
    if (auto failure = plan_output(ops, diagnostics, output, plan)) return failure;
  }
  return std::nullopt;
}

std::optional<Failure> UndoJournal::begin(const LastRun& last_run, std::int64_t decided_at) {
  const JournalHeader& run = *last_run.journal.header;
  JournalHeader header;
  FileInfo users;
  users.device = run.users_device;
  users.inode = run.users_inode;
  if (auto failure = journal_header_here(ops_, JournalKind::undo, run.users_path, users, &header)) {
    return failure;
  }
  header.run_time = decided_at;
  header.undone_time = run.run_time;
  return journal_.create(header);
}

std::optional<Failure> UndoJournal::add(const ChangeEntry& entry, const UserRecord&) {
  return journal_.add_change(entry);
}

std::optional<Failure> UndoJournal::write_commit_mark(const UndoPlan& plan,
                                                      CommittedJournal* committed) {
  for (const JournalOutput& output : plan.outputs) {
    if (auto failure = journal_.add_output(output)) return failure;
    if (auto failure = journal_.finish_output(output.new_file, output.old_file)) return failure;
  }
  if (plan.state) {
    if (auto failure = journal_.add_state_change(*plan.state)) return failure;
  }
  return journal_.write_commit_mark(committed);
}

namespace {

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
std::optional<Failure> open_the_last_run(Session& session, OpenMode mode, LockMode lock,
                                         LastRun* last_run, UsersFile* users) {
  if (auto failure = open_last_run(session.files(), last_run)) return failure;
  const JournalHeader& header = *last_run->journal.header;
  session.screen().put_line(" \xFE Undoing the run of " + run_date_text(header.run_time));
  return open_journal_users_file(session.files(), header, kLastRunFileName, mode,
                                 session.journal_users_lock(lock), users);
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

  LastRun last_run;
  UsersFile users;
  UndoJournal journal(platform.files);
  UndoPlan plan;
  std::optional<Failure> failure =
      open_the_last_run(session, OpenMode::read_write, LockMode::exclusive, &last_run, &users);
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
  CommittedJournal committed;
  if (!failure) failure = journal.write_commit_mark(plan, &committed);
  if (last_run.file != kNoFile) platform.files.close(last_run.file);
  if (failure) return session.stop(*failure, false);
  CommitReport report;
  const CommitWork work = commit_work_of(
      committed,
      {.users = users.handle(), .state = &state_file, .diagnostics = &session.diagnostics()});
  if (auto commit_failure = carry_out(platform.files, work, &report)) {
    session.note_commit(work, report);
    const std::string consequence =
        report.journal_gone
            ? "the undo's changes are all made and its journal is gone, but that may not be on "
              "disk: if QUORVINT.JNL comes back, the next run finishes it again with the same "
              "result"
            : std::string();
    return session.stop(*commit_failure, true, consequence);
  }
  session.note_commit(work, report);
  print_undo_outcome(session.screen(), plan, report, /*would=*/false);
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
  LastRun last_run;
  UsersFile users;
  DryRunList list(platform.files);
  UndoPlan plan;
  std::optional<Failure> failure =
      open_the_last_run(session, OpenMode::read_only, LockMode::shared, &last_run, &users);
  if (!failure) failure = list.begin(ConfigFiles{}, platform.clock());
  if (!failure) {
    failure = plan_undo(platform.files, session.diagnostics(), last_run, users.handle(), state_file,
                        list, &plan);
  }
  if (last_run.file != kNoFile) platform.files.close(last_run.file);
  if (failure) return session.stop(*failure, false);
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

}  // namespace

int undo_last_run(Session& session, bool dry_run) {
  session.undoing();
  return dry_run ? show_what_undo_would_do(session) : undo_the_last_run(session);
}

}  // namespace qv
