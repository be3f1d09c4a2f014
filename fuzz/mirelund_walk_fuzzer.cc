// Any bytes as a users file, walked by the lister. Every whole record is visited once, in
// order, as it stands in the file; a fragment is reported and never visited; nothing is
// written; and a walk that writes every record back unchanged leaves the same bytes, also
// when reads and writes move fewer bytes than asked and across the walk's blocks.

#include <cstdint>
#include <string>
#include <vector>

#include "common/users_file.h"
#include "fuzz/fuzz_support.h"
#include "mirelund/lister.h"

namespace qv::fuzz {
namespace {

const std::string kClosingRule = std::string(76, '\xC4') + "\n";

// Short transfers of a size taken from the file's length, so that every size gets its turn.
std::size_t transfer_cap(std::size_t size) {
  const std::size_t caps[] = {0, 1, 157, 158, 159, 4096, 63199};
  return caps[size % 7];
}

// The input's whole records repeated past two blocks of the walk, then its fragment: the
// blocks' seams get their share of any records.
std::string spanning_blocks(const std::string& bytes) {
  const std::size_t whole = bytes.size() / kUserRecordSize * kUserRecordSize;
  std::string tiled;
  if (whole == 0) return tiled;
  while (tiled.size() <= 2 * kRecordsPerBlock * kUserRecordSize)
    tiled.append(bytes, 0, whole);
  tiled.append(bytes, whole, std::string::npos);
  return tiled;
}

void check_walk(const std::string& bytes, bool write_back, std::size_t max_transfer) {
  testing::MemoryFileOps files;
  files.files["USERS.BBS"] = bytes;
  files.max_transfer = max_transfer;
  UsersFile users;
  int error = 0;
  FUZZ_CHECK(users.open(files, "USERS.BBS", write_back, &error));
  FUZZ_CHECK(users.count_user_records() ==
             static_cast<std::int64_t>(bytes.size() / kUserRecordSize));
  std::int64_t visited = 0;
  const WalkResult walk = users.walk(write_back, [&](UserRecord& record, std::int64_t position) {
    FUZZ_CHECK(position == visited);
    const std::size_t at = static_cast<std::size_t>(position) * kUserRecordSize;
    FUZZ_CHECK(at + kUserRecordSize <= bytes.size());
    FUZZ_CHECK(bytes.compare(at, kUserRecordSize,
                             reinterpret_cast<const char*>(record.bytes.data()),
                             kUserRecordSize) == 0);
    ++visited;
  });
  FUZZ_CHECK(walk.failure == WalkFailureKind::none);
  FUZZ_CHECK(walk.records == visited);
  FUZZ_CHECK(visited == static_cast<std::int64_t>(bytes.size() / kUserRecordSize));
  FUZZ_CHECK(walk.fragment_bytes == bytes.size() % kUserRecordSize);
  FUZZ_CHECK(users.close() == 0);
  FUZZ_CHECK(files.files["USERS.BBS"] == bytes);
  FUZZ_CHECK(files.open_handles() == 0);
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  using namespace qv::fuzz;

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check_walk(bytes, /*write_back=*/false, transfer_cap(size));
  check_walk(bytes, /*write_back=*/true, transfer_cap(size));
  if (const std::string tiled = spanning_blocks(bytes); !tiled.empty()) {
    check_walk(tiled, /*write_back=*/true, size % 2 == 0 ? 0 : 4096);
  }

  testing::MemoryFileOps files;
  files.files["USERS.BBS"] = bytes;
  files.max_transfer = transfer_cap(size);
  StringSink sink;
  int status;
  {
    Screen screen(sink, /*line_buffered=*/false);
    const std::vector<std::string> arguments = {"USERS.BBS"};
    status = run_mirelund(files, screen, arguments);
  }
  FUZZ_CHECK(status == 0);
  FUZZ_CHECK(sink.text.size() >= kClosingRule.size() &&
             sink.text.compare(sink.text.size() - kClosingRule.size(), kClosingRule.size(),
                               kClosingRule) == 0);
  FUZZ_CHECK(files.count(testing::FileCall::write) + files.count(testing::FileCall::write_at) == 0);
  FUZZ_CHECK(files.files["USERS.BBS"] == bytes);
  FUZZ_CHECK(files.open_handles() == 0);
  return 0;
}
