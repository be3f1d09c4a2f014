#include "quorvint/journal_record.h"

#include <cerrno>
#include <set>
#include <string>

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

std::optional<Failure> JournalRecord::begin(const ConfigFiles& files, std::int64_t decided_at) {
  JournalHeader header;
  header.run_time = decided_at;
  if (auto failure = journal_header_here(ops_, JournalKind::run, files.users_file_path,
                                         files.users_identity, &header)) {
    return failure;
  }
  users_file_ = files.users_file.handle();
  users_path_ = files.users_file_path;
  auto failure = journal_.create(header);
  created_ = journal_.handle() != kNoFile;
  return failure;
}

std::optional<Failure> JournalRecord::name_output(const OutputTarget& target) {
  return journal_.add_output({OutputKind::replace, target.target, std::nullopt, std::nullopt});
}

std::optional<Failure> JournalRecord::create_output(const OutputTarget& target, TextFile** text) {
  *text = nullptr;
  OutputFile& file = files_.at(files_used_++);
  if (auto failure = file.create(ops_, target)) return failure;
  *text = &file.text();
  return std::nullopt;
}

std::optional<Failure> JournalRecord::finish_output() {
  OutputFile& file = files_.at(files_used_ - 1);
  FileIdentity written;
  if (auto failure = file.finish(&written)) return failure;
  std::optional<FileIdentity> replaced;
  if (file.target().existing) replaced = FileIdentity::of(*file.target().existing);
  return journal_.finish_output(written, replaced);
}

std::optional<Failure> JournalRecord::add(const ChangeEntry& entry, const UserRecord&) {
  return journal_.add_change(entry);
}

// The new files' names are durable only once their directories are, and the commit mark may
// only be written when everything it names is.
std::optional<Failure> JournalRecord::end(const std::optional<StateChange>& state_change) {
  state_change_ = state_change;
  if (state_change) {
    if (auto failure = journal_.add_state_change(*state_change)) return failure;
  }
  std::set<std::string> directories;
  for (const JournalOutput& output : journal_.outputs())
    directories.insert(directory_of(output.target));
  for (const std::string& directory : directories) {
    if (const int error = ops_.sync_directory(directory)) {
      return Failure{"Unable to sync the directory " + directory, error, directory};
    }
  }
  return std::nullopt;
}

std::optional<Failure> JournalRecord::write_commit_mark() {
  if (auto failure = journal_.commit(note_ ? &*note_ : nullptr)) return failure;
  committed_ = true;
  for (OutputFile& file : files_)
    file.keep();
  return std::nullopt;
}

CommitWork JournalRecord::commit_work(Diagnostics* diagnostics) const {
  CommitWork work;
  work.kind = JournalKind::run;
  work.journal = journal_.handle();
  work.users = users_file_;
  work.users_path = users_path_;
  work.change_count = journal_.change_count();
  work.state = &state_file_;
  work.state_change = state_change_;
  work.outputs = journal_.outputs();
  work.diagnostics = diagnostics;
  return work;
}

// The journal goes first: once it is gone no later run can act on the files it names.
void JournalRecord::take_back() {
  if (committed_) return;
  if (created_) {
    journal_.close();
    const int error = ops_.remove(kJournalFileName);
    if (error != 0 && error != ENOENT) return;  // the next run discards it, and the files with it
    ops_.sync_directory(".");
  }
  for (OutputFile& file : files_)
    file.abandon();
}

}  // namespace qv
