#pragma once

// The log and the bulletins as a run replaces them: each is written in full under a temporary
// name beside the file it replaces, synced, and renamed over it only when the run commits, so
// the board's callers see the old bulletin or the new one, never part of either. A target that
// is a symbolic link is followed, so the sysop's link stays and the file it points to is
// replaced; the new file keeps the permission bits and, where the run may set it, the owner of
// the old one.

#include <cstdint>
#include <optional>
#include <span>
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

// Whether the file an output replaces is kept as <target>.qvold: the log's and the bulletins'
// are, for an undo; a report's is not.
enum class KeptOld { kept, not_kept };

// Checks, without creating or changing anything, that this run could replace `path`: it is a
// regular file this process may write, or a name not taken in a directory it may write, and no
// protected file; every symbolic link on the way may be followed (common/link_rule.h); and the
// names the run takes beside it, <target>.qvtmp and (when kept) <target>.qvold, hold nothing
// that the run could not replace: nothing at all, or a regular file that this user may remove
// there. Any check that cannot be made counts against the target. A failure says what is wrong
// with it, for standard error: "it is the users file".
std::optional<Failure> check_output_target(FileOps& ops, const std::string& path,
                                           const ProtectedFiles& protected_files,
                                           OutputTarget* target, KeptOld kept_old = KeptOld::kept);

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
  // first write that failed. *written is the file as it is now, and written() says it after.
  std::optional<Failure> finish(FileIdentity* written);
  const std::optional<FileIdentity>& written() const { return written_; }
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
  std::optional<FileIdentity> written_;
  bool created_ = false;
  bool kept_ = false;
};

// Whether <target>.qvold holds nothing that the commit could not replace there: nothing at all,
// or a regular file that this user may remove. The failure says what is in the way, for
// standard error.
std::optional<Failure> check_kept_old_free(FileOps& ops, const std::string& target);

// The last look before a run's commit mark at every name the commit will take, since anything
// that came in the way since the outputs were checked would leave the commit half done: each
// finished output's <target>.qvtmp must still be the file it wrote, and each <target>.qvold and
// QUORVINT.LST must hold nothing the commit could not replace. A failure is the commit's own
// ("Unable to keep TOP.BBS as TOP.BBS.qvold"), with what is in the way as its detail, and names
// the path.
std::optional<Failure> check_commit_names(FileOps& ops, std::span<const OutputFile> outputs);

}  // namespace qv
