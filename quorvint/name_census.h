#pragma once

// Which names a users file holds more than once. An undo can tell the user of a record by the
// name alone, since callers change the counts by design after a run; where two records carry one
// name field, a record that holds what the run left may be either user, and the undo cannot tell
// whose values from before it should get back.
//
// A board has few such names, but a million records have a million names, and an undo takes as
// little memory as a run. So the census finds the shared names exactly in memory that does not
// grow with the file: in two passes over the file, the first through a filter of bits that lets
// through every name it has seen before (and a few it has not), the second counting the names
// let through. A file of more than a million records is taken in shares of its names, two passes
// a share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/failure.h"
#include "common/file_ops.h"
#include "common/user_record.h"

namespace qv {

class NameCensus {
 public:
  // How the census divides its work, so that tests can reach with a few names what a file of
  // millions reaches.
  struct Limits {
    std::uint64_t names_per_share = std::uint64_t{1} << 20;  // the records of one share, at most
    std::size_t most_keys = std::size_t{1} << 17;  // names let through one share (1 MiB of keys)
    std::uint64_t most_shares = 64;
    // The filter's bits: 2^22 (512 KiB), two of them a name. A full share sets about a third
    // of them and lets about one new name in twenty through: some 50,000 keys (400 KiB) to
    // count. At most 24, so that the bits of the filter and of the share stay apart.
    unsigned filter_bits_log2 = 22;
  };

  NameCensus() = default;
  explicit NameCensus(const Limits& limits) : limits_(limits) {}

  // Reads the users file open as `users` whole; a read that fails is the failure. Blank names
  // (see has_blank_name) are not counted: nothing tells two such records apart anyway. A file
  // in which too many names are shared to count, even in the smallest shares, counts every
  // name as shared.
  std::optional<Failure> take(FileOps& ops, FileHandle users);

  // Whether another record of the file, as the census read it, holds the name field (the
  // length byte and the 35 bytes after it) that `record` holds.
  bool shared(const UserRecord& record) const;

  // The shares the census was taken in.
  std::uint64_t shares() const { return shares_; }

 private:
  std::optional<Failure> take_share(FileOps& ops, FileHandle users, std::uint64_t share,
                                    bool* too_many);

  Limits limits_;
  std::uint64_t shares_ = 1;
  // The keys of the shared names, in order; or, when the names the filter let through were too
  // many to count even in the smallest shares, every name counts as shared.
  std::vector<std::uint64_t> shared_keys_;
  bool every_name_shared_ = false;
};

}  // namespace qv
