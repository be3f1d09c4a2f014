#pragma once

// The board's own paths, as a board run under a DOS emulator writes them ("C:\RA\USERS.BBS"),
// found on Linux, where the emulator may have stored the files in either case. A path that
// exists as written is always used as written; otherwise a drive letter maps to the directory
// the emulator mounts as that drive, backslashes become separators, and each name that does not
// exist in its exact case takes the one name in its directory that differs only in the case of
// its ASCII letters. Two such names are an error, never a guess.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/file_ops.h"

namespace qv {

// What resolution asks of the file system, so tests can serve a tree from memory.
class NameLookup {
 public:
  virtual ~NameLookup() = default;
  // 0 when `path` exists (lstat: a symbolic link counts, dangling or not), or the errno value.
  virtual int probe(const std::string& path) = 0;
  // Fills `names` with the entries of directory `dir`, without "." and "..", in no particular
  // order; returns 0, or the errno value.
  virtual int list(const std::string& dir, std::vector<std::string>& names) = 0;
};

// The names that `ops` serves: the real file system's for a run, a test's in memory.
class FileOpsNames final : public NameLookup {
 public:
  explicit FileOpsNames(FileOps& ops) : ops_(ops) {}
  int probe(const std::string& path) override;
  int list(const std::string& dir, std::vector<std::string>& names) override;

 private:
  FileOps& ops_;
};

// Whether the last name of a path must already exist (the users file) or may be created by the
// caller (a bulletin). Every directory on the way must exist either way.
enum class PathUse { must_exist, may_create };

struct ResolvedPath {
  std::string path;      // the path to open
  bool changed = false;  // path differs from what was written
};

// The environment variable that names the directory mounted as drive `letter` ("C:" for 'c'
// or 'C'): QUORVINT_DRIVE_ followed by the letter in upper case.
std::string drive_variable_name(char letter);

// Resolves `written` as a line of the configuration names it. `environment(name)` gives the
// value of an environment variable or nullopt; resolution never reads the process's
// environment itself. The rules:
//  - a path that `names.probe` finds as written is returned unchanged;
//  - "X:" at the start (X a letter A-Z in either case) stands for the directory that
//    QUORVINT_DRIVE_X names (unset or empty: ENOENT, and `problem` says which variable to
//    set); what follows the colon is taken from that directory, with or without a separator;
//  - with a drive letter, or with backslashes and no forward slash, a backslash separates
//    names as a slash does; otherwise a backslash is part of a name;
//  - then, from the left, a name that does not exist in its exact case takes the one entry of
//    its directory equal to it with ASCII letters compared without case (other bytes exactly).
//    None: ENOENT, except that the last name is kept as written under PathUse::may_create.
//    Two or more: EEXIST, and `problem` names the first two in byte order;
//  - ".", ".." and empty names (doubled separators) are kept as they are, unmatched.
// A failure says for people what went wrong and where, as in "\"RA\" and \"ra\" both match
// \"Ra\" in /srv/dos/c" (the paths in it are bytes as they are, possibly not valid UTF-8), with
// the system's reason: ENOENT for a missing name or an unset drive, EEXIST for a name that two
// entries match, or what the system reported.
std::optional<Failure> resolve_board_path(
    NameLookup& names, std::string_view written, PathUse use,
    const std::function<std::optional<std::string>(std::string_view)>& environment,
    ResolvedPath* resolved);

}  // namespace qv
