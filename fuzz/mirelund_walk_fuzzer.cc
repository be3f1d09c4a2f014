// Any bytes as a users file, walked as both programs walk it. Every whole record is visited
// once, in order, as it stands in the file, also when reads move fewer bytes than asked and
// across the walk's blocks; a fragment is reported and never visited; a read that fails ends
// the walk after exactly the records before the failure and names the record it failed in;
// the walk writes nothing. The lister then lists the file, on the screen and as data, writes
// nothing, closes it, and has nothing to say on standard error but a fragment; every record's
// JSON line parses, with the record's number and level. The seeds are in
// fuzz/corpus/mirelund_walk_fuzzer/.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/diagnostics.h"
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

// A place in the file where reading fails, or none; taken from the file's last bytes.
std::optional<std::uint64_t> bad_spot(const std::string& bytes) {
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes.back()) % 3 != 0) return std::nullopt;
  std::uint64_t at = 0;
  for (std::size_t i = bytes.size() - 4; i < bytes.size() - 1; ++i)
    at = (at << 8) | static_cast<unsigned char>(bytes[i]);
  return at % bytes.size();
}

void check_walk(const std::string& bytes, std::size_t max_transfer,
                std::optional<std::uint64_t> fails_at, bool writable) {
  testing::MemoryFileOps files;
  files.files["USERS.BBS"] = bytes;
  files.max_transfer = max_transfer;
  if (fails_at) {
    files.transfer_faults.push_back({.call = testing::FileCall::read_at,
                                     .path = "USERS.BBS",
                                     .offset = *fails_at,
                                     .error = EIO});
  }
  const std::int64_t whole = static_cast<std::int64_t>(bytes.size() / kUserRecordSize);
  UsersFile users;
  FUZZ_CHECK(
      !users.open(files, "USERS.BBS", writable ? OpenMode::read_write : OpenMode::read_only));
  FUZZ_CHECK(users.count_user_records() == whole);
  std::int64_t visited = 0;
  const WalkResult walk = users.walk([&](UserRecord& record, std::int64_t position) {
    FUZZ_CHECK(position == visited);
    const std::size_t at = static_cast<std::size_t>(position) * kUserRecordSize;
    FUZZ_CHECK(at + kUserRecordSize <= bytes.size());
    FUZZ_CHECK(!fails_at || at + kUserRecordSize <= *fails_at);
    FUZZ_CHECK(bytes.compare(at, kUserRecordSize,
                             reinterpret_cast<const char*>(record.bytes.data()),
                             kUserRecordSize) == 0);
    ++visited;
  });
  FUZZ_CHECK(walk.records == visited);
  if (fails_at) {
    const std::int64_t readable =
        std::min(static_cast<std::int64_t>(*fails_at / kUserRecordSize), whole);
    FUZZ_CHECK(walk.error == EIO);
    FUZZ_CHECK(visited == readable);
    FUZZ_CHECK(walk.failed_record == readable + 1);
  } else {
    FUZZ_CHECK(walk.error == 0);
    FUZZ_CHECK(visited == whole);
    FUZZ_CHECK(walk.fragment_bytes == bytes.size() % kUserRecordSize);
  }
  FUZZ_CHECK(users.close() == 0);
  FUZZ_CHECK(files.count(testing::FileCall::write_at) == 0);
  FUZZ_CHECK(files.files["USERS.BBS"] == bytes);
  FUZZ_CHECK(files.open_handles() == 0);
}

struct Listed {
  int status = -1;
  std::string output;
  std::string diagnostics;
};

// The lister run on `bytes` as USERS.BBS, with `option` before the path ("USERS.BBS" alone
// for the screen's listing). It writes nothing, and closes the file.
Listed list(const std::string& bytes, std::size_t size, const std::string& option) {
  testing::MemoryFileOps files;
  files.files["USERS.BBS"] = bytes;
  files.max_transfer = transfer_cap(size);
  StringSink sink;
  StringSink errors;
  Listed listed;
  {
    Screen screen(sink, /*line_buffered=*/false);
    Diagnostics diagnostics(errors, "mirelund");
    ListerPlatform platform{.files = files,
                            .screen = screen,
                            .diagnostics = diagnostics,
                            .environment = [](std::string_view) { return std::nullopt; }};
    std::vector<std::string> arguments = {option};
    if (option != "USERS.BBS") arguments.push_back("USERS.BBS");
    listed.status = run_mirelund(platform, arguments);
  }
  FUZZ_CHECK(files.count(testing::FileCall::write_at) == 0);
  FUZZ_CHECK(files.files["USERS.BBS"] == bytes);
  FUZZ_CHECK(files.open_handles() == 0);
  listed.output = sink.text;
  listed.diagnostics = errors.text;
  return listed;
}

// Whatever bytes a name holds, every record is one line of valid JSON with its number and its
// level, and nothing else is on standard output.
void check_json_lines(const std::string& bytes, const Listed& listed) {
  FUZZ_CHECK(listed.status == 0);
  std::size_t start = 0;
  std::int64_t position = 0;
  while (start < listed.output.size()) {
    const std::size_t end = listed.output.find('\n', start);
    FUZZ_CHECK(end != std::string::npos);
    const auto row = nlohmann::json::parse(listed.output.begin() + static_cast<long>(start),
                                           listed.output.begin() + static_cast<long>(end), nullptr,
                                           /*allow_exceptions=*/false);
    FUZZ_CHECK(row.is_object());
    FUZZ_CHECK(row.value("record", std::int64_t{-1}) == position);
    const UserRecord record = testing::record_from(
        bytes.substr(static_cast<std::size_t>(position) * kUserRecordSize, kUserRecordSize));
    FUZZ_CHECK(row.value("level", -1) == get_field_unsigned(record, Field::security_level));
    ++position;
    start = end + 1;
  }
  FUZZ_CHECK(position == static_cast<std::int64_t>(bytes.size() / kUserRecordSize));
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  using namespace qv::fuzz;

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check_walk(bytes, transfer_cap(size), std::nullopt, /*writable=*/false);
  check_walk(bytes, transfer_cap(size), std::nullopt, /*writable=*/true);
  if (const auto spot = bad_spot(bytes)) check_walk(bytes, transfer_cap(size), spot, false);
  if (const std::string tiled = spanning_blocks(bytes); !tiled.empty()) {
    check_walk(tiled, size % 2 == 0 ? 0 : 4096, std::nullopt, /*writable=*/true);
  }

  const Listed screen = list(bytes, size, "USERS.BBS");
  FUZZ_CHECK(screen.status == 0);
  FUZZ_CHECK(screen.output.ends_with(kClosingRule));
  FUZZ_CHECK(screen.diagnostics.empty());
  // The data forms say a fragment on standard error, and nothing else.
  const bool fragment = bytes.size() % kUserRecordSize != 0;
  const Listed csv = list(bytes, size, "--csv");
  FUZZ_CHECK(csv.status == 0);
  FUZZ_CHECK(csv.output.starts_with("record,name,") && csv.output.ends_with("\r\n"));
  FUZZ_CHECK(csv.diagnostics.empty() != fragment);
  const Listed json = list(bytes, size, "--json");
  FUZZ_CHECK(json.diagnostics == csv.diagnostics);
  check_json_lines(bytes, json);
  return 0;
}
