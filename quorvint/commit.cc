#include "quorvint/commit.h"

#include <cerrno>
#include <set>
#include <string>

#include "common/link_rule.h"
#include "common/users_file.h"
#include "quorvint/output_file.h"
#include "quorvint/record_check.h"
#include "quorvint/text_file.h"

namespace qv {
namespace {

void warn(const CommitWork& work, const std::string& text) {
  if (work.diagnostics != nullptr) work.diagnostics->warning(text, WarningKind::about_the_data);
}

// Writes the change into the record it was decided for, or leaves the record and names it.
std::optional<Failure> apply_change(FileOps& ops, const CommitWork& work, const ChangeEntry& entry,
                                    const UserRecord* now, CommitReport* report) {
  const RecordCheck check = now != nullptr ? check_record(entry, *now)
                                           : RecordCheck{.standing = RecordStanding::past_end};
  if (check.standing != RecordStanding::to_write && check.standing != RecordStanding::done) {
    ++report->records_left;
    warn(work,
         left_record_text(entry, check.standing, now != nullptr ? *now : UserRecord{}, work.kind));
    return std::nullopt;
  }
  for (const BytesToWrite& piece : check.pieces()) {
    const std::uint64_t at = entry.record * kUserRecordSize + piece.offset;
    if (const int error =
            write_fully_at(ops, work.users, piece.bytes.data(), piece.size, at).error) {
      return Failure{"Unable to write the users file", error};
    }
  }
  ++report->records_changed;
  return std::nullopt;
}

// The changes go in through the handle opened when the file was read. A file renamed into the
// users file's place since (a pack that wrote a new file, a copy put back) would never see them,
// and the run would say it had made them.
std::optional<Failure> check_users_file_in_place(FileOps& ops, const CommitWork& work) {
  FileInfo open;
  int error = 0;
  if (!ops.stat(work.users, &open, &error)) return Failure{"Unable to write the users file", error};
  FileInfo named;
  error = ops.stat_path(work.users_path, &named, /*follow_links=*/true);
  if (error != 0 && !names_nothing(error)) {
    return Failure{"Unable to examine " + work.users_path, error, work.users_path};
  }
  if (error == 0 && named.is_same_file(open)) return std::nullopt;
  return Failure{work.users_path +
                     " is another file now than the one the run read (it was replaced, or a copy "
                     "was put in its place), so it has none of the run's changes",
                 0, work.users_path};
}

std::optional<Failure> apply_changes(FileOps& ops, const CommitWork& work, CommitReport* report) {
  if (work.change_count == 0) return std::nullopt;
  if (auto failure = check_users_file_in_place(ops, work)) return failure;
  const auto apply = [&](const ChangeEntry& entry, const UserRecord* now) {
    return apply_change(ops, work, entry, now, report);
  };
  RecordsNow records(ops, work.users);
  if (auto failure = for_each_change(
          ops, work.journal, kJournalFileName,
          [&](std::span<const ChangeEntry> batch) { return records.visit(batch, apply); })) {
    return failure;
  }
  if (const int error = ops.sync(work.users))
    return Failure{"Unable to write the users file", error};
  return std::nullopt;
}

std::optional<Failure> save_state(const CommitWork& work, CommitReport* report) {
  if (!work.state_change) return std::nullopt;
  LotteryImage now{};
  if (auto failure = work.state->current_image(&now)) return failure;
  if (now == work.state_change->after) return std::nullopt;
  if (now != work.state_change->before) {
    report->state_left = true;
    warn(work, std::string("QUORVINT.BBS was changed since the run ") +
                   (work.kind == JournalKind::run ? "read" : "left") + " it; it was left as it is");
    return std::nullopt;
  }
  return work.state->save(work.state_change->after);
}

bool has_no_second_names(int error) {
  return error == EPERM || error == EXDEV || error == ENOTSUP || error == EOPNOTSUPP ||
         error == EMLINK || error == ENOSYS;
}

// The file that `output` replaces stays as <target>.qvold, under a second name where the file
// system has them, so the target itself never goes missing.
std::optional<Failure> keep_old_file(FileOps& ops, const JournalOutput& output) {
  const std::string kept = output.kept_old();
  const auto cannot_keep = [&](int error) {
    return Failure{"Unable to keep " + output.target + " as " + kept, error, output.target};
  };
  if (const int error = ops.remove(kept); error != 0 && error != ENOENT) return cannot_keep(error);
  if (!output.old_file) return std::nullopt;  // the run creates the target: nothing to keep
  FileInfo target;
  const int missing = ops.stat_path(output.target, &target, /*follow_links=*/false);
  if (names_nothing(missing)) return std::nullopt;
  if (missing != 0) return cannot_keep(missing);
  int error = ops.hard_link(output.target, kept);
  if (has_no_second_names(error)) error = copy_file(ops, output.target, kept);
  if (error != 0) return cannot_keep(error);
  return std::nullopt;
}

std::optional<Failure> sync_directories(FileOps& ops, const std::set<std::string>& directories) {
  for (const std::string& directory : directories) {
    if (const int error = ops.sync_directory(directory)) {
      return Failure{"Unable to sync the directory " + directory, error, directory};
    }
  }
  return std::nullopt;
}

// The new files that are still waiting under their temporary names; one that is gone was
// renamed before, by an earlier attempt at this commit.
std::optional<Failure> waiting_replacements(FileOps& ops, const CommitWork& work,
                                            std::vector<const JournalOutput*>* waiting) {
  for (const JournalOutput& output : work.outputs) {
    if (output.kind != OutputKind::replace) continue;
    FileInfo info;
    const int error = ops.stat_path(output.temporary(), &info, /*follow_links=*/false);
    if (names_nothing(error)) continue;
    if (error != 0) {
      return Failure{"Unable to put " + output.target + " in place", error, output.target};
    }
    if (!info.is_regular || !output.new_file || !output.new_file->is(info)) {
      return Failure{output.temporary() + " is not the file the run wrote; it was left as it is", 0,
                     output.temporary()};
    }
    waiting->push_back(&output);
  }
  return std::nullopt;
}

std::optional<Failure> replace_outputs(FileOps& ops, const CommitWork& work) {
  std::vector<const JournalOutput*> waiting;
  if (auto failure = waiting_replacements(ops, work, &waiting)) return failure;
  std::set<std::string> directories;
  for (const JournalOutput* output : waiting) {
    if (auto failure = keep_old_file(ops, *output)) return failure;
    directories.insert(directory_of(output->target));
  }
  if (auto failure = sync_directories(ops, directories)) return failure;
  for (const JournalOutput* output : waiting) {
    if (const int error = ops.rename(output->temporary(), output->target)) {
      return Failure{"Unable to put " + output->target + " in place", error, output->target};
    }
  }
  return std::nullopt;
}

// Names a target that is no longer the file the undone run put there.
void leave_target(const CommitWork& work, const JournalOutput& output, TargetStanding standing,
                  CommitReport* report) {
  report->outputs_left.push_back(output.target);
  warn(work, left_target_text(output, standing));
}

// An undo's outputs: each kept file back in its target's place, each target the run created
// removed, as long as the target is still the run's file. One already dealt with, by an earlier
// attempt, is gone. The users file is never removed or replaced, whatever a damaged journal
// might say, as a discarded run's files never include it.
std::optional<Failure> restore_outputs(FileOps& ops, const CommitWork& work, CommitReport* report) {
  FileInfo users;
  int users_error = 0;
  if (!ops.stat(work.users, &users, &users_error)) {
    return Failure{"Unable to examine the users file", users_error};
  }
  for (const JournalOutput& output : work.outputs) {
    const auto failed = [&](int error) {
      return Failure{"Unable to restore " + output.target, error, output.target};
    };
    FileInfo target;
    const int target_error = ops.stat_path(output.target, &target, /*follow_links=*/false);
    if (target_error != 0 && !names_nothing(target_error)) return failed(target_error);
    if (target_error == 0 && target.is_same_file(users)) {
      report->outputs_left.push_back(output.target);
      warn(work, output.target + " is the users file, which an undo never removes or replaces; " +
                     "it was left as it is");
      continue;
    }
    if (output.kind == OutputKind::restore) {
      FileInfo kept;
      const int kept_error = ops.stat_path(output.kept_old(), &kept, /*follow_links=*/false);
      if (names_nothing(kept_error)) continue;
      if (kept_error != 0) return failed(kept_error);
      if (!is_kept_old_file(output, kept, ops.effective_user())) {
        report->outputs_left.push_back(output.target);
        warn(work, output.target + " cannot be put back: " + output.kept_old() +
                       " is not the file the run replaced; it was left as it is");
        continue;
      }
    } else if (output.kind != OutputKind::remove || target_error != 0) {
      continue;
    }
    // Read only now: a target that an earlier attempt dealt with already is not.
    TargetStanding standing = TargetStanding::runs_file;
    if (target_error == 0) {
      if (auto failure = check_target(ops, output, target, &standing)) return failure;
    }
    if (standing != TargetStanding::runs_file) {
      leave_target(work, output, standing, report);
      continue;
    }
    const int error = output.kind == OutputKind::restore
                          ? ops.rename(output.kept_old(), output.target)
                          : ops.remove(output.target);
    if (error != 0) return failed(error);
  }
  return std::nullopt;
}

std::optional<Failure> put_outputs_in_place(FileOps& ops, const CommitWork& work,
                                            CommitReport* report) {
  std::set<std::string> directories;
  for (const JournalOutput& output : work.outputs)
    directories.insert(directory_of(output.target));
  auto failure = work.kind == JournalKind::run ? replace_outputs(ops, work)
                                               : restore_outputs(ops, work, report);
  if (failure) return failure;
  return sync_directories(ops, directories);
}

// The journal stays as the record of the last run or undo, in place of the one before: for a
// run, the record an undo takes it back by; for an undo, the record of what it took back, which
// --last shows and no undo takes back. One rename, so the record is the one before or this one,
// whole; a crash that loses it brings the committed journal back, which is carried out again.
std::optional<Failure> end_journal(FileOps& ops, CommitReport* report) {
  if (const int error = ops.rename(kJournalFileName, kLastRunFileName)) {
    return Failure{"Unable to keep QUORVINT.JNL as QUORVINT.LST", error, kJournalFileName};
  }
  report->journal_gone = true;
  if (const int error = ops.sync_directory(".")) {
    return Failure{"Unable to sync the directory .", error, "."};
  }
  return std::nullopt;
}

Failure refused_name(std::string what, std::string found, const std::string& path) {
  Failure failure{std::move(what), 0, path};
  failure.detail = std::move(found);
  return failure;
}

// A run's new file still waiting must be the one it wrote, and <target>.qvold free for the old.
std::optional<Failure> check_replacement_names(FileOps& ops, const JournalOutput& output) {
  const std::string put = "Unable to put " + output.target + " in place";
  const std::string temporary = output.temporary();
  FileInfo info;
  const int error = ops.stat_path(temporary, &info, /*follow_links=*/false);
  if (names_nothing(error)) return std::nullopt;
  if (error != 0) return Failure{put, error, temporary};
  if (!info.is_regular || !output.new_file || !output.new_file->is(info)) {
    return refused_name(put, temporary + " is not the file the run wrote: move it out of the way",
                        temporary);
  }
  if (auto found = check_kept_old_free(ops, output.target)) {
    return refused_name("Unable to keep " + output.target + " as " + output.kept_old(),
                        found->text(), output.kept_old());
  }
  return std::nullopt;
}

// An undo's kept file still waiting must be the one the run replaced.
std::optional<Failure> check_restore_names(FileOps& ops, const JournalOutput& output) {
  const std::string restore = "Unable to restore " + output.target;
  const std::string kept_old = output.kept_old();
  FileInfo kept;
  const int error = ops.stat_path(kept_old, &kept, /*follow_links=*/false);
  if (names_nothing(error)) return std::nullopt;
  if (error != 0) return Failure{restore, error, kept_old};
  if (!is_kept_old_file(output, kept, ops.effective_user())) {
    return refused_name(
        restore, kept_old + " is not the file the run replaced: move it out of the way", kept_old);
  }
  return std::nullopt;
}

}  // namespace

bool is_kept_old_file(const JournalOutput& output, const FileInfo& kept, std::uint32_t user) {
  if (!output.old_file || !kept.is_regular || kept.is_link) return false;
  if (output.old_file->is(kept)) return true;
  return kept.owner == user && kept.size == output.old_file->size;
}

std::optional<Failure> check_names_to_act_on(FileOps& ops, JournalKind kind,
                                             std::span<const JournalOutput> outputs) {
  for (const JournalOutput& output : outputs) {
    const std::string what =
        (kind == JournalKind::run ? "Unable to put " + output.target + " in place"
                                  : "Unable to restore " + output.target);
    if (auto refused = check_links_on_path(ops, output.target)) {
      Failure failure = refused_name(what, output.target + ": " + refused->text(), output.target);
      failure.error = refused->error;
      return failure;
    }
    std::optional<Failure> failure;
    if (kind == JournalKind::run && output.kind == OutputKind::replace) {
      failure = check_replacement_names(ops, output);
    } else if (kind == JournalKind::undo && output.kind == OutputKind::restore) {
      failure = check_restore_names(ops, output);
    }
    if (failure) return failure;
  }
  return std::nullopt;
}

std::optional<Failure> check_target(FileOps& ops, const JournalOutput& output,
                                    const FileInfo& target, TargetStanding* standing) {
  *standing = TargetStanding::replaced;
  if (!output.new_file || !output.new_file->is(target)) return std::nullopt;
  *standing = TargetStanding::runs_file;
  if (!output.new_checksum) return std::nullopt;
  std::uint32_t checksum = 0;
  if (const int error = checksum_of_file(ops, output.target, &checksum)) {
    return Failure{"Unable to read " + output.target, error, output.target};
  }
  if (checksum != *output.new_checksum) *standing = TargetStanding::edited;
  return std::nullopt;
}

std::string left_target_text(const JournalOutput& output, TargetStanding standing) {
  return output.target +
         (standing == TargetStanding::edited
              ? " was edited since the run wrote it: it holds other bytes than the run wrote"
              : " was replaced since the run wrote it") +
         "; it was left as it is";
}

CommitWork commit_work_of(const CommittedJournal& journal, const CommitBoard& board) {
  const JournalHeader& header = *journal.journal.header;
  CommitWork work;
  work.kind = header.kind;
  work.journal = journal.file;
  work.users = board.users;
  work.users_path = header.users_path;
  work.change_count = journal.journal.change_count;
  work.state = board.state;
  work.state_change = journal.journal.state;
  work.outputs = journal.journal.outputs;
  work.diagnostics = board.diagnostics;
  return work;
}

std::optional<Failure> carry_out(FileOps& ops, const CommitWork& work, CommitReport* report) {
  *report = CommitReport{};
  if (auto failure = apply_changes(ops, work, report)) return failure;
  if (auto failure = save_state(work, report)) return failure;
  if (auto failure = put_outputs_in_place(ops, work, report)) return failure;
  return end_journal(ops, report);
}

}  // namespace qv
