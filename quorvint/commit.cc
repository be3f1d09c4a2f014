#include "quorvint/commit.h"

#include "quorvint/journal_record.h"

#include <cerrno>
#include <set>
#include <string>

namespace qv {
namespace {

std::optional<Failure> apply_changes(FileOps& ops, const CommitWork& work) {
  if (work.change_count == 0) return std::nullopt;
  constexpr const char* kWriteFailure = "Unable to write the users file";
  FileInfo users;
  int error = 0;
  if (!ops.stat(work.users, &users, &error)) return Failure{kWriteFailure, error};
  std::unique_ptr<Patcher> patcher = ops.start_patching(work.users, users.size, &error);
  if (!patcher) return Failure{kWriteFailure, error};
  std::vector<BytePatch> patches;
  auto failure = for_each_change(
      ops, work.journal, [&](std::span<const RecordChange> batch) -> std::optional<Failure> {
        patches.clear();
        for (const RecordChange& change : batch)
          append_patches(change, patches);
        const int patch_error = patcher->patch(patches);
        if (patch_error == EINVAL) {
          return Failure{"The users file is shorter than when the run read it", 0};
        }
        if (patch_error != 0) return Failure{kWriteFailure, patch_error};
        return std::nullopt;
      });
  const int finish_error = patcher->finish();
  if (failure) return failure;
  error = finish_error;
  if (error == 0) error = ops.sync(work.users);
  if (error != 0) return Failure{kWriteFailure, error};
  return std::nullopt;
}

std::optional<Failure> save_state(const CommitWork& work) {
  if (!work.state_image) return std::nullopt;
  return work.state->save(*work.state_image);
}

// A temporary file that is gone was renamed before; its directory is synced all the same, in
// case that rename is all the earlier attempt managed.
std::optional<Failure> put_outputs_in_place(FileOps& ops, const CommitWork& work) {
  std::set<std::string> directories;
  for (const JournalOutput& output : work.outputs) {
    directories.insert(directory_of(output.target));
    FileInfo info;
    const int error = ops.stat_path(output.temporary, &info, /*follow_links=*/false);
    if (error == ENOENT) continue;
    const std::string what = "Unable to put " + output.target + " in place";
    if (error != 0) return Failure{what, error};
    if (!info.is_regular || !output.finished_size || info.size != *output.finished_size) {
      return Failure{output.temporary + " is not the file the run wrote; it was left as it is", 0};
    }
    if (const int rename_error = ops.rename(output.temporary, output.target)) {
      return Failure{what, rename_error};
    }
  }
  for (const std::string& directory : directories) {
    if (const int error = ops.sync_directory(directory)) {
      return Failure{"Unable to sync the directory " + directory, error};
    }
  }
  return std::nullopt;
}

std::optional<Failure> remove_journal(FileOps& ops) {
  if (const int error = ops.remove(kJournalFileName); error != 0 && error != ENOENT) {
    return Failure{"Unable to remove QUORVINT.JNL", error};
  }
  if (const int error = ops.sync_directory(".")) {
    return Failure{"Unable to remove QUORVINT.JNL", error};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Failure> carry_out(FileOps& ops, const CommitWork& work) {
  if (auto failure = apply_changes(ops, work)) return failure;
  if (auto failure = save_state(work)) return failure;
  if (auto failure = put_outputs_in_place(ops, work)) return failure;
  return remove_journal(ops);
}

std::optional<Failure> commit(FileOps& ops, JournalRecord& journal) {
  if (auto failure = journal.write_commit_mark()) return failure;
  return carry_out(ops, journal.commit_work());
}

}  // namespace qv
