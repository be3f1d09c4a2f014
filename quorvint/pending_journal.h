#pragma once

// QUORVINT.JNL while a run or an undo writes it, before its commit mark. Until the mark is
// written the journal is taken back when it is dropped, however the run stops: removed, and
// its directory synced, so that no later run acts on it. Writing the mark, the commit point,
// hands the journal over to the commit, and from then on nothing removes it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file_ops.h"
#include "quorvint/journal.h"

namespace qv {

// A journal whose commit mark is durable, open for reading as `file`, and what it holds: what
// carrying it out needs, whether the run that wrote it hands it over or the next run reads it.
// `file` stays open for as long as whoever opened it holds it: the pending journal that handed
// it over, or the recovery.
struct CommittedJournal {
  FileHandle file = kNoFile;
  Journal journal;
};

class PendingJournal {
 public:
  explicit PendingJournal(FileOps& ops) : ops_(ops), writer_(ops) {}
  PendingJournal(const PendingJournal&) = delete;
  PendingJournal& operator=(const PendingJournal&) = delete;
  ~PendingJournal() { take_back(); }

  // Creates QUORVINT.JNL in the current directory with `header`.
  std::optional<Failure> create(const JournalHeader& header);
  std::optional<Failure> add_output(const JournalOutput& output) {
    return writer_.add_output(output);
  }
  std::optional<Failure> finish_output(std::optional<FileIdentity> new_file,
                                       std::optional<FileIdentity> old_file,
                                       std::optional<std::uint32_t> new_checksum) {
    return writer_.finish_output(new_file, old_file, new_checksum);
  }
  std::optional<Failure> add_change(const ChangeEntry& entry) { return writer_.add_change(entry); }
  std::optional<Failure> add_state_change(const StateChange& state);

  // Writes the commit mark, and `note` after it when there is one, and makes it durable: the
  // commit point. On success *committed holds the journal, which belongs to the commit now.
  std::optional<Failure> write_commit_mark(CommittedJournal* committed,
                                           const RunNote* note = nullptr);

  bool committed() const { return committed_; }
  std::uint64_t change_count() const { return writer_.change_count(); }
  const std::vector<JournalOutput>& outputs() const { return writer_.outputs(); }

  // Removes the journal unless its commit mark was written; true when no journal of this run is
  // left, so that the files it names may go too. A journal that cannot be removed stays, and
  // the next run discards it with its files.
  bool take_back();

 private:
  FileOps& ops_;
  JournalWriter writer_;
  std::optional<JournalHeader> header_;
  std::optional<StateChange> state_;
  bool created_ = false;
  bool committed_ = false;
};

// The header of a journal written now, in the current directory, for the users file at
// `users_path`; the failure says the directory could not be examined.
std::optional<Failure> journal_header_here(FileOps& ops, JournalKind kind,
                                           const std::string& users_path,
                                           const FileInfo& users_identity, JournalHeader* header);

}  // namespace qv
