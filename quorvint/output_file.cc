#include "quorvint/output_file.h"

#include <cerrno>

#include "quorvint/journal_names.h"

namespace qv {

namespace {

std::optional<Failure> problem(int error, std::string text) {
  return Failure{std::move(text), error};
}

// A directory where anyone may create names, and only a name's owner may remove it: /tmp, or
// a shared upload area.
bool is_sticky_and_world_writable(const FileInfo& directory) {
  return (directory.mode & 01000) != 0 && (directory.mode & 0002) != 0;
}

std::string user_text(std::uint32_t user) {
  return "user " + std::to_string(user);
}

// The kernel follows a symbolic link in a sticky directory that others can write only when the
// link belongs to the follower or to the directory's owner (its protected_symlinks rule); the
// run follows links itself, so it keeps the same rule, lest a link planted there point a
// bulletin at a file of the sysop's.
std::optional<Failure> check_link_may_be_followed(FileOps& ops, const std::string& link,
                                                  const FileInfo& info) {
  const std::string directory = directory_of(link);
  FileInfo held_in;
  if (const int error = ops.stat_path(directory, &held_in, /*follow_links=*/true)) {
    return problem(error, "cannot examine the directory " + directory + " of the symbolic link");
  }
  if (!is_sticky_and_world_writable(held_in)) return std::nullopt;
  if (info.owner == ops.effective_user() || info.owner == held_in.owner) return std::nullopt;
  return problem(0, "it is a symbolic link in " + directory +
                        ", a directory that others can write, and it belongs to " +
                        user_text(info.owner) +
                        ", who is neither this run's user nor the "
                        "directory's owner, so it is not followed");
}

// Follows `path` while it is a symbolic link, so that a file replaced by rename is the link's
// target and the link stays; sets *target to `path` itself when it is no link, or does not
// exist.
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
    if (auto refused = check_link_may_be_followed(ops, current, info)) return refused;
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

}  // namespace

std::optional<Failure> check_output_target(FileOps& ops, const std::string& path,
                                           const ProtectedFiles& protected_files,
                                           OutputTarget* target) {
  *target = OutputTarget{};
  target->written = path;
  if (path.empty()) return problem(ENOENT, "the path is empty");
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
  return std::nullopt;
}

std::optional<Failure> OutputFile::create(FileOps& ops, const OutputTarget& target) {
  abandon();
  ops_ = &ops;
  target_ = target;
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
  return std::nullopt;
}

void OutputFile::abandon() {
  text_.close();
  if (created_ && !kept_) ops_->remove(target_.temporary);
  created_ = false;
}

}  // namespace qv
