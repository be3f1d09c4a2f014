#include "quorvint/recovery.h"

#include <cerrno>
#include <ctime>
#include <set>
#include <string>

#include "common/users_file.h"
#include "quorvint/bulletins.h"
#include "quorvint/commit.h"
#include "quorvint/journal.h"

namespace qv {
namespace {

Recovery stopped(int status, Failure failure) {
  Recovery recovery;
  recovery.failure = std::move(failure);
  recovery.status = status;
  return recovery;
}

std::string run_date(std::int64_t run_time) {
  const auto seconds = static_cast<std::time_t>(run_time);
  std::tm local{};
  localtime_r(&seconds, &local);
  return bulletin_date_text(local);
}

std::string interrupted_run(const Journal& journal) {
  if (!journal.header) return "an interrupted run";
  return "the interrupted run of " + run_date(journal.header->run_time);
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

Recovery complete(FileOps& ops, const Journal& journal, FileHandle journal_file,
                  StateFile& state_file, const UsersFileLock& lock_users_file) {
  const JournalHeader& header = *journal.header;
  UsersFile users;
  int error = 0;
  if (!users.open(ops, header.users_path, /*writable=*/true, &error)) {
    return stopped(kExitUnfinished,
                   {"Unable to open " + header.users_path +
                        ", the users file of an interrupted run that must be finished",
                    error});
  }
  if (auto failure = lock_users_file(users, header.users_path)) {
    return stopped(kExitNothingChanged, *failure);
  }
  FileInfo now;
  if (const int stat_error = users.identify(&now)) {
    return stopped(kExitUnfinished, {"Unable to examine " + header.users_path, stat_error});
  }
  FileInfo journal_info;
  int journal_error = 0;
  const bool journal_is_users_file =
      ops.stat(journal_file, &journal_info, &journal_error) && journal_info.is_same_file(now);
  // Records are never moved: a file that grew by new users still takes the changes, but one
  // that was replaced, restored or shortened is not the file the interrupted run read.
  if (journal_is_users_file || now.device != header.users_device ||
      now.inode != header.users_inode || now.size < header.users_length) {
    return stopped(kExitNothingChanged,
                   {"QUORVINT.JNL holds the changes of an interrupted run to " + header.users_path +
                        ", but that is no longer the file the run read (it was replaced, "
                        "restored or shortened); put that file back, or move QUORVINT.JNL "
                        "away to give up the interrupted run",
                    0});
  }
  CommitWork work;
  work.journal = journal_file;
  work.users = users.handle();
  work.change_count = journal.change_count;
  work.state = &state_file;
  work.state_image = journal.state_image;
  work.outputs = journal.outputs;
  if (auto failure = carry_out(ops, work)) return stopped(kExitUnfinished, *failure);
  Recovery recovery;
  recovery.outcome = RecoveryOutcome::completed;
  return recovery;
}

}  // namespace

Recovery recover_interrupted_run(FileOps& ops, Screen& screen, StateFile& state_file,
                                 const UsersFileLock& lock_users_file) {
  FileInfo info;
  const int error = ops.stat_path(kJournalFileName, &info, /*follow_links=*/false);
  if (error == ENOENT) return {};
  if (error != 0) return stopped(kExitNothingChanged, {"Unable to examine QUORVINT.JNL", error});
  if (!info.is_regular) {
    return stopped(kExitNothingChanged,
                   {"QUORVINT.JNL is not a file quorvint wrote; move it out of the way", 0});
  }
  int open_error = 0;
  const FileHandle file = ops.open(kJournalFileName, OpenMode::read_only, &open_error);
  if (file == kNoFile)
    return stopped(kExitNothingChanged, {"Unable to open QUORVINT.JNL", open_error});
  Journal journal;
  const int read_error = read_journal(ops, file, &journal);
  Recovery recovery;
  if (read_error != 0) {
    recovery = stopped(kExitNothingChanged, {"Unable to read QUORVINT.JNL", read_error});
  } else if (!journal.committed) {
    if (auto failure = discard(ops, journal)) {
      recovery = stopped(kExitNothingChanged, *failure);
    } else {
      recovery.outcome = RecoveryOutcome::discarded;
      screen.put_line(" \xFE Discarded " + interrupted_run(journal) + ": it had changed nothing");
    }
  } else {
    recovery = complete(ops, journal, file, state_file, lock_users_file);
    if (!recovery.failure) {
      screen.put_line(" \xFE Finished " + interrupted_run(journal) +
                      ": its changes are now complete");
    }
  }
  ops.close(file);
  recovery.interrupted_run = interrupted_run(journal);
  return recovery;
}

std::optional<Failure> check_no_interrupted_run(FileOps& ops) {
  FileInfo info;
  const int error = ops.stat_path(kJournalFileName, &info, /*follow_links=*/false);
  if (error == ENOENT) return std::nullopt;
  if (error != 0) return Failure{"Unable to examine QUORVINT.JNL", error};
  return Failure{
      "QUORVINT.JNL holds an interrupted run; a run without --dry-run finishes or discards it "
      "first",
      0};
}

}  // namespace qv
