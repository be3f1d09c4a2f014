#include "quorvint/name_census.h"

#include <algorithm>
#include <bit>

#include "common/users_file.h"
#include "quorvint/journal.h"

namespace qv {
namespace {

// The filter for the names let through, 2^18 bits (32 KiB): the 25,000 names a full share lets
// through set about a quarter of them, and it lets about one other name in fifty by.
constexpr unsigned kLetThroughFilterBitsLog2 = 18;

// Whether the name is blank (has_blank_name), looked at as cheaply as can be: the census asks it
// of every record twice, and nearly every name begins with a letter.
bool blank_name(const UserRecord& record) {
  const std::size_t length = std::min<std::size_t>(record.bytes[kNameLengthOffset], kMaxNameLength);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t byte = record.bytes[kNameTextOffset + i];
    if (byte == 0) return true;
    if (byte != ' ') return false;
  }
  return true;
}

// From the key's top bits, which no filter takes, so that the keys of a share are a range of
// keys in order. `shares` is a power of 2 (at most 64): a division for every record of every
// walk would cost more than the hash.
std::uint64_t share_of(std::uint64_t key, std::uint64_t shares) {
  const int bits = std::countr_zero(shares);
  return bits == 0 ? 0 : key >> (64 - bits);
}

// Hands every whole record of the users file to visit(record), in file order, a block at a time.
template <typename Visit>
std::optional<Failure> for_each_record(FileOps& ops, FileHandle users, Visit&& visit) {
  std::vector<UserRecord> block(kRecordsPerBlock);
  const std::size_t block_bytes = block.size() * kUserRecordSize;
  for (std::uint64_t offset = 0;;) {
    const IoResult got = read_fully_at(ops, users, block.data(), block_bytes, offset);
    const std::size_t whole = got.bytes / kUserRecordSize;
    for (std::size_t i = 0; i < whole; ++i)
      visit(block[i]);
    if (got.error != 0) return Failure{"Unable to read the users file", got.error};
    if (got.bytes < block_bytes) return std::nullopt;
    offset += block_bytes;
  }
}

// Sorted, each key kept at most twice: as many as a count that stops at 2 needs.
void sort_keeping_two(std::vector<std::uint64_t>& keys) {
  std::sort(keys.begin(), keys.end());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (kept >= 2 && keys[kept - 2] == keys[i]) continue;
    keys[kept++] = keys[i];
  }
  keys.resize(kept);
}

}  // namespace

// ---- The filter ----------------------------------------------------------------------------

NameCensus::Filter::Filter(unsigned bits_log2)
    : word_mask_((std::uint64_t{1} << (std::max(bits_log2, 6U) - 6)) - 1),
      words_(static_cast<std::size_t>(word_mask_ + 1), 0) {}

namespace {
// The word from the key's low bits, the three bits from bits 32 to 49, apart from the word's.
std::uint64_t bits_of(std::uint64_t key) {
  return std::uint64_t{1} << (key >> 32 & 63) | std::uint64_t{1} << (key >> 38 & 63) |
         std::uint64_t{1} << (key >> 44 & 63);
}
}  // namespace

bool NameCensus::Filter::let_through(std::uint64_t key) {
  std::uint64_t& word = words_[static_cast<std::size_t>(key & word_mask_)];
  const std::uint64_t bits = bits_of(key);
  const bool through = (word & bits) == bits;
  word |= bits;
  return through;
}

void NameCensus::Filter::prefetch(std::uint64_t key) const {
  __builtin_prefetch(&words_[static_cast<std::size_t>(key & word_mask_)]);
}

bool NameCensus::Filter::has(std::uint64_t key) const {
  const std::uint64_t bits = bits_of(key);
  return (words_[static_cast<std::size_t>(key & word_mask_)] & bits) == bits;
}

void NameCensus::Filter::clear() {
  std::fill(words_.begin(), words_.end(), 0);
}

// ---- The census ----------------------------------------------------------------------------

std::optional<Failure> NameCensus::begin(FileOps& ops, FileHandle users) {
  FileInfo info;
  int error = 0;
  if (!ops.stat(users, &info, &error)) return Failure{"Unable to read the users file", error};
  const std::uint64_t records = info.size / kUserRecordSize;
  const std::uint64_t per_share = std::max<std::uint64_t>(1, limits_.names_per_share);
  shares_ = std::bit_ceil(std::max<std::uint64_t>(1, (records + per_share - 1) / per_share));
  every_name_shared_ = false;
  first_share_exact_ = false;
  shared_keys_.clear();
  if (shares_ > 1) {
    if (auto failure = count_shares_before_the_walks(ops, users)) return failure;
  }
  filter_.emplace(limits_.filter_bits_log2);
  let_through_.clear();
  // Reserved whole, so that it never moves; only the pages written to count.
  let_through_.reserve(limits_.most_keys);
  std::vector<Tally>().swap(tallies_);
  too_many_ = false;
  records_looked_ = 0;
  records_asked_ = 0;
  return std::nullopt;
}

void NameCensus::take_keys(std::span<const UserRecord> records) {
  block_keys_.resize(records.size());
  block_counted_.resize(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint64_t key = name_key(records[i]);
    block_keys_[i] = key;
    block_counted_[i] = Counted::not_at_all;
    if (blank_name(records[i])) continue;
    const bool first = !first_share_exact_ && share_of(key, shares_) == 0;
    block_counted_[i] = first ? Counted::first_share : Counted::exactly;
    if (first) filter_->prefetch(key);
  }
}

void NameCensus::look(std::span<const UserRecord> records) {
  records_looked_ += records.size();
  take_keys(records);
  if (every_name_shared_) return;
  count_last_share(records.size());
  if (too_many_) return;
  for (std::size_t i = 0; i < records.size() && !too_many_; ++i) {
    if (block_counted_[i] != Counted::first_share) continue;
    const std::uint64_t key = block_keys_[i];
    if (!filter_->let_through(key)) continue;
    if (let_through_.size() >= limits_.most_keys) {
      sort_keeping_two(let_through_);
      too_many_ = let_through_.size() > limits_.most_keys / 2;
      if (too_many_) break;
    }
    let_through_.push_back(key);
  }
}

std::optional<Failure> NameCensus::finish_first_walk(FileOps& ops, FileHandle users) {
  if (every_name_shared_) return std::nullopt;
  for (std::size_t i = 0; i < last_share_keys_.size(); ++i) {
    if (last_share_held_[i] >= 2) shared_keys_.push_back(last_share_keys_[i]);
  }
  std::vector<std::uint64_t>().swap(last_share_keys_);
  std::vector<std::uint8_t>().swap(last_share_held_);
  last_share_filter_.reset();
  std::sort(shared_keys_.begin(), shared_keys_.end());
  if (too_many_) {
    filter_.reset();
    std::vector<std::uint64_t>().swap(let_through_);
    first_share_exact_ = true;
    // The counts of the last share were of these shares; all are taken again.
    if (shares_ >= limits_.most_shares) {
      every_name_shared_ = true;
      return std::nullopt;
    }
    shares_ *= 2;
    shared_keys_.clear();
    return count_shares_exactly(ops, users, /*with_first=*/true);
  }
  // Each name once, in place, with the times it was let through beside it.
  sort_keeping_two(let_through_);
  tallies_.reserve(let_through_.size());
  std::size_t names = 0;
  for (std::size_t i = 0; i < let_through_.size(); ++i) {
    if (names > 0 && let_through_[names - 1] == let_through_[i]) {
      tallies_.back().let_through = 2;
      continue;
    }
    let_through_[names++] = let_through_[i];
    tallies_.push_back({.let_through = 1, .seen = false});
  }
  let_through_.resize(names);
  index_buckets();
  let_through_filter_.emplace(kLetThroughFilterBitsLog2);
  for (const std::uint64_t key : let_through_)
    let_through_filter_->let_through(key);
  // The second walk passes the names through the filter again, in the same order.
  filter_->clear();
  return std::nullopt;
}

void NameCensus::look_again(std::span<const UserRecord> records) {
  block_shared_.assign(records.size(), 1);
  take_keys(records);
  if (every_name_shared_) return;
  // Records past those the first walk saw stay shared.
  const std::size_t seen = static_cast<std::size_t>(std::min<std::uint64_t>(
      records.size(), records_looked_ - std::min(records_looked_, records_asked_)));
  records_asked_ += records.size();
  for (std::size_t i = 0; i < seen; ++i)
    block_shared_[i] = shared_again(i) ? 1 : 0;
}

bool NameCensus::shared_at(std::size_t index) const {
  return index >= block_shared_.size() || block_shared_[index] != 0;
}

bool NameCensus::shared_again(std::size_t at) {
  const std::uint64_t key = block_keys_[at];
  switch (block_counted_[at]) {
    case Counted::not_at_all:
      return false;
    case Counted::exactly:
      return counted_exactly(key);
    case Counted::first_share:
      break;
  }
  // As the first walk met this record: a name let through then is one it had seen before, or
  // one of the few it lets through unseen.
  const bool through = filter_->let_through(key);
  if (!let_through_filter_->has(key)) return false;
  const std::size_t found = find_let_through(key);
  if (found == let_through_.size()) return false;  // never let through: held once
  Tally& tally = tallies_[found];
  const bool seen_before = tally.seen;
  tally.seen = true;
  // Held before this record, or let through after it: every record of the name after the first
  // is let through, and this one is, unseen, only when it is the first.
  return seen_before || tally.let_through > (through ? 1 : 0);
}

// Buckets of the keys' top bits below those of the share, which every key of it has alike: the
// buckets keep the keys' order.
void NameCensus::index_buckets() {
  share_bits_ = static_cast<unsigned>(std::countr_zero(shares_));
  const unsigned bucket_bits =
      std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(let_through_.size() / 4)), 1, 20);
  bucket_shift_ = 64 - bucket_bits;
  bucket_starts_.assign((std::size_t{1} << bucket_bits) + 1, 0);
  for (const std::uint64_t key : let_through_)
    ++bucket_starts_[bucket_of(key) + 1];
  for (std::size_t i = 1; i < bucket_starts_.size(); ++i)
    bucket_starts_[i] += bucket_starts_[i - 1];
}

std::size_t NameCensus::bucket_of(std::uint64_t key) const {
  return static_cast<std::size_t>((key << share_bits_) >> bucket_shift_);
}

std::size_t NameCensus::find_let_through(std::uint64_t key) const {
  const std::size_t bucket = bucket_of(key);
  const auto first = let_through_.begin() + bucket_starts_[bucket];
  const auto last = let_through_.begin() + bucket_starts_[bucket + 1];
  const auto found = std::lower_bound(first, last, key);
  if (found == last || *found != key) return let_through_.size();
  return static_cast<std::size_t>(found - let_through_.begin());
}

bool NameCensus::counted_exactly(std::uint64_t key) const {
  return std::binary_search(shared_keys_.begin(), shared_keys_.end(), key);
}

std::optional<Failure> NameCensus::count_shares_exactly(FileOps& ops, FileHandle users,
                                                        bool with_first) {
  for (;;) {
    shared_keys_.clear();
    bool too_many = false;
    for (std::uint64_t share = with_first ? 0 : 1; share < shares_ && !too_many; ++share) {
      if (auto failure = count_share(ops, users, share, &too_many)) return failure;
    }
    if (!too_many) break;
    // Only a file in which more names are shared than a share can count lets more through.
    if (shares_ >= limits_.most_shares) {
      every_name_shared_ = true;
      break;
    }
    shares_ *= 2;
  }
  std::sort(shared_keys_.begin(), shared_keys_.end());
  return std::nullopt;
}

// The shares past the first but the last, each in two passes of its own; the last is gathered
// in a pass of its own and counted in the first walk, beside the first share's first look.
// Shares that let too many names through are taken again, smaller.
std::optional<Failure> NameCensus::count_shares_before_the_walks(FileOps& ops, FileHandle users) {
  for (;;) {
    shared_keys_.clear();
    bool too_many = false;
    for (std::uint64_t share = 1; share + 1 < shares_ && !too_many; ++share) {
      if (auto failure = count_share(ops, users, share, &too_many)) return failure;
    }
    if (!too_many) {
      if (auto failure = gather_share(ops, users, shares_ - 1, &last_share_keys_, &too_many)) {
        return failure;
      }
    }
    if (!too_many) break;
    if (shares_ >= limits_.most_shares) {
      every_name_shared_ = true;
      return std::nullopt;
    }
    shares_ *= 2;
  }
  last_share_held_.assign(last_share_keys_.size(), 0);
  last_share_filter_.emplace(kLetThroughFilterBitsLog2);
  for (const std::uint64_t key : last_share_keys_)
    last_share_filter_->let_through(key);
  return std::nullopt;
}

// In the first walk, beside the first share's look: the names of the last share that its own
// pass let through, each counted.
void NameCensus::count_last_share(std::size_t records) {
  if (!last_share_filter_) return;
  for (std::size_t i = 0; i < records; ++i) {
    if (block_counted_[i] != Counted::exactly) continue;
    const std::uint64_t key = block_keys_[i];
    if (share_of(key, shares_) != shares_ - 1 || !last_share_filter_->has(key)) continue;
    const auto at = std::lower_bound(last_share_keys_.begin(), last_share_keys_.end(), key);
    if (at == last_share_keys_.end() || *at != key) continue;
    std::uint8_t& held = last_share_held_[static_cast<std::size_t>(at - last_share_keys_.begin())];
    if (held < 2) ++held;
  }
}

// The names of one share that the filter lets through, in order, each once.
std::optional<Failure> NameCensus::gather_share(FileOps& ops, FileHandle users, std::uint64_t share,
                                                std::vector<std::uint64_t>* keys, bool* too_many) {
  Filter filter(limits_.filter_bits_log2);
  keys->clear();
  keys->reserve(limits_.most_keys);
  auto failure = for_each_record(ops, users, [&](const UserRecord& record) {
    if (*too_many || blank_name(record)) return;
    const std::uint64_t key = name_key(record);
    if (share_of(key, shares_) != share || !filter.let_through(key)) return;
    if (keys->size() >= limits_.most_keys) {
      std::sort(keys->begin(), keys->end());
      keys->erase(std::unique(keys->begin(), keys->end()), keys->end());
      *too_many = keys->size() > limits_.most_keys / 2;
      if (*too_many) return;
    }
    keys->push_back(key);
  });
  if (failure || *too_many) return failure;
  std::sort(keys->begin(), keys->end());
  keys->erase(std::unique(keys->begin(), keys->end()), keys->end());
  return std::nullopt;
}

// One share in two passes of its own: the first gathers the names the filter lets through,
// the second counts each of them over the whole share.
std::optional<Failure> NameCensus::count_share(FileOps& ops, FileHandle users, std::uint64_t share,
                                               bool* too_many) {
  std::vector<std::uint64_t> keys;
  if (auto failure = gather_share(ops, users, share, &keys, too_many)) return failure;
  if (*too_many) return std::nullopt;
  std::vector<std::uint8_t> held(keys.size(), 0);
  auto failure = for_each_record(ops, users, [&](const UserRecord& record) {
    if (blank_name(record)) return;
    const std::uint64_t key = name_key(record);
    if (share_of(key, shares_) != share) return;
    const auto at = std::lower_bound(keys.begin(), keys.end(), key);
    if (at == keys.end() || *at != key) return;
    std::uint8_t& count = held[static_cast<std::size_t>(at - keys.begin())];
    if (count < 2) ++count;
  });
  if (failure) return failure;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (held[i] >= 2) shared_keys_.push_back(keys[i]);
  }
  return std::nullopt;
}

}  // namespace qv
