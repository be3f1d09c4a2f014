#include "quorvint/name_census.h"

// Header-only, as the library offers itself (see journal.cc).
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <memory>

#include "common/users_file.h"
#include "quorvint/record_check.h"

namespace qv {
namespace {

constexpr std::size_t kNameFieldSize = 1 + kMaxNameLength;

// 64 bits, where the journal's fingerprint has 32: a million names hold a hundred pairs that
// share 32 bits, and each would be counted as a name held twice.
std::uint64_t name_key(const UserRecord& record) {
  return XXH3_64bits(record.bytes.data(), kNameFieldSize);
}

// From the key's high bits, which no filter takes.
std::uint64_t share_of(std::uint64_t key, std::uint64_t shares) {
  return (key >> 48) % shares;
}

// A filter of 2^bits_log2 bits, two of them a name, taken from the low bits of its key.
class BitFilter {
 public:
  explicit BitFilter(unsigned bits_log2)
      : bits_log2_(bits_log2),
        mask_((std::uint64_t{1} << bits_log2) - 1),
        words_(std::max<std::size_t>(1, (std::size_t{1} << bits_log2) / 64), 0) {}

  std::uint64_t first_bit(std::uint64_t key) const { return key & mask_; }
  std::uint64_t second_bit(std::uint64_t key) const { return (key >> bits_log2_) & mask_; }

  bool has(std::uint64_t bit) const { return (words_[bit / 64] >> (bit % 64) & 1) != 0; }
  void set(std::uint64_t bit) { words_[bit / 64] |= std::uint64_t{1} << (bit % 64); }
  bool has_both(std::uint64_t key) const { return has(first_bit(key)) && has(second_bit(key)); }
  void set_both(std::uint64_t key) {
    set(first_bit(key));
    set(second_bit(key));
  }
  void clear() { std::fill(words_.begin(), words_.end(), 0); }

 private:
  unsigned bits_log2_;
  std::uint64_t mask_;
  std::vector<std::uint64_t> words_;
};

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

void sort_and_unique(std::vector<std::uint64_t>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

}  // namespace

std::optional<Failure> NameCensus::take(FileOps& ops, FileHandle users) {
  FileInfo info;
  int error = 0;
  if (!ops.stat(users, &info, &error)) return Failure{"Unable to read the users file", error};
  const std::uint64_t records = info.size / kUserRecordSize;
  const std::uint64_t per_share = std::max<std::uint64_t>(1, limits_.names_per_share);
  shares_ = std::max<std::uint64_t>(1, (records + per_share - 1) / per_share);
  every_name_shared_ = false;
  for (;;) {
    shared_keys_.clear();
    bool too_many = false;
    for (std::uint64_t share = 0; share < shares_ && !too_many; ++share) {
      if (auto failure = take_share(ops, users, share, &too_many)) return failure;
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

std::optional<Failure> NameCensus::take_share(FileOps& ops, FileHandle users, std::uint64_t share,
                                              bool* too_many) {
  BitFilter filter(limits_.filter_bits_log2);
  // Reserved whole, so that it never moves; only the pages written to count.
  std::vector<std::uint64_t> keys;
  keys.reserve(limits_.most_keys);
  const auto in_share = [&](const UserRecord& record, std::uint64_t* key) {
    if (has_blank_name(record)) return false;
    *key = name_key(record);
    return share_of(*key, shares_) == share;
  };
  auto failure = for_each_record(ops, users, [&](const UserRecord& record) {
    std::uint64_t key = 0;
    if (*too_many || !in_share(record, &key)) return;
    if (!filter.has_both(key)) {
      filter.set_both(key);
      return;
    }
    if (keys.size() >= limits_.most_keys) {
      sort_and_unique(keys);
      *too_many = keys.size() > limits_.most_keys / 2;
    }
    keys.push_back(key);
  });
  if (failure || *too_many) return failure;
  sort_and_unique(keys);

  // The second pass counts only the keys let through, and the filter now holds those alone.
  filter.clear();
  for (const std::uint64_t key : keys)
    filter.set(filter.first_bit(key));
  std::vector<std::uint8_t> seen(keys.size(), 0);
  failure = for_each_record(ops, users, [&](const UserRecord& record) {
    std::uint64_t key = 0;
    if (!in_share(record, &key) || !filter.has(filter.first_bit(key))) return;
    const auto at = std::lower_bound(keys.begin(), keys.end(), key);
    if (at == keys.end() || *at != key) return;
    std::uint8_t& count = seen[static_cast<std::size_t>(at - keys.begin())];
    if (count < 2) ++count;
  });
  if (failure) return failure;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (seen[i] >= 2) shared_keys_.push_back(keys[i]);
  }
  return std::nullopt;
}

bool NameCensus::shared(const UserRecord& record) const {
  if (every_name_shared_) return true;
  return std::binary_search(shared_keys_.begin(), shared_keys_.end(), name_key(record));
}

}  // namespace qv
