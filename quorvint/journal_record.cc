#include "quorvint/journal_record.h"

#include <set>
#include <span>
#include <string>

namespace qv {

std::optional<Failure> JournalRecord::begin(const ConfigFiles& files, std::int64_t decided_at) {
  JournalHeader header;
  header.run_time = decided_at;
  if (auto failure = journal_header_here(ops_, JournalKind::run, files.users_file_path,
                                         files.users_identity, &header)) {
    return failure;
  }
  return journal_.create(header);
}

std::optional<Failure> JournalRecord::name_output(const OutputTarget& target) {
  return journal_.add_output(
      {OutputKind::replace, target.target, std::nullopt, std::nullopt, std::nullopt});
}

std::optional<Failure> JournalRecord::create_output(const OutputTarget& target, TextFile** text) {
  *text = nullptr;
  // The first call takes slot 0 and leaves files_used_ at 1, so finish_output finds the same file
  // at files_used_ - 1. A call beyond the array's size makes at() throw.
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
  return journal_.finish_output(written, replaced, file.checksum());
}

std::optional<Failure> JournalRecord::add(const ChangeEntry& entry, const UserRecord&) {
  return journal_.add_change(entry);
}

// The new files' names are durable only once their directories are, and the commit mark may
// only be written when everything it names is.
std::optional<Failure> JournalRecord::end(const std::optional<StateChange>& state_change) {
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

std::optional<Failure> JournalRecord::write_commit_mark(CommittedJournal* committed) {
  // A name the commit cannot take would stop it half done, on every run after; until the mark,
  // the run can still stop with nothing changed.
  if (auto failure = check_commit_names(ops_, std::span(files_).first(files_used_))) {
    return failure;
  }
  if (auto failure = journal_.write_commit_mark(committed, note_ ? &*note_ : nullptr)) {
    return failure;
  }
  for (OutputFile& file : files_)
    file.keep();
  return std::nullopt;
}

// The journal goes first: once it is gone no later run can act on the files it names.
JournalRecord::~JournalRecord() {
  if (!journal_.take_back()) return;
  for (OutputFile& file : files_)
    file.abandon();
}

}  // namespace qv
