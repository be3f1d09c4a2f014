#include "quorvint/recovery.h"

#include <cerrno>
#include <set>
#include <string>

#include "common/link_rule.h"
#include "quorvint/run_date.h"

namespace qv {
namespace {

std::optional<InterruptedJournal> interrupted_journal(const Journal& journal) {
  if (!journal.header) return std::nullopt;
  const JournalHeader& header = *journal.header;
  return InterruptedJournal{header.kind, header.run_time, header.undone_time};
}

// Why the temporary file of `output`, which `info` describes (a stat of it without following
// links), is not one that the interrupted run wrote, or nothing when it is: the very file the
// journal recorded, or, for one begun and not yet recorded, a regular file of this run's user.
// Never the users file, whatever a damaged journal might say.
std::optional<std::string> not_the_runs_temporary(FileOps& ops, const Journal& journal,
                                                  const JournalOutput& output,
                                                  const FileInfo& info) {
  if (journal.header && info.device == journal.header->users_device &&
      info.inode == journal.header->users_inode) {
    return std::string("it is the users file");
  }
  if (!info.is_regular) return std::string("it is not a regular file");
  if (output.new_file) {
    if (output.new_file->is(info)) return std::nullopt;
    return std::string("it is not the file the interrupted run wrote");
  }
  const std::uint32_t user = ops.effective_user();
  if (info.owner == user) return std::nullopt;
  return "it belongs to uid " + std::to_string(info.owner) + ", not to this run's user (uid " +
         std::to_string(user) + "), so the interrupted run did not write it";
}

// Removes what a run that never committed had written; the board's own files were never
// touched. Only the temporary files that the journal's own targets imply are removed, and of
// those only the run's own; any other is left as it is and named.
std::optional<Failure> discard(const HeldBoard& board, const Journal& journal) {
  FileOps& ops = board.files;
  std::set<std::string> directories = {"."};
  for (const JournalOutput& output : journal.outputs) {
    if (output.kind != OutputKind::replace) continue;
    const std::string temporary = output.temporary();
    FileInfo info;
    if (ops.stat_path(temporary, &info, /*follow_links=*/false) != 0) continue;
    std::optional<std::string> why;
    if (auto refused = check_links_on_path(ops, output.target)) {
      if (refused->error != 0) {
        return Failure{"Unable to remove " + temporary, refused->error, temporary};
      }
      why = output.target + ": " + refused->text();
    } else {
      why = not_the_runs_temporary(ops, journal, output, info);
    }
    if (why) {
      board.diagnostics.warning(temporary + " was left as it is: " + *why,
                                WarningKind::about_the_data);
      continue;
    }
    if (const int error = ops.remove(temporary); error != 0 && error != ENOENT) {
      return Failure{"Unable to remove " + temporary, error, temporary};
    }
    directories.insert(directory_of(temporary));
  }
  if (const int error = ops.remove(kJournalFileName); error != 0 && error != ENOENT) {
    return Failure{"Unable to remove QUORVINT.JNL", error, kJournalFileName};
  }
  for (const std::string& directory : directories) {
    if (const int error = ops.sync_directory(directory)) {
      return Failure{"Unable to sync the directory " + directory, error, directory};
    }
  }
  return std::nullopt;
}

// Carries out the committed journal once the users file it names is open, locked and still
// the file the interrupted run read.
std::optional<Failure> complete(const HeldBoard& board, const CommittedJournal& journal,
                                Recovery* recovery) {
  UsersFile users;
  if (auto failure = open_journal_users_file(board, *journal.journal.header, kJournalFileName,
                                             OpenMode::read_write, &users)) {
    return failure;
  }
  const CommitWork work = commit_work_of(
      journal,
      {.users = users.handle(), .state = &board.state_file, .diagnostics = &board.diagnostics});
  if (auto refused = check_names_to_act_on(board.files, work.kind, work.outputs)) return refused;
  recovery->carrying_out = true;
  if (auto failure = carry_out(board.files, work, &recovery->report)) return failure;
  recovery->outcome = RecoveryOutcome::completed;
  return std::nullopt;
}

// Reads the journal open as `file` and finishes or discards the run it holds.
std::optional<Failure> settle(const HeldBoard& board, FileHandle file, Recovery* recovery) {
  FileOps& ops = board.files;
  Journal journal;
  auto failure = read_journal(ops, file, kJournalFileName, &journal);
  recovery->interrupted = interrupted_journal(journal);
  recovery->interrupted_run =
      recovery->interrupted ? interrupted_run_text(*recovery->interrupted) : "an interrupted run";
  recovery->undo = journal.header && journal.header->kind == JournalKind::undo;
  if (failure) return failure;
  if (journal.header) {
    if (auto elsewhere = check_journal_directory(ops, *journal.header, kJournalFileName)) {
      return elsewhere;
    }
  }
  if (!journal.committed) {
    // A page lost to a crash during the commit's own sync looks the same as damage after it;
    // the first is far the likelier, and then nothing was carried out. The sysop hears of it.
    if (journal.damaged) {
      board.diagnostics.warning(recovery->interrupted_run +
                                    " left a journal with a commit mark but a record before it "
                                    "that does not check out: most likely the machine went down "
                                    "while the commit was being written, and nothing had been "
                                    "changed; if the users file shows that run's changes in "
                                    "part, restore it from a copy",
                                WarningKind::about_the_data);
    }
    if (auto discard_failure = discard(board, journal)) return discard_failure;
    recovery->outcome = RecoveryOutcome::discarded;
    board.screen.put_line(" \xFE Discarded " + recovery->interrupted_run +
                          ": it had changed nothing");
    return std::nullopt;
  }
  recovery->committed_journal_kept = true;
  if (auto complete_failure = complete(board, {.file = file, .journal = journal}, recovery)) {
    // Only the sync of the journal's directory after its end may be missing.
    recovery->committed_journal_kept = !recovery->report.journal_gone;
    return complete_failure;
  }
  recovery->committed_journal_kept = false;
  board.screen.put_line(" \xFE Finished " + recovery->interrupted_run +
                        ": its changes are now complete");
  return std::nullopt;
}

}  // namespace

std::string interrupted_run_text(const InterruptedJournal& journal) {
  if (journal.kind == JournalKind::undo) {
    return "the interrupted undo of the run of " + run_date_text(journal.undone_time);
  }
  return "the interrupted run of " + run_date_text(journal.run_time);
}

// Compares device and inode rather than paths, so a board whose directory was renamed, or is
// reached by another path, still passes. The path in the header serves only the message.
std::optional<Failure> check_journal_directory(FileOps& ops, const JournalHeader& header,
                                               std::string_view journal_name) {
  FileInfo here;
  const int error = ops.stat_path(".", &here, /*follow_links=*/true);
  if (error != 0) return Failure{"Unable to examine the current directory", error, "."};
  if (here.device == header.directory_device && here.inode == header.directory_inode) {
    return std::nullopt;
  }
  std::string this_directory;
  // Wanted for the message alone, so failing to get it falls back to a general phrase instead of
  // hiding the real failure.
  if (ops.current_directory(&this_directory) != 0) this_directory = "the current directory";
  const std::string name(journal_name);
  return Failure{name + " was written in " + header.directory_path + ", not in " + this_directory +
                     ", where this run is; it belongs to that board: move it " +
                     "back there, or out of the way",
                 0, name};
}

std::optional<Failure> open_journal_users_file(const HeldBoard& board, const JournalHeader& header,
                                               std::string_view journal_name, OpenMode mode,
                                               UsersFile* users) {
  const std::string name(journal_name);
  // The journal's word alone never leads the changes elsewhere: a link that anyone could have
  // planted on the way would point them at another file.
  if (auto refused = check_links_on_path(board.files, header.users_path)) {
    Failure failure{"Unable to open " + header.users_path + ", the users file that " + name +
                        " holds changes to",
                    0, header.users_path};
    failure.detail = header.users_path + ": " + refused->text();
    return failure;
  }
  if (auto failure = users->open(board.files, header.users_path, mode)) {
    failure->what += ", the users file that " + name + " holds changes to";
    return failure;
  }
  if (auto failure = board.lock_users_file(*users, header.users_path)) return failure;
  FileInfo now;
  if (const int error = users->identify(&now)) {
    return Failure{"Unable to examine " + header.users_path, error, header.users_path};
  }
  // A pack that wrote a new file, or a copy put in place by a rename, moved every record.
  if (now.device != header.users_device || now.inode != header.users_inode) {
    return Failure{name + " holds changes to " + header.users_path +
                       ", but that is another file now (it was replaced, or a copy was put in "
                       "its place); put that file back, or move " +
                       name + " out of the way to give up what it holds",
                   0, header.users_path};
  }
  return std::nullopt;
}

std::optional<Failure> recover_interrupted_run(const HeldBoard& board, Recovery* recovery) {
  *recovery = Recovery{};
  FileOps& ops = board.files;
  FileInfo info;
  const int error = ops.stat_path(kJournalFileName, &info, /*follow_links=*/false);
  if (error == ENOENT) return std::nullopt;
  if (error != 0) return Failure{"Unable to examine QUORVINT.JNL", error, kJournalFileName};
  if (!info.is_regular) {
    return Failure{"QUORVINT.JNL is not a file quorvint wrote; move it out of the way", 0,
                   kJournalFileName};
  }
  int open_error = 0;
  const OpenFile file(ops, ops.open(kJournalFileName, OpenMode::read_only, &open_error));
  if (!file.is_open()) {
    return Failure{"Unable to open QUORVINT.JNL", open_error, kJournalFileName};
  }
  // Anyone else's journal, or one that others may have changed, is not the run's to act on,
  // not even to throw away.
  if (auto untrusted = check_trusted_file(ops, file.handle(), kJournalFileName, kJournalRole)) {
    return untrusted;
  }
  return settle(board, file.handle(), recovery);
}

// For a run that must change nothing, and so can neither finish nor discard. It does not open the
// journal: whatever stands under that name stops the run.
std::optional<Failure> check_no_interrupted_run(FileOps& ops) {
  FileInfo info;
  const int error = ops.stat_path(kJournalFileName, &info, /*follow_links=*/false);
  if (error == ENOENT) return std::nullopt;
  if (error != 0) return Failure{"Unable to examine QUORVINT.JNL", error, kJournalFileName};
  return Failure{
      "QUORVINT.JNL holds an interrupted run; a run without --dry-run finishes or discards it "
      "first",
      0, kJournalFileName};
}

}  // namespace qv
