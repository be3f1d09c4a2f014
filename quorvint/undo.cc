#include "quorvint/undo.h"

#include <cerrno>

#include "common/link_rule.h"
#include "quorvint/record_check.h"
#include "quorvint/recovery.h"
#include "quorvint/run_date.h"

namespace qv {
namespace {

Failure nothing_to_undo(std::string why) {
  return Failure{"Nothing to undo: " + std::move(why), 0, kLastRunFileName};
}

// No run's record to take back: none at all.
Failure no_run_to_undo() {
  return nothing_to_undo("there is no QUORVINT.LST, which each run and each undo leaves");
}

// The record of the undo that took the last run back: an undo is never taken back in turn.
Failure run_already_undone(const JournalHeader& undo) {
  return nothing_to_undo("QUORVINT.LST is the record of the undo of the run of " +
                         run_date_text(undo.undone_time) + ", and an undo is not taken back");
}

std::optional<Failure> plan_records(const HeldBoard& board, const LastRun& last_run,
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
        board.diagnostics.warning(
            left_record_text(back, check.standing, now != nullptr ? *now : UserRecord{},
                             "the run left"),
            WarningKind::about_the_data);
        return std::nullopt;
    }
  };
  return for_each_change(board.files, last_run.file.handle(), kLastRunFileName,
                         [&](std::span<const ChangeEntry> batch) {
                           return for_each_record_now(board.files, users, batch, take_back);
                         });
}

void leave_file(Diagnostics& diagnostics, UndoPlan* plan, const std::string& target,
                const std::string& warning) {
  plan->files_left.push_back(target);
  diagnostics.warning(warning, WarningKind::about_the_data);
}

// What becomes of one file the run replaced: it goes back to the kept old file, or, when the
// run created it, goes away; either only while it is still the run's file.
std::optional<Failure> plan_output(const HeldBoard& board, const JournalOutput& output,
                                   UndoPlan* plan) {
  FileOps& ops = board.files;
  Diagnostics& diagnostics = board.diagnostics;
  if (output.kind != OutputKind::replace || !output.new_file) return std::nullopt;
  if (auto refused = check_links_on_path(ops, output.target)) {
    // Only a link that the rule refuses is the file's own; a look that failed is the undo's.
    if (refused->error != 0) {
      return Failure{"Unable to examine " + output.target, refused->error, output.target};
    }
    leave_file(
        diagnostics, plan, output.target,
        output.target + " cannot be put back: " + refused->text() + "; it was left as it is");
    return std::nullopt;
  }
  FileInfo target;
  const int target_error = ops.stat_path(output.target, &target, /*follow_links=*/false);
  if (target_error != 0 && !names_nothing(target_error)) {
    return Failure{"Unable to examine " + output.target, target_error, output.target};
  }
  if (target_error == 0) {
    TargetStanding standing = TargetStanding::runs_file;
    if (auto failure = check_target(ops, output, target, &standing)) return failure;
    if (standing != TargetStanding::runs_file) {
      leave_file(diagnostics, plan, output.target, left_target_text(output, standing));
      return std::nullopt;
    }
  }
  if (!output.old_file) {
    if (target_error == 0) {
      plan->outputs.push_back(
          {OutputKind::remove, output.target, output.new_file, std::nullopt, output.new_checksum});
    }
    return std::nullopt;
  }
  FileInfo kept;
  const int kept_error = ops.stat_path(output.kept_old(), &kept, /*follow_links=*/false);
  if (names_nothing(kept_error) ||
      (kept_error == 0 && !is_kept_old_file(output, kept, ops.effective_user()))) {
    leave_file(diagnostics, plan, output.target,
               output.target + " cannot be put back: " + output.kept_old() +
                   " is not the file the run replaced; it was left as it is");
    return std::nullopt;
  }
  if (kept_error != 0) {
    return Failure{"Unable to examine " + output.kept_old(), kept_error, output.kept_old()};
  }
  plan->outputs.push_back(
      {OutputKind::restore, output.target, output.new_file, output.old_file, output.new_checksum});
  return std::nullopt;
}

std::optional<Failure> plan_state(const HeldBoard& board, const Journal& last_run, UndoPlan* plan) {
  if (!last_run.state) return std::nullopt;
  LotteryImage now{};
  if (auto failure = board.state_file.current_image(&now)) return failure;
  if (now == last_run.state->before) return std::nullopt;
  if (now != last_run.state->after) {
    plan->state_left = true;
    board.diagnostics.warning("QUORVINT.BBS was changed since the run; it was left as it is",
                              WarningKind::about_the_data);
    return std::nullopt;
  }
  plan->state = StateChange{last_run.state->after, last_run.state->before};
  return std::nullopt;
}

}  // namespace

std::optional<Failure> open_last_run(FileOps& ops, LastRun* last_run) {
  int error = 0;
  last_run->file =
      OpenFile(ops, open_regular_file(ops, kLastRunFileName, OpenMode::read_only, &error));
  if (!last_run->file.is_open()) {
    if (error == ENOENT) return no_run_to_undo();
    return Failure{"Unable to open QUORVINT.LST", error, kLastRunFileName};
  }
  if (auto untrusted =
          check_trusted_file(ops, last_run->file.handle(), kLastRunFileName, kJournalRole)) {
    return untrusted;
  }
  if (auto failure =
          read_journal(ops, last_run->file.handle(), kLastRunFileName, &last_run->journal)) {
    return failure;
  }
  const Journal& journal = last_run->journal;
  if (!journal.committed || !journal.header) {
    return nothing_to_undo("QUORVINT.LST is not the record of a run that quorvint wrote");
  }
  if (journal.header->kind == JournalKind::undo) return run_already_undone(*journal.header);
  return check_journal_directory(ops, *journal.header, kLastRunFileName);
}

std::optional<Failure> plan_undo(const HeldBoard& board, const LastRun& last_run, FileHandle users,
                                 ChangeSink& sink, UndoPlan* plan) {
  *plan = UndoPlan{};
  if (auto failure = plan_records(board, last_run, users, sink, plan)) return failure;
  if (auto failure = plan_state(board, last_run.journal, plan)) return failure;
  for (const JournalOutput& output : last_run.journal.outputs) {
    if (auto failure = plan_output(board, output, plan)) return failure;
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

std::optional<Failure> UndoJournal::write_commit_mark(const UndoPlan& plan, const RunNote* note,
                                                      CommittedJournal* committed) {
  // Until the mark the undo can still stop with nothing changed; after it, a name that is not
  // the run's would be left, or stop the commit half done.
  if (auto refused = check_names_to_act_on(ops_, JournalKind::undo, plan.outputs)) return refused;
  for (const JournalOutput& output : plan.outputs) {
    if (auto failure = journal_.add_output(output)) return failure;
    if (auto failure =
            journal_.finish_output(output.new_file, output.old_file, output.new_checksum)) {
      return failure;
    }
  }
  if (plan.state) {
    if (auto failure = journal_.add_state_change(*plan.state)) return failure;
  }
  return journal_.write_commit_mark(committed, note);
}

}  // namespace qv
