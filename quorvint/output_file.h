#pragma once

// The log and the bulletins as a run replaces them: each is written in full under a temporary
// name beside the file it replaces, synced, and renamed over it only when the run commits, so
// the board's callers see the old bulletin or the new one, never part of either. A target that
// is a symbolic link is followed, so the sysop's link stays and the file it points to is
// replaced; the new file keeps the permission bits and, where the run may set it, the owner of
// the old one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file_ops.h"
#include "quorvint/text_file.h"

namespace qv {

struct OutputTarget {
  std::string written;               // the path as the configuration names it
  std::string target;                // after symbolic links: the file that is replaced
  std::string temporary;             // where the new file is written first
  std::optional<FileInfo> existing;  // the file replaced, when there is one
};

// Files that no output may replace: the users file and the run's own files.
struct ProtectedFile {
  FileInfo info;
  std::string description;  // "the users file"
};
using ProtectedFiles = std::vector<ProtectedFile>;

// Checks, without creating or changing anything, that this run could replace `path`: it is a
// regular file this process may write, or a name not taken in a directory it may write, and no
// protected file. Any check that cannot be made counts against the target. A failure says
// what is wrong with it, for standard error: "it is the users file".
std::optional<Failure> check_output_target(FileOps& ops, const std::string& path,
                                           const ProtectedFiles& protected_files,
                                           OutputTarget* target);

// One output while the run writes it.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { abandon(); }

  // Creates the temporary file (a stale one that a broken-off run left is removed first) with
  // the replaced file's permission bits and owner.
  std::optional<Failure> create(FileOps& ops, const OutputTarget& target);
  TextFile& text() { return text_; }
  // Writes out and syncs the temporary file and closes it; a failure carries the reason of the
  // first write that failed. *written is the file as it is now.
  std::optional<Failure> finish(FileIdentity* written);
  // Once finished: the CRC-32 of the bytes the run wrote, taken as they were written.
  std::uint32_t checksum() const { return text_.checksum(); }
  // Removes the temporary file unless it has been finished and kept.
  void abandon();
  // After a commit, the temporary file is no longer this run's to remove.
  void keep() { kept_ = true; }

  const OutputTarget& target() const { return target_; }

 private:
  FileOps* ops_ = nullptr;
  OutputTarget target_;
  TextFile text_;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace qv
