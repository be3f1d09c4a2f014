#pragma once

// Which names a users file holds more than once. An undo can tell the user of a record by the
// name alone, since callers change the counts by design after a run; where two records carry one
// name, a record that holds what the run left may be either user, and the undo cannot tell whose
// values from before it should get back.
//
// A board has few such names, but a million records have a million names, and an undo takes as
// little memory as a run. So the census finds the shared names exactly in memory that does not
// grow with the file, and in one walk over the file besides the undo's own: the first walk
// passes every name through a filter of bits that lets through each name it has seen before
// (and a few it has not), and counts those it let through; the second walk, the undo's, passes
// the names through the same filter again, in the same order, and so knows of each name it
// reaches whether a record before it or one after it holds it too.
//
// A file of more than half a million records is counted in shares of its names, so that the
// memory stays within bounds: the first share so; the last in a pass of its own before the
// first walk, which counts the names that pass let through; any between in two passes each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
    std::uint64_t names_per_share = std::uint64_t{1} << 19;  // the records of one share, at most
    std::size_t most_keys = std::size_t{1} << 17;  // names let through one share (1 MiB of keys)
    std::uint64_t most_shares = 64;                // a power of 2, as every number of shares is
    // The filter's bits: 2^21 (256 KiB), three of them a name, in one 64-bit word. A full share
    // sets about half of them and lets about one name in twenty through: some 25,000 keys
    // (200 KiB) to count. With a million records, the census takes about 600 KiB at most.
    unsigned filter_bits_log2 = 21;
  };

  NameCensus() = default;
  explicit NameCensus(const Limits& limits) : limits_(limits) {}

  // The census of the users file open as `users`: its records are handed to look() in file
  // order, a block at a time, then after finish_first_walk() to look_again() in the same order,
  // each block followed by shared_at() for the records of it in question. begin() takes the
  // passes of the shares past the first (see above); a read that fails is the failure. Blank
  // names (see has_blank_name) are not counted: nothing tells two such
  // records apart anyway.
  std::optional<Failure> begin(FileOps& ops, FileHandle users);
  void look(std::span<const UserRecord> records);
  // A first share that let through more names than it can count (a file in which very many
  // names are shared) is counted again, in passes of its own in smaller shares; past the most
  // shares every name counts as shared.
  std::optional<Failure> finish_first_walk(FileOps& ops, FileHandle users);
  void look_again(std::span<const UserRecord> records);
  // For the record at `index` of the block given to look_again() last: whether another record
  // of the file holds the same name field (the length byte and the 35 bytes after it, the ones
  // past the name too, as the journal's fingerprint of a user takes them). A record past those
  // the first walk saw counts as shared.
  bool shared_at(std::size_t index) const;
  // The name key (name_key) of the record at `index` of the block given to look() or
  // look_again() last, which the census took anyway.
  std::uint64_t key_at(std::size_t index) const { return block_keys_[index]; }

  // The shares the census was taken in.
  std::uint64_t shares() const { return shares_; }

 private:
  // A filter of bits that every name passes through: three bits of one word a name, so that a
  // name costs one access to memory.
  class Filter {
   public:
    explicit Filter(unsigned bits_log2);
    // Whether the filter lets the name through (its three bits are set), then sets them.
    bool let_through(std::uint64_t key);
    bool has(std::uint64_t key) const;
    void prefetch(std::uint64_t key) const;
    void clear();

   private:
    std::uint64_t word_mask_;
    std::vector<std::uint64_t> words_;
  };

  // The keys of a block's names, with the filter's words for those of the first share asked
  // of memory ahead, so that the filter's misses of the cache overlap.
  void take_keys(std::span<const UserRecord> records);
  bool shared_again(std::size_t at);
  bool counted_exactly(std::uint64_t key) const;
  std::optional<Failure> count_shares_exactly(FileOps& ops, FileHandle users, bool with_first);
  std::optional<Failure> count_shares_before_the_walks(FileOps& ops, FileHandle users);
  std::optional<Failure> gather_share(FileOps& ops, FileHandle users, std::uint64_t share,
                                      std::vector<std::uint64_t>* keys, bool* too_many);
  void count_last_share(std::size_t records);
  std::optional<Failure> count_share(FileOps& ops, FileHandle users, std::uint64_t share,
                                     bool* too_many);

  Limits limits_;
  std::uint64_t shares_ = 1;
  bool every_name_shared_ = false;
  // The shares counted exactly: the keys of their shared names, in order.
  std::vector<std::uint64_t> shared_keys_;
  bool first_share_exact_ = false;
  // The last share of several until the first walk has counted it: the names its own pass let
  // through, in order, the times the first walk met each (at most 2), and a filter of them.
  std::vector<std::uint64_t> last_share_keys_;
  std::vector<std::uint8_t> last_share_held_;
  std::optional<Filter> last_share_filter_;

  // The first share, between and during the walks.
  std::optional<Filter> filter_;
  std::vector<std::uint64_t> let_through_;  // keys, in order once the first walk is over
  struct Tally {
    std::uint8_t let_through : 2 = 0;  // times the first walk let the name through, at most 2
    bool seen : 1 = false;             // the second walk has reached a record of the name
  };
  std::vector<Tally> tallies_;  // beside let_through_
  // The names let through, for the second walk to pass by every other name at the cost of a bit.
  std::optional<Filter> let_through_filter_;
  // Where in let_through_ the keys of each bucket of key values begin (a few keys a bucket), so
  // that finding a key costs a cache miss or two, not one for every step of a search.
  std::vector<std::uint32_t> bucket_starts_;
  unsigned bucket_shift_ = 63;
  unsigned share_bits_ = 0;
  void index_buckets();
  std::size_t bucket_of(std::uint64_t key) const;
  std::size_t find_let_through(std::uint64_t key) const;
  bool too_many_ = false;
  std::uint64_t records_looked_ = 0;
  std::uint64_t records_asked_ = 0;

  // The block in hand: each record's key and where it is counted, and what the second walk
  // found of it.
  enum class Counted : std::uint8_t { not_at_all, first_share, exactly };
  std::vector<std::uint64_t> block_keys_;
  std::vector<Counted> block_counted_;
  std::vector<std::uint8_t> block_shared_;
};

}  // namespace qv
