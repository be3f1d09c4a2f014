#include "quorvint/journal_record.h"

#include <cerrno>
#include <set>
#include <string>

namespace qv {
namespace {

std::optional<Failure> journal_failure(int error) {
  if (error == 0) return std::nullopt;
  return Failure{"Unable to write QUORVINT.JNL", error, kJournalFileName};
}

}  // namespace

std::optional<Failure> JournalRecord::begin(const ConfigFiles& files, std::int64_t decided_at) {
  JournalHeader header;
  header.run_time = decided_at;
  header.users_path = files.users_file_path;
  header.users_device = files.users_identity.device;
  header.users_inode = files.users_identity.inode;
  header.users_length = files.users_identity.size;
  users_file_ = files.users_file.handle();
  const int error = journal_.create(header);
  created_ = journal_.handle() != kNoFile;
  return journal_failure(error);
}

std::optional<Failure> JournalRecord::name_output(const OutputTarget& target) {
  return journal_failure(journal_.add_output(target.temporary, target.target));
}

std::optional<Failure> JournalRecord::create_output(const OutputTarget& target, TextFile** text) {
  *text = nullptr;
  OutputFile& file = files_.at(files_used_++);
  if (auto failure = file.create(ops_, target)) return failure;
  *text = &file.text();
  return std::nullopt;
}

std::optional<Failure> JournalRecord::finish_output() {
  std::uint64_t size = 0;
  if (auto failure = files_.at(files_used_ - 1).finish(&size)) return failure;
  return journal_failure(journal_.finish_output(journal_.outputs().size() - 1, size));
}

std::optional<Failure> JournalRecord::add(const RecordChange& change, const RecordBefore&,
                                          const UserRecord&) {
  return journal_failure(journal_.add_change(change));
}

// The new files' names are durable only once their directories are, and the commit mark may
// only be written when everything it names is.
std::optional<Failure> JournalRecord::end(const std::optional<LotteryImage>& state_image) {
  state_image_ = state_image;
  if (state_image) {
    if (auto failure = journal_failure(journal_.add_state_image(*state_image))) return failure;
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
  if (auto failure = journal_failure(journal_.commit())) return failure;
  committed_ = true;
  for (OutputFile& file : files_)
    file.keep();
  return std::nullopt;
}

CommitWork JournalRecord::commit_work() const {
  CommitWork work;
  work.journal = journal_.handle();
  work.users = users_file_;
  work.change_count = journal_.change_count();
  work.state = &state_file_;
  work.state_image = state_image_;
  work.outputs = journal_.outputs();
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
