/*
 * Writes the journal through a JournalWriter and keeps copies of the header and state change, so
 * that the commit gets the whole journal in memory without reading it back. Two flags decide what
 * becomes of the file: `created_` says there is one to remove, `committed_` that it may no longer
 * be removed.
 */
#include "quorvint/pending_journal.h"

#include <cerrno>

namespace qv {

std::optional<Failure> journal_header_here(FileOps& ops, JournalKind kind,
                                           const std::string& users_path,
                                           const FileInfo& users_identity, JournalHeader* header) {
  FileInfo here;
  int error = ops.stat_path(".", &here, /*follow_links=*/true);
  if (error == 0) error = ops.current_directory(&header->directory_path);
  if (error != 0) return Failure{"Unable to examine the current directory", error, "."};
  header->kind = kind;
  header->directory_device = here.device;
  header->directory_inode = here.inode;
  header->users_path = users_path;
  header->users_device = users_identity.device;
  header->users_inode = users_identity.inode;
  return std::nullopt;
}

std::optional<Failure> PendingJournal::create(const JournalHeader& header) {
  header_ = header;
  auto failure = writer_.create(header);
  // Goes by the open handle, not by `failure`: a create that fails after opening the file still
  // leaves one for take_back() to remove.
  created_ = writer_.handle() != kNoFile;
  return failure;
}

std::optional<Failure> PendingJournal::add_state_change(const StateChange& state) {
  state_ = state;
  return writer_.add_state_change(state);
}

std::optional<Failure> PendingJournal::write_commit_mark(CommittedJournal* committed,
                                                         const RunNote* note) {
  // On failure `committed_` stays false, so the destructor still takes the journal back.
  if (auto failure = writer_.commit(note)) return failure;
  committed_ = true;
  // The handle remains the writer's, so this object must outlive its use by the commit.
  committed->file = writer_.handle();
  committed->journal = Journal{.header = header_,
                               .outputs = writer_.outputs(),
                               .state = state_,
                               .change_count = writer_.change_count(),
                               .committed = true,
                               .damaged = false,
                               .note = note != nullptr ? std::optional(*note) : std::nullopt};
  return std::nullopt;
}

bool PendingJournal::take_back() {
  if (committed_) return false;
  if (!created_) return true;
  writer_.close();
  const int error = ops_.remove(kJournalFileName);
  // A journal that is already gone counts as removed.
  if (error != 0 && error != ENOENT) return false;
  // A second call, such as the destructor's, then returns true without removing anything under
  // that name.
  created_ = false;
  ops_.sync_directory(".");
  return true;
}

}  // namespace qv
