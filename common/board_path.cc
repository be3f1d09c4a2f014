#include "common/board_path.h"

#include <algorithm>
#include <cerrno>

#include "common/ascii.h"
#include "common/diagnostics.h"

namespace qv {
namespace {

bool has_drive_letter(std::string_view path) {
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

bool is_kept_as_is(std::string_view name) {
  return name.empty() || name == "." || name == "..";
}

// How a directory is named in a message: without the separator that the walk keeps at its end.
std::string shown_directory(std::string_view dir) {
  if (dir.empty()) return "the current directory";
  while (dir.size() > 1 && dir.back() == '/')
    dir.remove_suffix(1);
  return std::string(dir);
}

Failure failure(int error, std::string problem) {
  return Failure{std::move(problem), error};
}

// A path split where the walk starts: `start` is taken as it is and ends in a separator (or is
// empty for the current directory); the names in `rest` are matched one by one.
struct WalkStart {
  std::string start;
  std::string rest;
  std::string drive_variable;  // set when `start` came from a drive letter
};

void replace_backslashes(std::string& path) {
  std::replace(path.begin(), path.end(), '\\', '/');
}

// Fills `walk` for a path that starts with a drive letter, or says why it cannot.
std::optional<Failure> split_drive_path(
    std::string_view written,
    const std::function<std::optional<std::string>(std::string_view)>& environment,
    WalkStart& walk) {
  walk.drive_variable = drive_variable_name(written[0]);
  const std::optional<std::string> root = environment(walk.drive_variable);
  if (!root || root->empty()) {
    return failure(ENOENT, "set " + walk.drive_variable +
                               " to the directory the emulator mounts as drive " +
                               ascii_upper(written[0]) + ":");
  }
  walk.start = *root;
  if (walk.start.back() != '/') walk.start += '/';
  walk.rest = written.substr(2);
  replace_backslashes(walk.rest);
  // "C:\RA" and "C:RA" both name RA in the drive's root.
  if (!walk.rest.empty() && walk.rest.front() == '/') walk.rest.erase(0, 1);
  return std::nullopt;
}

WalkStart split_linux_path(std::string_view written) {
  WalkStart walk;
  walk.rest = written;
  if (walk.rest.find('/') == std::string::npos) replace_backslashes(walk.rest);
  if (walk.rest.front() == '/') {
    walk.start.assign(1, '/');  // not = "/": a false -Wrestrict of g++ 12 at -O3
    walk.rest.erase(0, 1);
  }
  return walk;
}

std::vector<std::string_view> split_names(std::string_view rest) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    rest.remove_prefix(slash + 1);
  }
}

// The entries of `dir` that equal `name` without regard to ASCII case, in byte order.
int find_case_matches(NameLookup& names, const std::string& dir, std::string_view name,
                      std::vector<std::string>& matches) {
  std::vector<std::string> entries;
  const int error = names.list(dir.empty() ? "." : dir, entries);
  if (error != 0) return error;
  for (std::string& entry : entries) {
    if (equals_ignoring_ascii_case(entry, name)) matches.push_back(std::move(entry));
  }
  std::sort(matches.begin(), matches.end());
  return 0;
}

std::string unreadable_directory(const std::string& dir, const WalkStart& walk) {
  if (!walk.drive_variable.empty() && dir == walk.start) {
    return "cannot read " + shown_directory(dir) + ", the directory " + walk.drive_variable +
           " names";
  }
  return "cannot read the directory " + shown_directory(dir);
}

// Appends to `dir` (the path so far, ending in a separator or empty) the entry that `name`
// stands for, or reports why there is none.
std::optional<Failure> append_matching_name(NameLookup& names, std::string& dir,
                                            std::string_view name, bool may_be_new,
                                            const WalkStart& walk) {
  std::string exact = dir;
  exact.append(name);
  const int probed = names.probe(exact);
  if (probed == 0) {
    dir = std::move(exact);
    return std::nullopt;
  }
  // Any other failure (a file where a directory should be, no search permission) is not
  // about the case of the name, and another case would fail the same way.
  if (probed != ENOENT) {
    return failure(probed, "cannot look up " + quoted(name) + " in " + shown_directory(dir));
  }
  std::vector<std::string> matches;
  const int listed = find_case_matches(names, dir, name, matches);
  if (listed != 0) return failure(listed, unreadable_directory(dir, walk));
  if (matches.size() > 1) {
    return failure(EEXIST, quoted(matches[0]) + " and " + quoted(matches[1]) + " both match " +
                               quoted(name) + " in " + shown_directory(dir));
  }
  if (matches.empty() && !may_be_new) {
    return failure(ENOENT,
                   "no " + quoted(name) + " in " + shown_directory(dir) + " (case ignored)");
  }
  if (matches.empty()) {
    dir = std::move(exact);
  } else {
    dir.append(matches[0]);
  }
  return std::nullopt;
}

}  // namespace

int FileOpsNames::probe(const std::string& path) {
  FileInfo info;
  return ops_.stat_path(path, &info, /*follow_links=*/false);
}

int FileOpsNames::list(const std::string& dir, std::vector<std::string>& names) {
  return ops_.list_directory(dir, &names);
}

std::string drive_variable_name(char letter) {
  std::string name = "QUORVINT_DRIVE_";
  name += ascii_upper(letter);
  return name;
}

std::optional<Failure> resolve_board_path(
    NameLookup& names, std::string_view written, PathUse use,
    const std::function<std::optional<std::string>(std::string_view)>& environment,
    ResolvedPath* resolved) {
  *resolved = ResolvedPath{};
  if (written.empty()) return failure(ENOENT, "the path is empty");
  if (names.probe(std::string(written)) == 0) {
    resolved->path = written;
    return std::nullopt;
  }

  WalkStart walk;
  if (!has_drive_letter(written)) {
    walk = split_linux_path(written);
  } else if (auto fault = split_drive_path(written, environment, walk)) {
    return fault;
  }

  const std::vector<std::string_view> parts = split_names(walk.rest);
  std::string path = walk.start;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) path += '/';
    if (is_kept_as_is(parts[i])) {
      path.append(parts[i]);
      continue;
    }
    const bool may_be_new = use == PathUse::may_create && i + 1 == parts.size();
    if (auto fault = append_matching_name(names, path, parts[i], may_be_new, walk)) return fault;
  }
  resolved->changed = path != written;
  resolved->path = std::move(path);
  return std::nullopt;
}

}  // namespace qv
