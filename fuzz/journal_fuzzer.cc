// QUORVINT.JNL, three ways from every input.
//
// As it stands, the input is a journal some run may have left: reading it and handing on its
// changes never fails on its bytes, and a journal read as committed hands on exactly the
// changes it counts, as its carrying out relies on.
//
// With every record's checksum made right, the input is what a torn file or a mutation never
// gets past: the records' own fields. The reader never takes for committed a journal that the
// writer would not make: one with its header first, outputs that name a target, entries in the
// order of their records across the whole journal and each changing something, and a commit
// mark that counts them.
//
// Read as instructions, the input makes a journal: a header, outputs, changes and states of
// QUORVINT.BBS go through the writer, over a file system that may move fewer bytes than asked
// or fill up. Read back, the journal holds exactly what was written, and is committed exactly
// when the commit succeeded; cut at any length short of its end, or left by a writer that
// failed, it reads as a journal without its commit mark that holds no more than a prefix of
// what was written.
//
// The seed corpus (fuzz/corpus/journal_fuzzer/) is written by a test beside the journal:
//   QV_JOURNAL_SEEDS=fuzz/corpus/journal_fuzzer build/test/tests/unit_tests \
//       --gtest_also_run_disabled_tests --gtest_filter='*WriteFuzzSeeds*'

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "fuzz/fuzz_support.h"
#include "quorvint/journal.h"

namespace qv::fuzz {
namespace {

// The most entries one changes record holds.
constexpr std::size_t kEntriesPerRecord = 1024;

// ---- Reading a journal ------------------------------------------------------------------

// What the reader makes of a journal: the journal, and its changes as for_each_change() hands
// them on, with the size of each batch (one to a changes record).
struct ReadBack {
  Journal journal;
  std::vector<ChangeEntry> changes;
  std::vector<std::size_t> batch_sizes;
  std::optional<Failure> for_each_result;
};

// Reads the journal in `files`, and checks what every reading keeps: a read from memory never
// fails, a committed journal has its header and hands on, without fail, as many changes as it
// counts; one without its commit mark counts none.
ReadBack read_back(testing::MemoryFileOps& files) {
  ReadBack back;
  int error = 0;
  const FileHandle file = files.open(kJournalFileName, OpenMode::read_only, &error);
  FUZZ_CHECK(file != kNoFile);
  FUZZ_CHECK(!read_journal(files, file, kJournalFileName, &back.journal));
  back.for_each_result =
      for_each_change(files, file, kJournalFileName,
                      [&](std::span<const ChangeEntry> batch) -> std::optional<Failure> {
                        back.changes.insert(back.changes.end(), batch.begin(), batch.end());
                        back.batch_sizes.push_back(batch.size());
                        return std::nullopt;
                      });
  files.close(file);
  FUZZ_CHECK(files.open_handles() == 0);
  if (back.journal.committed) {
    FUZZ_CHECK(back.journal.header.has_value());
    FUZZ_CHECK(!back.for_each_result);
    FUZZ_CHECK(back.changes.size() == back.journal.change_count);
  } else {
    FUZZ_CHECK(back.journal.change_count == 0);
  }
  return back;
}

ReadBack read_bytes(std::span<const std::uint8_t> bytes) {
  testing::MemoryFileOps files;
  files.files[kJournalFileName].assign(bytes.begin(), bytes.end());
  return read_back(files);
}

// ---- The input as a journal -------------------------------------------------------------

constexpr std::size_t kRecordHead = 5;  // type and length
constexpr std::size_t kChecksumSize = 4;

// Where the record that begins at `at` keeps its checksum, when the bytes hold all of it.
std::optional<std::size_t> checksum_of_record_at(std::span<const std::uint8_t> bytes,
                                                 std::size_t at) {
  if (bytes.size() - at < kRecordHead) return std::nullopt;
  const std::uint64_t length = load_little_endian(bytes.data() + at + 1, 4);
  const std::size_t rest = bytes.size() - at - kRecordHead;
  if (rest < length || rest - length < kChecksumSize) return std::nullopt;
  return at + kRecordHead + static_cast<std::size_t>(length);
}

// `bytes` with the checksum of every whole record set to what its type, length and payload
// give; a tail too short for a record stays as it is.
std::vector<std::uint8_t> with_checksums_made_right(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> fixed(bytes.begin(), bytes.end());
  std::size_t at = 0;
  while (const auto checksum_at = checksum_of_record_at(fixed, at)) {
    const auto check = crc32(0L, fixed.data() + at, static_cast<uInt>(*checksum_at - at));
    store_little_endian(fixed.data() + *checksum_at, check, kChecksumSize);
    at = *checksum_at + kChecksumSize;
  }
  return fixed;
}

bool is_output_kind(OutputKind kind) {
  return kind == OutputKind::replace || kind == OutputKind::restore || kind == OutputKind::remove;
}

// What the writer never writes, whatever it is called with: a committed journal's changes are
// in the order of their records across all its changes records (so no record is changed
// twice), each changes something, each record of them holds at least one and at most a
// record's worth, and every output names a target of a kind there is.
void check_as_the_writer_makes_it(const ReadBack& read) {
  if (!read.journal.committed) return;
  for (std::size_t i = 0; i < read.changes.size(); ++i) {
    FUZZ_CHECK(read.changes[i].changes_anything());
    FUZZ_CHECK(i == 0 || read.changes[i - 1].record < read.changes[i].record);
  }
  for (const std::size_t size : read.batch_sizes)
    FUZZ_CHECK(size >= 1 && size <= kEntriesPerRecord);
  for (const JournalOutput& output : read.journal.outputs) {
    FUZZ_CHECK(!output.target.empty());
    FUZZ_CHECK(is_output_kind(output.kind));
  }
}

void check_as_journal(std::span<const std::uint8_t> bytes) {
  check_as_the_writer_makes_it(read_bytes(bytes));
}

// ---- The input as instructions ----------------------------------------------------------

// The input's bytes in order; zeros once they run out.
class Source {
 public:
  Source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t number(int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
      value |= static_cast<std::uint64_t>(byte()) << (8 * i);
    return value;
  }
  std::string text(std::size_t longest) {
    const std::size_t length = byte() % (longest + 1);
    std::string value;
    for (std::size_t i = 0; i < length; ++i)
      value.push_back(static_cast<char>(byte()));
    return value;
  }
  std::optional<FileIdentity> identity() {
    if ((byte() & 1) == 0) return std::nullopt;
    return FileIdentity{number(8), number(8), number(8)};
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Many changes from a few bytes, as the writer takes them: each changes something, and each is
// for a record after the one before it, mostly a few records on and now and then a long way
// (at times to the last record numbers there are), so that changes records fill up and record
// numbers take every size. About one in 256 breaks one of those rules, so that the writer's
// refusal comes up too.
class ChangeMaker {
 public:
  // The first change is for `first_record` or a record after it.
  ChangeMaker(std::uint64_t seed, std::uint64_t first_record)
      : state_(seed), next_record_(first_record) {}

  ChangeEntry next() {
    const std::uint64_t a = random();
    const std::uint64_t b = random();
    const std::uint64_t c = random();
    ChangeEntry entry;
    entry.record = next_record_ + gap(a);
    if ((a & 0xFFF) == 0x800) entry.record = std::numeric_limits<std::uint64_t>::max() - (a >> 60);
    entry.fingerprint = static_cast<std::uint32_t>(b);
    entry.counts = static_cast<std::uint32_t>(a ^ (c >> 8));
    entry.before.level = static_cast<std::uint16_t>(b >> 32);
    // Levels change now and then; flag sets more often, and a few bits at a time.
    entry.after.level = (b >> 48) % 3 == 0 ? static_cast<std::uint16_t>(c) : entry.before.level;
    for (std::size_t set = 0; set < 4; ++set) {
      entry.before.flags[set] = static_cast<std::uint8_t>(c >> (16 + 8 * set));
      const bool changes = ((c >> (48 + set)) & 1) != 0;
      entry.after.flags[set] =
          entry.before.flags[set] ^ (changes ? static_cast<std::uint8_t>(a >> (32 + 8 * set)) : 0);
    }
    if (((c >> 56) & 0xFF) == 0) {
      break_a_rule(entry, ((c >> 52) & 1) != 0);
    } else if (!entry.changes_anything()) {
      entry.after.level = static_cast<std::uint16_t>(entry.before.level + 1);
    }
    next_record_ = entry.record + 1;
    return entry;
  }

 private:
  static std::uint64_t gap(std::uint64_t a) {
    return (a & 0xF) == 0 ? (a >> 4) % (std::uint64_t{1} << 40) : (a >> 4) % 4;
  }

  void break_a_rule(ChangeEntry& entry, bool by_order) {
    if (by_order && next_record_ >= 1) {
      entry.record =
          next_record_ - 1 - (next_record_ >= 2 ? 1 : 0);  // the last change's, or before
    } else {
      entry.after.level = entry.before.level;
      entry.after.flags = entry.before.flags;
    }
  }

  std::uint64_t random() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  std::uint64_t state_;
  std::uint64_t next_record_;  // the record after the last change made
};

bool same_header(const JournalHeader& a, const JournalHeader& b) {
  return a.kind == b.kind && a.run_time == b.run_time && a.undone_time == b.undone_time &&
         a.directory_device == b.directory_device && a.directory_inode == b.directory_inode &&
         a.directory_path == b.directory_path && a.users_path == b.users_path &&
         a.users_device == b.users_device && a.users_inode == b.users_inode;
}

using Identities = std::pair<std::optional<FileIdentity>, std::optional<FileIdentity>>;

// What went into the writer, as far as it took it: what a call that failed tried to write is
// there too, since a journal torn by it may hold that.
struct Written {
  JournalHeader header;
  bool header_written = false;
  std::vector<JournalOutput> outputs;  // as last finished
  // Every pair of identities each output was finished with, in order.
  std::vector<std::vector<Identities>> finishes;
  // Every checksum each output was finished with, in order.
  std::vector<std::vector<std::uint32_t>> checksums;
  std::vector<ChangeEntry> changes;
  std::vector<StateChange> states;
  bool committed = false;
};

JournalHeader header_from(Source& in) {
  JournalHeader header;
  header.kind = (in.byte() & 1) != 0 ? JournalKind::undo : JournalKind::run;
  header.run_time = static_cast<std::int64_t>(in.number(8));
  header.undone_time = static_cast<std::int64_t>(in.number(8));
  header.directory_device = in.number(8);
  header.directory_inode = in.number(8);
  header.directory_path = in.text(60);
  header.users_path = in.text(80);
  header.users_device = in.number(8);
  header.users_inode = in.number(8);
  return header;
}

StateChange state_from(Source& in) {
  StateChange state;
  const std::uint8_t seed = in.byte();
  for (std::size_t i = 0; i < kLotteryStateSize; ++i) {
    state.before[i] = static_cast<std::uint8_t>(seed + i);
    state.after[i] = static_cast<std::uint8_t>(seed ^ i);
  }
  state.after[in.number(2) % kLotteryStateSize] = in.byte();
  return state;
}

// One call of the writer as the input says; false when it failed.
bool write_one(Source& in, JournalWriter& writer, Written& written) {
  switch (in.byte() % 4) {
    case 0: {
      JournalOutput output;
      output.kind = static_cast<OutputKind>(1 + in.byte() % 3);
      output.target = in.text(40);  // empty now and then: the writer refuses it
      if (writer.add_output(output)) return false;
      written.outputs.push_back(output);
      written.finishes.emplace_back();
      written.checksums.emplace_back();
      return true;
    }
    case 1: {
      const std::optional<FileIdentity> new_file = in.identity();
      const std::optional<FileIdentity> old_file = in.identity();
      std::optional<std::uint32_t> checksum;
      if ((in.byte() & 1) != 0) checksum = static_cast<std::uint32_t>(in.number(4));
      if (!written.outputs.empty()) {
        written.finishes.back().emplace_back(new_file, old_file);
        if (checksum) written.checksums.back().push_back(*checksum);
        written.outputs.back().new_file = new_file;
        written.outputs.back().old_file = old_file;
        written.outputs.back().new_checksum = checksum;
      }
      return !writer.finish_output(new_file, old_file, checksum);
    }
    case 2: {
      // Up to a record's worth and a little more, so that every way of filling one comes up.
      const std::size_t count = in.number(2) % 1100;
      // On from the last change, so that a journal's changes stay in order across batches.
      ChangeMaker maker(in.number(8),
                        written.changes.empty() ? 0 : written.changes.back().record + 1);
      for (std::size_t i = 0; i < count; ++i) {
        written.changes.push_back(maker.next());
        if (writer.add_change(written.changes.back())) return false;
      }
      return true;
    }
    default:
      written.states.push_back(state_from(in));
      return !writer.add_state_change(written.states.back());
  }
}

Written write_journal(Source& in, testing::MemoryFileOps& files) {
  Written written;
  written.header = header_from(in);
  const std::uint8_t options = in.byte();
  const std::size_t caps[] = {0, 0, 7, 4093};
  files.max_transfer = caps[(options >> 1) % 4];
  if ((options & 0x80) != 0) {
    files.transfer_faults.push_back({.call = testing::FileCall::write_at,
                                     .path = kJournalFileName,
                                     .offset = in.number(3),
                                     .error = ENOSPC});
  }

  JournalWriter writer(files);
  bool failed = writer.create(written.header).has_value();
  written.header_written = !failed;
  const int calls = in.byte() % 12;
  for (int call = 0; call < calls && !failed; ++call)
    failed = !write_one(in, writer, written);
  if (!failed && (options & 1) != 0) {
    failed = writer.commit().has_value();
    written.committed = !failed;
  }
  FUZZ_CHECK(failed || writer.change_count() == written.changes.size());
  writer.close();
  FUZZ_CHECK(files.open_handles() == 0);
  return written;
}

bool same_output(const JournalOutput& read, const JournalOutput& written) {
  return read.kind == written.kind && read.target == written.target;
}

// A journal read whole holds everything that was written.
void check_whole(const Written& written, const ReadBack& back) {
  const Journal& journal = back.journal;
  FUZZ_CHECK(journal.committed);
  FUZZ_CHECK(journal.header && same_header(*journal.header, written.header));
  FUZZ_CHECK(journal.outputs.size() == written.outputs.size());
  for (std::size_t i = 0; i < written.outputs.size(); ++i) {
    FUZZ_CHECK(same_output(journal.outputs[i], written.outputs[i]));
    FUZZ_CHECK(journal.outputs[i].new_file == written.outputs[i].new_file);
    FUZZ_CHECK(journal.outputs[i].old_file == written.outputs[i].old_file);
    FUZZ_CHECK(journal.outputs[i].new_checksum == written.outputs[i].new_checksum);
  }
  FUZZ_CHECK(written.states.empty()
                 ? !journal.state
                 : journal.state && journal.state->before == written.states.back().before &&
                       journal.state->after == written.states.back().after);
  FUZZ_CHECK(back.changes == written.changes);
}

bool among(const std::vector<StateChange>& states, const StateChange& state) {
  return std::any_of(states.begin(), states.end(), [&](const StateChange& written) {
    return written.before == state.before && written.after == state.after;
  });
}

// A journal without its commit mark holds no more than a prefix of what was written: a
// reader never makes up a header, an output, a state or a change.
void check_uncommitted(const Written& written, const ReadBack& back) {
  const Journal& journal = back.journal;
  FUZZ_CHECK(!journal.committed);
  FUZZ_CHECK(!journal.header || same_header(*journal.header, written.header));
  FUZZ_CHECK(journal.outputs.size() <= written.outputs.size());
  for (std::size_t i = 0; i < journal.outputs.size(); ++i) {
    const JournalOutput& output = journal.outputs[i];
    FUZZ_CHECK(same_output(output, written.outputs[i]));
    const Identities read{output.new_file, output.old_file};
    const std::vector<Identities>& finishes = written.finishes[i];
    FUZZ_CHECK(read == Identities{} ||
               std::find(finishes.begin(), finishes.end(), read) != finishes.end());
    const std::vector<std::uint32_t>& checksums = written.checksums[i];
    FUZZ_CHECK(!output.new_checksum || std::find(checksums.begin(), checksums.end(),
                                                 *output.new_checksum) != checksums.end());
  }
  FUZZ_CHECK(!journal.state || among(written.states, *journal.state));
  FUZZ_CHECK(back.for_each_result.has_value());
  FUZZ_CHECK(back.changes.size() <= written.changes.size());
  FUZZ_CHECK(std::equal(back.changes.begin(), back.changes.end(), written.changes.begin()));
}

void check_read(const Written& written, const ReadBack& back, bool whole) {
  check_as_the_writer_makes_it(back);
  if (whole && written.committed) {
    check_whole(written, back);
  } else {
    check_uncommitted(written, back);
  }
}

void check_round_trip(const std::uint8_t* data, std::size_t size) {
  Source in(data, size);
  testing::MemoryFileOps files;
  const Written written = write_journal(in, files);
  const std::uint64_t cut = in.number(4);
  files.max_transfer = 0;
  files.transfer_faults.clear();
  if (files.files.count(kJournalFileName) == 0) {
    FUZZ_CHECK(!written.header_written);
    return;
  }
  check_read(written, read_back(files), /*whole=*/true);

  const std::string bytes = files.files.at(kJournalFileName);
  const std::span<const std::uint8_t> as_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size());
  // What the writer wrote, torn or not, already checks out record by record.
  FUZZ_CHECK(with_checksums_made_right(as_bytes) ==
             std::vector<std::uint8_t>(as_bytes.begin(), as_bytes.end()));
  const std::size_t length = static_cast<std::size_t>(cut % (bytes.size() + 16));
  files.files[kJournalFileName] = bytes.substr(0, length);
  check_read(written, read_back(files), /*whole=*/length >= bytes.size());
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::fuzz::check_as_journal({data, size});
  qv::fuzz::check_as_journal(qv::fuzz::with_checksums_made_right({data, size}));
  qv::fuzz::check_round_trip(data, size);
  return 0;
}
