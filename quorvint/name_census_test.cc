#include "quorvint/name_census.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::FileCall;
using testing::MemoryFileOps;
using testing::UserSpec;

constexpr std::size_t kRecord = 158;

struct Census {
  std::optional<Failure> failure;
  std::vector<bool> shared;  // record by record
  std::uint64_t shares = 0;
};

// The census as an undo takes it: begin(), every record to look(), finish_first_walk(), then
// every record again, in the same order, to shared().
Census take(MemoryFileOps& files, const std::string& users, const NameCensus::Limits& limits = {}) {
  files.files["USERS.BBS"] = users;
  int error = 0;
  const OpenFile file(files, files.open("USERS.BBS", OpenMode::read_only, &error));
  EXPECT_EQ(error, 0);
  NameCensus census(limits);
  Census taken;
  std::vector<UserRecord> records;
  for (std::size_t at = 0; at + kRecord <= users.size(); at += kRecord)
    records.push_back(testing::record_from(users.substr(at, kRecord)));
  // In blocks of 7, so that names meet across the ends of blocks.
  const auto in_blocks = [&](const auto& take_block) {
    for (std::size_t at = 0; at < records.size(); at += 7)
      take_block(std::span<const UserRecord>(records).subspan(
          at, std::min<std::size_t>(7, records.size() - at)));
  };
  taken.failure = census.begin(files, file.handle());
  if (taken.failure) return taken;
  in_blocks([&](std::span<const UserRecord> block) { census.look(block); });
  taken.failure = census.finish_first_walk(files, file.handle());
  if (taken.failure) return taken;
  in_blocks([&](std::span<const UserRecord> block) {
    census.look_again(block);
    for (std::size_t i = 0; i < block.size(); ++i)
      taken.shared.push_back(census.shared_at(i));
  });
  taken.shares = census.shares();
  return taken;
}

Census take(const std::string& users, const NameCensus::Limits& limits = {}) {
  MemoryFileOps files;
  return take(files, users, limits);
}

std::string users_named(const std::vector<std::string>& names) {
  std::vector<UserSpec> users;
  for (const std::string& name : names)
    users.push_back({.name = name, .level = 10});
  return make_users_file(users);
}

// A name is the whole name field: its length byte and all 35 bytes after it, the ones past the
// length too, and letters in their case. A blank name is counted by no census.
TEST(NameCensusTest, ANameIsSharedWhenAnotherRecordHoldsTheSameNameField) {
  std::string same_name_other_tail = users_named({"Ann", "Ann"});
  same_name_other_tail[kRecord + 30] ^= 0x01;  // past the length, in the second record
  std::string blank_length = users_named({"Ann", "Ann"});
  blank_length[0] = 0;
  blank_length[kRecord] = 0;
  const struct {
    const char* what;
    std::string users;
    std::vector<bool> shared;
  } cases[] = {
      {"no records", "", {}},
      {"names of their own", users_named({"Ann", "Bob", "Cy"}), {false, false, false}},
      {"one name twice, apart", users_named({"Twin", "Bob", "Twin"}), {true, false, true}},
      {"one name three times", users_named({"Twin", "Twin", "Twin"}), {true, true, true}},
      {"the letters in another case", users_named({"Ann", "ANN"}), {false, false}},
      {"the same name with other bytes past its length", same_name_other_tail, {false, false}},
      {"blank names", users_named({"", "", "  ", "  "}), {false, false, false, false}},
      {"names of length 0 over the same letters", blank_length, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Census census = take(c.users);
    EXPECT_EQ(census.failure, std::nullopt);
    EXPECT_EQ(census.shared, c.shared);
    EXPECT_EQ(census.shares, 1u);
  }
}

// Many names, of which the filter lets some through that it has not seen: only those held twice
// count, in one share or in many.
TEST(NameCensusTest, AmongManyNamesOnlyThoseHeldTwiceCountInAnyNumberOfShares) {
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i)
    names.push_back("Caller " + std::to_string(i));
  // Two names held far apart and forty side by side, enough to fall in every share.
  std::vector<std::size_t> twins = {123, 19000};
  names[123] = names[19000];
  for (std::size_t i = 7000; i < 7080; i += 2) {
    names[i] = names[i + 1];
    twins.insert(twins.end(), {i, i + 1});
  }
  const std::string users = users_named(names);
  // A filter of 64 bits lets through nearly every name; one of 2^22 hardly any.
  const struct {
    std::uint64_t per_share;
    unsigned filter_bits_log2;
  } limits[] = {{std::uint64_t{1} << 20, 22}, {10000, 21}, {3000, 21},
                {std::uint64_t{1} << 20, 6},  {10000, 6},  {3000, 6}};
  for (const auto& [per_share, filter_bits_log2] : limits) {
    SCOPED_TRACE(per_share);
    SCOPED_TRACE(filter_bits_log2);
    const Census census = take(
        users,
        {.names_per_share = per_share, .most_keys = 1 << 16, .filter_bits_log2 = filter_bits_log2});
    std::vector<bool> expected(names.size(), false);
    for (const std::size_t twin : twins)
      expected[twin] = true;
    EXPECT_EQ(census.shared, expected);
    EXPECT_EQ(census.shares, per_share == 3000 ? 8u : per_share == 10000 ? 2u : 1u);
  }
}

// More shared names than a share can count: the census takes the file again in smaller shares,
// and past the most shares it counts every name as shared, which leaves more than it must but
// never tells two users of one name apart.
TEST(NameCensusTest, TooManySharedNamesToCountAreTakenInSmallerSharesOrAllCountAsShared) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back("Twin " + std::to_string(i));
    names.push_back("Twin " + std::to_string(i));
    names.push_back("Single " + std::to_string(i));
  }
  const std::string users = users_named(names);
  std::vector<bool> twins;
  for (std::size_t i = 0; i < names.size(); ++i)
    twins.push_back(i % 3 != 2);

  const Census smaller = take(users, {.most_keys = 8, .most_shares = 64});
  EXPECT_EQ(smaller.shared, twins);
  EXPECT_GT(smaller.shares, 1u);

  const Census all = take(users, {.most_keys = 8, .most_shares = 1});
  EXPECT_EQ(all.shared, std::vector<bool>(names.size(), true));
}

// The shares past the first are read by the census itself (the first share's records are
// handed to it by the walks of the undo).
TEST(NameCensusTest, AReadThatFailsIsTheFailure) {
  MemoryFileOps files;
  files.transfer_faults.push_back(
      {.call = FileCall::read_at, .path = "USERS.BBS", .offset = 0, .error = EIO});
  const Census census = take(files, users_named({"Ann", "Ann"}), {.names_per_share = 1});
  ASSERT_TRUE(census.failure);
  EXPECT_EQ(census.failure->text(), "Unable to read the users file: Input/output error");
}

}  // namespace
}  // namespace qv
