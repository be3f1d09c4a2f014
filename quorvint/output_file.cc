#include "quorvint/output_file.h"

#include <cerrno>

#include "common/link_rule.h"
#include "quorvint/journal_names.h"

namespace qv {

namespace {

std::optional<Failure> problem(int error, std::string text) {
  return Failure{std::move(text), error};
}

// Follows `path` while it is a symbolic link, so that a file replaced by rename is the link's
// target and the link stays; sets *target to `path` itself when it is no link, or does not
// exist. The directories on the way stay as they are written: the kernel follows their links,
// once check_links_on_path has let it.
std::optional<Failure> resolve_links(FileOps& ops, const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    FileInfo info;
    const int error = ops.stat_path(current, &info, /*follow_links=*/false);
    if (names_nothing(error)) break;
    if (error != 0 || (info.is_link && hops == 40)) {
      return problem(error != 0 ? error : ELOOP, "cannot follow the symbolic link");
    }
    if (!info.is_link) break;
    std::string link;
    if (const int link_error = ops.read_link(current, &link)) {
      return problem(link_error, "cannot follow the symbolic link");
    }
    current = link.starts_with('/') || current.find('/') == std::string::npos
                  ? link
                  : directory_of(current) + "/" + link;
  }
  *target = current;
  return std::nullopt;
}

constexpr std::string_view kTemporaryUse = "where the run writes the new file";
constexpr std::string_view kKeptOldUse = "where the run keeps the file it replaces";
constexpr std::string_view kLastRunUse = "where the run keeps its record for --undo";

// A name in a sticky directory can be removed or replaced only by its owner, the directory's
// owner, or root.
bool may_remove(FileOps& ops, const FileInfo& info, const FileInfo& held_in) {
  const std::uint32_t user = ops.effective_user();
  return (held_in.mode & 01000) == 0 || user == 0 || info.owner == user || held_in.owner == user;
}

// What `info` (a stat of `name` without following links) says is in the way of the commit's
// taking that name in the directory `held_in` describes, for `use`. A regular file that the
// run may remove is not: the commit replaces it.
std::optional<Failure> in_the_way(FileOps& ops, const std::string& name, const FileInfo& info,
                                  const FileInfo& held_in, std::string_view use) {
  const std::string where = name + ", " + std::string(use) + ", ";
  if (info.is_link) return problem(0, where + "is a symbolic link: move it out of the way");
  if (info.is_directory) return problem(0, where + "is a directory: move it out of the way");
  if (!info.is_regular) {
    return problem(0, where +
                          "is a special file (a FIFO, a socket or a device): move it out of "
                          "the way");
  }
  if (!may_remove(ops, info, held_in)) {
    return problem(0, where + "belongs to user " + std::to_string(info.owner) + " in " +
                          directory_of(name) +
                          ", a sticky directory, where this run's user may not replace it: "
                          "remove it as its owner or as root");
  }
  return std::nullopt;
}

std::optional<Failure> check_name_free(FileOps& ops, const std::string& name,
                                       const FileInfo& held_in, std::string_view use) {
  FileInfo info;
  const int error = ops.stat_path(name, &info, /*follow_links=*/false);
  if (names_nothing(error)) return std::nullopt;
  if (error != 0) return problem(error, "cannot examine " + name);
  return in_the_way(ops, name, info, held_in, use);
}

std::optional<Failure> check_directory_names_free(FileOps& ops, const std::string& directory,
                                                  const std::vector<std::string>& names,
                                                  std::string_view use) {
  FileInfo held_in;
  if (const int error = ops.stat_path(directory, &held_in, /*follow_links=*/true)) {
    return problem(error, "cannot examine the directory " + directory);
  }
  for (const std::string& name : names) {
    if (auto failure = check_name_free(ops, name, held_in, use)) return failure;
  }
  return std::nullopt;
}

// A failure before the commit mark in the commit's own words, with what was found.
Failure before_the_commit(std::string what, const Failure& found, const std::string& path) {
  Failure failure{std::move(what), 0, path};
  failure.detail = found.text();
  return failure;
}

}  // namespace

std::optional<Failure> check_output_target(FileOps& ops, const std::string& path,
                                           const ProtectedFiles& protected_files,
                                           OutputTarget* target, KeptOld kept_old) {
  *target = OutputTarget{};
  target->written = path;
  if (path.empty()) return problem(ENOENT, "the path is empty");
  if (auto refused = check_links_on_path(ops, path)) return refused;
  if (auto failure = resolve_links(ops, path, &target->target)) return failure;
  target->temporary = target->target + std::string(kTemporarySuffix);
  // Those names are the run's own: one output named like another's temporary file would be
  // renamed away, or removed as a stale temporary file.
  const std::string name = target->target.substr(target->target.find_last_of('/') + 1);
  if (name.ends_with(kTemporarySuffix) || name.ends_with(kKeptOldSuffix) ||
      name == kJournalFileName || name == kLastRunFileName) {
    return problem(0, "its name is one this program keeps for the files it writes itself");
  }

  // A temporary file that a broken-off run left is removed before the new one is made: that
  // name must not be one of the files the run keeps.
  FileInfo left;
  const int left_error = ops.stat_path(target->temporary, &left, /*follow_links=*/false);
  if (left_error == 0) {
    for (const ProtectedFile& file : protected_files) {
      if (left.is_same_file(file.info)) {
        return problem(0, "its temporary file " + target->temporary + " is " + file.description);
      }
    }
  } else if (!names_nothing(left_error)) {
    return problem(left_error, "cannot examine " + target->temporary);
  }

  FileInfo info;
  const int error = ops.stat_path(target->target, &info, /*follow_links=*/false);
  if (error == 0) {
    if (!info.is_regular) {
      return problem(info.is_directory ? EISDIR : 0, "it is not a regular file");
    }
    for (const ProtectedFile& file : protected_files) {
      // Replacing the users file with a bulletin would lose every user of the board.
      if (info.is_same_file(file.info)) return problem(0, "it is " + file.description);
    }
    if (const int write_error = ops.check_writable(target->target)) {
      return problem(write_error, "it cannot be written");
    }
    target->existing = info;
  } else if (!names_nothing(error)) {
    return problem(error, "cannot examine it");
  }

  const std::string directory = directory_of(target->target);
  FileInfo directory_info;
  if (const int dir_error = ops.stat_path(directory, &directory_info, /*follow_links=*/true)) {
    return problem(dir_error, "cannot examine its directory " + directory);
  }
  if (!directory_info.is_directory) return problem(ENOTDIR, directory + " is not a directory");
  if (const int dir_error = ops.check_writable(directory)) {
    return problem(dir_error, "cannot create files in its directory " + directory);
  }
  // The names the run takes beside the target: a directory or a file it cannot remove there
  // would stop the run, or its commit half done, on every night to come.
  if (left_error == 0) {
    if (auto failure = in_the_way(ops, target->temporary, left, directory_info, kTemporaryUse)) {
      return failure;
    }
  }
  if (kept_old == KeptOld::kept) {
    const std::string kept = target->target + std::string(kKeptOldSuffix);
    if (auto failure = check_name_free(ops, kept, directory_info, kKeptOldUse)) return failure;
  }
  return std::nullopt;
}

std::optional<Failure> check_kept_old_free(FileOps& ops, const std::string& target) {
  const std::string kept = target + std::string(kKeptOldSuffix);
  return check_directory_names_free(ops, directory_of(target), {kept}, kKeptOldUse);
}

std::optional<Failure> check_commit_names(FileOps& ops, std::span<const OutputFile> outputs) {
  for (const OutputFile& output : outputs) {
    if (!output.written()) continue;
    const OutputTarget& target = output.target();
    FileInfo info;
    const int error = ops.stat_path(target.temporary, &info, /*follow_links=*/false);
    if (error != 0 || !info.is_regular || !output.written()->is(info)) {
      const Failure found = error != 0
                                ? Failure{"cannot examine " + target.temporary, error}
                                : Failure{target.temporary + " is not the file the run wrote"};
      return before_the_commit("Unable to put " + target.target + " in place", found,
                               target.temporary);
    }
    if (auto found = check_kept_old_free(ops, target.target)) {
      const std::string kept = target.target + std::string(kKeptOldSuffix);
      return before_the_commit("Unable to keep " + target.target + " as " + kept, *found, kept);
    }
  }
  if (auto found = check_directory_names_free(ops, ".", {kLastRunFileName}, kLastRunUse)) {
    return before_the_commit("Unable to keep QUORVINT.JNL as QUORVINT.LST", *found,
                             kLastRunFileName);
  }
  return std::nullopt;
}

std::optional<Failure> OutputFile::create(FileOps& ops, const OutputTarget& target) {
  abandon();
  ops_ = &ops;
  target_ = target;
  written_.reset();
  kept_ = false;
  const auto cannot_create = [&](int error) {
    return Failure{"cannot create " + target.temporary, error, target.temporary};
  };
  // A temporary file left by a run that was broken off is this run's to replace; O_EXCL below
  // then makes sure that what is written is a new file, not one someone put there.
  if (const int error = ops.remove(target.temporary); error != 0 && error != ENOENT) {
    return cannot_create(error);
  }
  int error = 0;
  const FileHandle file = ops.open(target.temporary, OpenMode::create_new, &error);
  if (file == kNoFile) return cannot_create(error);
  created_ = true;
  text_.adopt(ops, file);
  if (target.existing) {
    if (const int mode_error = ops.set_mode(file, target.existing->mode)) {
      return cannot_create(mode_error);
    }
    // Only a privileged run may give a file away; otherwise the run's own user owns it.
    ops.set_owner(file, target.existing->owner, target.existing->group);
  }
  return std::nullopt;
}

std::optional<Failure> OutputFile::finish(FileIdentity* written) {
  int error = text_.finish();
  FileInfo info;
  if (error == 0) error = ops_->stat_path(target_.temporary, &info, /*follow_links=*/false);
  if (error != 0) return Failure{"cannot write " + target_.temporary, error, target_.temporary};
  *written = FileIdentity::of(info);
  written_ = *written;
  return std::nullopt;
}

void OutputFile::abandon() {
  text_.close();
  if (created_ && !kept_) {
    ops_->remove(target_.temporary);
    written_.reset();
  }
  created_ = false;
}

}  // namespace qv
