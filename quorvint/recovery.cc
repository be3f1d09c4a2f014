#include "quorvint/recovery.h"

#include <cerrno>
#include <set>
#include <string>

#include "common/users_file.h"
#include "quorvint/commit.h"
#include "quorvint/journal.h"
#include "quorvint/run_date.h"

namespace qv {
namespace {

std::string interrupted_run(const Journal& journal) {
  if (!journal.header) return "an interrupted run";
  return "the interrupted run of " + run_date_text(journal.header->run_time);
}

bool is_temporary_name(const std::string& path) {
  return path.size() > kTemporarySuffix.size() && path.ends_with(kTemporarySuffix);
}

// Removes what a run that never committed had written; the board's own files were never
// touched. Only files named as the run names its temporary files are removed, and never the
// users file, whatever a damaged journal might say.
std::optional<Failure> discard(FileOps& ops, const Journal& journal) {
  std::set<std::string> directories = {"."};
  for (const JournalOutput& output : journal.outputs) {
    if (!is_temporary_name(output.temporary)) continue;
    FileInfo info;
    if (ops.stat_path(output.temporary, &info, /*follow_links=*/false) != 0) continue;
    const bool is_users_file = journal.header && info.device == journal.header->users_device &&
                               info.inode == journal.header->users_inode;
    if (!info.is_regular || is_users_file) continue;
    if (const int error = ops.remove(output.temporary); error != 0 && error != ENOENT) {
      return Failure{"Unable to remove " + output.temporary, error};
    }
    directories.insert(directory_of(output.temporary));
  }
  if (const int error = ops.remove(kJournalFileName); error != 0 && error != ENOENT) {
    return Failure{"Unable to remove QUORVINT.JNL", error};
  }
  for (const std::string& directory : directories) {
    if (const int error = ops.sync_directory(directory)) {
      return Failure{"Unable to sync the directory " + directory, error};
    }
  }
  return std::nullopt;
}

// Carries out the committed journal once the users file it names is open, locked and still
// the file the interrupted run read.
std::optional<Failure> complete(FileOps& ops, const Journal& journal, FileHandle journal_file,
                                StateFile& state_file, const UsersFileLock& lock_users_file,
                                Recovery* recovery) {
  const JournalHeader& header = *journal.header;
  UsersFile users;
  if (auto failure = users.open(ops, header.users_path, OpenMode::read_write)) {
    failure->what += ", the users file of an interrupted run that must be finished";
    return failure;
  }
  if (auto failure = lock_users_file(users, header.users_path)) return failure;
  FileInfo now;
  if (const int stat_error = users.identify(&now)) {
    return Failure{"Unable to examine " + header.users_path, stat_error, header.users_path};
  }
  FileInfo journal_info;
  int journal_error = 0;
  const bool journal_is_users_file =
      ops.stat(journal_file, &journal_info, &journal_error) && journal_info.is_same_file(now);
  // Records are never moved: a file that grew by new users still takes the changes, but one
  // that was replaced, restored or shortened is not the file the interrupted run read.
  if (journal_is_users_file || now.device != header.users_device ||
      now.inode != header.users_inode || now.size < header.users_length) {
    return Failure{"QUORVINT.JNL holds the changes of an interrupted run to " + header.users_path +
                       ", but that is no longer the file the run read (it was replaced, "
                       "restored or shortened); put that file back, or move QUORVINT.JNL "
                       "away to give up the interrupted run",
                   0, header.users_path};
  }
  CommitWork work;
  work.journal = journal_file;
  work.users = users.handle();
  work.change_count = journal.change_count;
  work.state = &state_file;
  work.state_image = journal.state_image;
  work.outputs = journal.outputs;
  recovery->carrying_out = true;
  if (auto failure = carry_out(ops, work)) return failure;
  recovery->outcome = RecoveryOutcome::completed;
  return std::nullopt;
}

// Reads the journal open as `file` and finishes or discards the run it holds.
std::optional<Failure> settle(FileOps& ops, FileHandle file, Screen& screen, StateFile& state_file,
                              const UsersFileLock& lock_users_file, Recovery* recovery) {
  Journal journal;
  const int read_error = read_journal(ops, file, &journal);
  recovery->interrupted_run = interrupted_run(journal);
  if (read_error != 0) return Failure{"Unable to read QUORVINT.JNL", read_error, kJournalFileName};
  if (!journal.committed) {
    if (auto failure = discard(ops, journal)) return failure;
    recovery->outcome = RecoveryOutcome::discarded;
    screen.put_line(" \xFE Discarded " + recovery->interrupted_run + ": it had changed nothing");
    return std::nullopt;
  }
  recovery->committed_journal_kept = true;
  if (auto failure = complete(ops, journal, file, state_file, lock_users_file, recovery)) {
    return failure;
  }
  recovery->committed_journal_kept = false;
  screen.put_line(" \xFE Finished " + recovery->interrupted_run + ": its changes are now complete");
  return std::nullopt;
}

}  // namespace

std::optional<Failure> recover_interrupted_run(FileOps& ops, Screen& screen, StateFile& state_file,
                                               const UsersFileLock& lock_users_file,
                                               Recovery* recovery) {
  *recovery = Recovery{};
  FileInfo info;
  const int error = ops.stat_path(kJournalFileName, &info, /*follow_links=*/false);
  if (error == ENOENT) return std::nullopt;
  if (error != 0) return Failure{"Unable to examine QUORVINT.JNL", error, kJournalFileName};
  if (!info.is_regular) {
    return Failure{"QUORVINT.JNL is not a file quorvint wrote; move it out of the way", 0,
                   kJournalFileName};
  }
  int open_error = 0;
  const FileHandle file = ops.open(kJournalFileName, OpenMode::read_only, &open_error);
  if (file == kNoFile) return Failure{"Unable to open QUORVINT.JNL", open_error, kJournalFileName};
  auto failure = settle(ops, file, screen, state_file, lock_users_file, recovery);
  ops.close(file);
  return failure;
}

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
