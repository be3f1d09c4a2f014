#pragma once

// What a dry run shows after its usual screen: one line for each record the real run would
// change, with its number, name, and level and flags before and after, then a line saying that
// nothing was written. The list waits in a file without a name, so a board of any size costs
// no more memory.

#include <string>

#include "common/file_ops.h"
#include "common/screen.h"
#include "quorvint/change_sink.h"

namespace qv {

class DryRunList final : public ChangeSink {
 public:
  explicit DryRunList(FileOps& ops) : ops_(ops) {}
  DryRunList(const DryRunList&) = delete;
  DryRunList& operator=(const DryRunList&) = delete;
  ~DryRunList() override;

  // 0 or an errno value.
  int open();
  int add(const RecordChange& change, const RecordBefore& before, const UserRecord& after) override;
  // Prints the list and the closing line; 0, or the errno value of a read that failed.
  int print(Screen& screen);

 private:
  int flush();

  FileOps& ops_;
  FileHandle file_ = kNoFile;
  std::string buffer_;
  std::uint64_t stored_ = 0;
  int error_ = 0;
};

}  // namespace qv
