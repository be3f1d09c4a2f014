#pragma once

// The rule for the symbolic links on a path the run writes. In a directory that has its sticky
// bit set and that everyone may write (/tmp, a shared upload area) anyone can plant a link,
// though only a name's owner can remove it; so there, a link is followed only when it belongs
// to the run's own user or to the directory's owner. The kernel keeps the same rule when its
// protected_symlinks setting is on, but the run must not depend on that setting, and it follows
// the links of its targets' last names itself; so it checks every link on the whole path, each
// directory on the way included, before the path is used.

#include <optional>
#include <string>

#include "common/failure.h"
#include "common/file_ops.h"

namespace qv {

// Looks at `path` one name at a time from its start ("/" or the current directory), as the
// kernel resolves it, and applies the rule to every symbolic link met on the way: a directory
// on the path, the last name, and every name of where each link leads. It stops, content, at
// the first name that is not there: what is missing is the caller's to report. A failure says,
// for standard error, which link is refused, or what could not be examined.
std::optional<Failure> check_links_on_path(FileOps& ops, const std::string& path);

}  // namespace qv
