#include "common/link_rule.h"

#include <cerrno>
#include <deque>
#include <vector>

namespace qv {
namespace {

// As the kernel's path resolution: more links than this on one path is a loop.
constexpr int kMaxLinks = 40;

bool is_sticky_and_world_writable(const FileInfo& directory) {
  return (directory.mode & 01000) != 0 && (directory.mode & 0002) != 0;
}

std::deque<std::string> names_of(const std::string& path) {
  std::deque<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

// The path reached so far: the directories passed, none of them a link.
class Resolved {
 public:
  explicit Resolved(bool absolute) : absolute_(absolute) {}

  std::string path() const { return joined(names_.size()); }
  std::string with(const std::string& name) const {
    return names_.empty() ? (absolute_ ? "/" : "") + name : path() + "/" + name;
  }
  void enter(const std::string& name) { names_.push_back(name); }
  void leave() {
    // Above the start of a relative path, ".." is a name like any other; above "/", nothing.
    if (!names_.empty() && names_.back() != "..") {
      names_.pop_back();
    } else if (!absolute_) {
      names_.push_back("..");
    }
  }
  void restart_at_root() {
    absolute_ = true;
    names_.clear();
  }

 private:
  std::string joined(std::size_t count) const {
    if (count == 0) return absolute_ ? "/" : ".";
    std::string path = absolute_ ? "/" : "";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) path += '/';
      path += names_[i];
    }
    return path;
  }

  bool absolute_;
  std::vector<std::string> names_;
};

std::optional<Failure> problem(int error, std::string text) {
  return Failure{std::move(text), error};
}

// The rule itself, for the link `link` in `directory`. The last name of the path is "it" to
// the caller's message (the bulletin, or a link that it leads to); any other is named.
std::optional<Failure> check_link(FileOps& ops, const std::string& link, const FileInfo& info,
                                  const std::string& directory, bool last_name) {
  FileInfo held_in;
  if (const int error = ops.stat_path(directory, &held_in, /*follow_links=*/true)) {
    return problem(error, "cannot examine the directory " + directory + " of the symbolic link");
  }
  if (!is_sticky_and_world_writable(held_in)) return std::nullopt;
  if (info.owner == ops.effective_user() || info.owner == held_in.owner) return std::nullopt;
  return problem(0, (last_name ? "it" : link + " on its path") + " is a symbolic link in " +
                        directory + ", a directory that others can write, and it belongs to user " +
                        std::to_string(info.owner) +
                        ", who is neither this run's user nor the directory's owner, so it is "
                        "not followed");
}

}  // namespace

std::optional<Failure> check_links_on_path(FileOps& ops, const std::string& path) {
  Resolved resolved(path.starts_with('/'));
  std::deque<std::string> ahead = names_of(path);
  for (int links = 0; !ahead.empty();) {
    const std::string name = ahead.front();
    ahead.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      resolved.leave();
      continue;
    }
    const std::string here = resolved.with(name);
    FileInfo info;
    const int error = ops.stat_path(here, &info, /*follow_links=*/false);
    if (names_nothing(error)) return std::nullopt;
    if (error != 0) return problem(error, "cannot examine " + here);
    if (!info.is_link) {
      resolved.enter(name);
      continue;
    }
    if (auto refused = check_link(ops, here, info, resolved.path(), ahead.empty())) {
      return refused;
    }
    std::string target;
    const int link_error = ++links > kMaxLinks ? ELOOP : ops.read_link(here, &target);
    if (link_error != 0) return problem(link_error, "cannot follow the symbolic link");
    if (target.starts_with('/')) resolved.restart_at_root();
    std::deque<std::string> leads_to = names_of(target);
    ahead.insert(ahead.begin(), leads_to.begin(), leads_to.end());
  }
  return std::nullopt;
}

}  // namespace qv
