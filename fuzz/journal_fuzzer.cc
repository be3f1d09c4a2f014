// QUORVINT.JNL, three ways from every input.
//
// As it stands, the input is a journal some run may have left: reading it and handing on its
// changes never fails on its bytes, a journal read as committed hands on exactly the changes it
// counts, as its carrying out relies on, and it is one that the writer, called with what the
// reader made of it, writes byte for byte up to its commit mark.
//
// With every record's checksum made right, the input is what a torn file or a mutation never
// gets past: the records' own fields. The same holds of them: the reader takes for committed
// only a journal in the very form its writer gives one.
//
// Read as instructions, the input makes a journal: a header, outputs, changes and a state image
// go through the writer, over a file system that may move fewer bytes than asked or fill up.
// Read back, the journal holds exactly what was written, and is committed exactly when the
// commit succeeded; cut at any length short of its end, or left by a writer that failed, it
// reads as a journal without its commit mark that holds no more than a prefix of what was
// written.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "fuzz/fuzz_support.h"
#include "quorvint/journal.h"

namespace qv::fuzz {
namespace {

// ---- Reading a journal ------------------------------------------------------------------

// What the reader makes of a journal: the journal, and its changes as for_each_change() hands
// them on, with the size of each batch (one to a changes record).
struct ReadBack {
  Journal journal;
  std::vector<RecordChange> changes;
  std::vector<std::size_t> batch_sizes;
  std::optional<Failure> for_each_result;
};

// Reads the journal in `files`, and checks what every reading keeps: a committed journal has
// its header and hands on, without fail, as many changes as it counts; one without its commit
// mark counts none.
ReadBack read_back(testing::MemoryFileOps& files) {
  ReadBack back;
  int error = 0;
  const FileHandle file = files.open(kJournalFileName, OpenMode::read_only, &error);
  FUZZ_CHECK(file != kNoFile);
  FUZZ_CHECK(read_journal(files, file, &back.journal) == 0);
  back.for_each_result = for_each_change(
      files, file, [&](std::span<const RecordChange> batch) -> std::optional<Failure> {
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
constexpr std::size_t kChecksumSize = 8;

// One record as it lies in the bytes, whether its checksum checks out or not.
struct RawRecord {
  std::uint8_t type = 0;
  std::span<const std::uint8_t> payload;
  std::size_t checksum_at = 0;  // the record's checksum; the next record follows it
};

// The record that begins at `at`, when the bytes hold all of it.
std::optional<RawRecord> record_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (bytes.size() - at < kRecordHead) return std::nullopt;
  const std::uint64_t length = load_little_endian(bytes.data() + at + 1, 4);
  const std::size_t rest = bytes.size() - at - kRecordHead;
  if (rest < length || rest - length < kChecksumSize) return std::nullopt;
  const auto payload = bytes.subspan(at + kRecordHead, static_cast<std::size_t>(length));
  return RawRecord{bytes[at], payload, at + kRecordHead + payload.size()};
}

// Calls the writer as the records of `bytes` say, up to and including the commit mark, with
// what the reader made of them: its header, its outputs and its batches of changes, in order.
// False when no call of the writer writes such a record.
bool replay(std::span<const std::uint8_t> bytes, const ReadBack& read, JournalWriter& writer) {
  std::size_t outputs = 0;
  std::size_t batches = 0;
  std::size_t changes = 0;
  for (auto record = record_at(bytes, 0); record;
       record = record_at(bytes, record->checksum_at + kChecksumSize)) {
    const std::span<const std::uint8_t> payload = record->payload;
    int error = 0;
    switch (record->type) {
      case 1:
        error = writer.create(*read.journal.header);
        break;
      case 2: {
        if (outputs == read.journal.outputs.size()) return false;
        const JournalOutput& output = read.journal.outputs[outputs++];
        error = writer.add_output(output.temporary, output.target);
        break;
      }
      case 3:
        if (payload.size() != 12) return false;
        error =
            writer.finish_output(static_cast<std::size_t>(load_little_endian(payload.data(), 4)),
                                 load_little_endian(payload.data() + 4, 8));
        break;
      case 4:
        if (batches == read.batch_sizes.size()) return false;
        for (std::size_t i = 0; i < read.batch_sizes[batches] && error == 0; ++i)
          error = writer.add_change(read.changes[changes++]);
        ++batches;
        break;
      case 5: {
        if (payload.size() != kLotteryStateSize) return false;
        LotteryImage image;
        std::copy(payload.begin(), payload.end(), image.begin());
        error = writer.add_state_image(image);
        break;
      }
      case 6:
        return writer.commit() == 0;
      default:
        return false;
    }
    if (error != 0) return false;
  }
  return false;
}

// Whether the writer, called as the records say with what the reader read, writes exactly
// `bytes`: nothing may follow a commit mark, since the writer never writes anything after it.
bool writer_writes(std::span<const std::uint8_t> bytes, const ReadBack& read) {
  testing::MemoryFileOps files;
  JournalWriter writer(files);
  if (!replay(bytes, read, writer)) return false;
  writer.close();
  const std::string& written = files.files.at(kJournalFileName);
  return std::equal(written.begin(), written.end(), bytes.begin(), bytes.end(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

void check_as_journal(std::span<const std::uint8_t> bytes) {
  const ReadBack read = read_bytes(bytes);
  if (read.journal.committed) FUZZ_CHECK(writer_writes(bytes, read));
}

// `bytes` with the checksum of every whole record set to what its type, length and payload
// give; a tail too short for a record stays as it is.
std::vector<std::uint8_t> with_checksums_made_right(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> fixed(bytes.begin(), bytes.end());
  std::size_t at = 0;
  while (const auto record = record_at(fixed, at)) {
    const std::size_t end = record->checksum_at;
    const std::uint64_t check =
        journal_checksum(std::span<const std::uint8_t>(fixed).subspan(at, end - at));
    store_little_endian(fixed.data() + end, check, kChecksumSize);
    at = end + kChecksumSize;
  }
  return fixed;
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

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Many changes from a few bytes, as the writer takes them: each changes something, and each
// comes after the one before it, mostly a few records on and now and then a long way, so that
// changes records fill up and distances take every length. About one in 256 breaks one of
// those rules, so that the writer's refusal comes up too.
class ChangeMaker {
 public:
  // The first change is at `first_record` or after it.
  ChangeMaker(std::uint64_t seed, std::uint64_t first_record)
      : state_(seed), next_record_(first_record) {}

  RecordChange next() {
    const std::uint64_t a = random();
    const std::uint64_t b = random();
    const std::uint64_t c = random();
    RecordChange change;
    const std::uint64_t gap = (a & 0xF) == 0 ? (a >> 4) % (std::uint64_t{1} << 40) : (a >> 4) % 4;
    change.record = next_record_ + gap;
    change.level_changed = (b & 1) != 0;
    change.level = static_cast<std::uint16_t>(b >> 1);
    for (std::size_t set = 0; set < 4; ++set) {
      change.flags[set] = static_cast<std::uint8_t>(b >> (17 + 8 * set));
      if (((c >> set) & 1) != 0)
        change.flag_changes[set] = static_cast<std::uint8_t>(c >> (8 + 8 * set));
    }
    if (((c >> 40) & 0xFF) == 0) {
      break_a_rule(change, (c >> 48) & 1);
    } else if (!changes_anything(change)) {
      change.level_changed = true;
    }
    next_record_ = change.record + 1;
    return change;
  }

 private:
  void break_a_rule(RecordChange& change, bool by_order) {
    if (by_order && next_record_ >= 2) {
      change.record = next_record_ - 2;  // before the record of the last change
    } else {
      change.level_changed = false;
      change.flag_changes = {};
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

// The same change as far as a change means anything: the level only when it changes, and a
// flag set's byte only when some of its bits change.
bool same_change(const RecordChange& a, const RecordChange& b) {
  if (a.record != b.record || a.level_changed != b.level_changed ||
      a.flag_changes != b.flag_changes) {
    return false;
  }
  if (a.level_changed && a.level != b.level) return false;
  for (std::size_t set = 0; set < a.flags.size(); ++set) {
    if (a.flag_changes[set] != 0 && a.flags[set] != b.flags[set]) return false;
  }
  return true;
}

bool same_header(const JournalHeader& a, const JournalHeader& b) {
  return a.run_time == b.run_time && a.users_path == b.users_path &&
         a.users_device == b.users_device && a.users_inode == b.users_inode &&
         a.users_length == b.users_length;
}

// What went into the writer, as far as it took it.
struct Written {
  JournalHeader header;
  bool header_written = false;
  std::vector<JournalOutput> outputs;
  // Every size each output was finished with, in order: a torn journal may hold an earlier one.
  std::vector<std::vector<std::uint64_t>> finished_sizes;
  std::vector<RecordChange> changes;
  std::optional<LotteryImage> state_image;
  bool committed = false;
};

Written write_journal(Source& in, testing::MemoryFileOps& files) {
  Written written;
  written.header.run_time = static_cast<std::int64_t>(in.number(8));
  written.header.users_device = in.number(8);
  written.header.users_inode = in.number(8);
  written.header.users_length = in.number(8);
  written.header.users_path = in.text(80);
  const std::uint8_t options = in.byte();
  const std::size_t caps[] = {0, 0, 7, 4093};
  files.max_transfer = caps[(options >> 2) % 4];
  if ((options & 0x80) != 0) {
    files.transfer_faults.push_back({.call = testing::FileCall::write_at,
                                     .path = kJournalFileName,
                                     .offset = in.number(3),
                                     .error = ENOSPC});
  }

  JournalWriter writer(files);
  bool failed = writer.create(written.header) != 0;
  written.header_written = !failed;
  const int operations = in.byte() % 12;
  for (int op = 0; op < operations && !failed; ++op) {
    switch (in.byte() % 3) {
      case 0: {
        const std::string temporary = in.text(40);
        const std::string target = in.text(40);
        failed = writer.add_output(temporary, target) != 0;
        if (!failed) {
          written.outputs.push_back({temporary, target, std::nullopt});
          written.finished_sizes.emplace_back();
        }
        break;
      }
      case 1: {
        if (written.outputs.empty()) break;
        const std::size_t index = in.byte() % written.outputs.size();
        const std::uint64_t size = in.number(8);
        failed = writer.finish_output(index, size) != 0;
        written.finished_sizes[index].push_back(size);
        if (!failed) written.outputs[index].finished_size = size;
        break;
      }
      case 2: {
        // Up to a record's worth and a little more, so that every way of filling one comes up.
        const std::size_t count = in.number(2) % 1100;
        // On from the last change, so that a journal's changes stay in order across batches.
        ChangeMaker maker(in.number(8),
                          written.changes.empty() ? 0 : written.changes.back().record + 1);
        for (std::size_t i = 0; i < count && !failed; ++i) {
          const RecordChange change = maker.next();
          failed = writer.add_change(change) != 0;
          written.changes.push_back(change);
        }
        break;
      }
    }
  }
  if (!failed && (options & 1) != 0) {
    LotteryImage image{};
    for (std::size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<std::uint8_t>(in.byte() ^ i);
    failed = writer.add_state_image(image) != 0;
    if (!failed) written.state_image = image;
  }
  if (!failed && (options & 2) != 0) {
    failed = writer.commit() != 0;
    written.committed = !failed;
  }
  FUZZ_CHECK(writer.change_count() == written.changes.size() || failed);
  writer.close();
  FUZZ_CHECK(files.open_handles() == 0);
  return written;
}

// The writer's journal read back: besides what every reading keeps, each changes record holds
// at least one change and at most a record's worth.
ReadBack read_written(testing::MemoryFileOps& files) {
  ReadBack back = read_back(files);
  for (const std::size_t size : back.batch_sizes)
    FUZZ_CHECK(size >= 1 && size <= 1024);
  return back;
}

// A journal read whole holds everything that was written.
void check_whole(const Written& written, const ReadBack& back) {
  const Journal& journal = back.journal;
  FUZZ_CHECK(journal.committed);
  FUZZ_CHECK(journal.header && same_header(*journal.header, written.header));
  FUZZ_CHECK(journal.outputs.size() == written.outputs.size());
  for (std::size_t i = 0; i < written.outputs.size(); ++i) {
    FUZZ_CHECK(journal.outputs[i].temporary == written.outputs[i].temporary);
    FUZZ_CHECK(journal.outputs[i].target == written.outputs[i].target);
    FUZZ_CHECK(journal.outputs[i].finished_size == written.outputs[i].finished_size);
  }
  FUZZ_CHECK(journal.state_image == written.state_image);
  FUZZ_CHECK(journal.change_count == written.changes.size());
  for (std::size_t i = 0; i < written.changes.size(); ++i)
    FUZZ_CHECK(same_change(back.changes[i], written.changes[i]));
}

// A journal without its commit mark holds no more than a prefix of what was written: a
// reader never makes up a header, an output, a state image or a change.
void check_uncommitted(const Written& written, const ReadBack& back) {
  const Journal& journal = back.journal;
  FUZZ_CHECK(!journal.committed);
  FUZZ_CHECK(!journal.header || same_header(*journal.header, written.header));
  FUZZ_CHECK(journal.outputs.size() <= written.outputs.size());
  for (std::size_t i = 0; i < journal.outputs.size(); ++i) {
    FUZZ_CHECK(journal.outputs[i].temporary == written.outputs[i].temporary);
    FUZZ_CHECK(journal.outputs[i].target == written.outputs[i].target);
    const std::vector<std::uint64_t>& sizes = written.finished_sizes[i];
    FUZZ_CHECK(!journal.outputs[i].finished_size ||
               std::find(sizes.begin(), sizes.end(), *journal.outputs[i].finished_size) !=
                   sizes.end());
  }
  FUZZ_CHECK(!journal.state_image || journal.state_image == written.state_image);
  FUZZ_CHECK(back.for_each_result.has_value());
  FUZZ_CHECK(back.changes.size() <= written.changes.size());
  for (std::size_t i = 0; i < back.changes.size(); ++i)
    FUZZ_CHECK(same_change(back.changes[i], written.changes[i]));
}

void check_round_trip(const std::uint8_t* data, std::size_t size) {
  Source in(data, size);
  testing::MemoryFileOps files;
  const Written written = write_journal(in, files);
  const std::uint64_t cut = in.number(4);
  if (!written.header_written) {
    // Nothing but perhaps part of the header reached the file.
    if (files.files.count(kJournalFileName) != 0) check_uncommitted(written, read_written(files));
    return;
  }
  files.max_transfer = 0;
  files.transfer_faults.clear();
  const ReadBack whole = read_written(files);
  if (written.committed) {
    check_whole(written, whole);
  } else {
    check_uncommitted(written, whole);
  }

  const std::string& bytes = files.files.at(kJournalFileName);
  const std::span<const std::uint8_t> as_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size());
  // What the writer wrote, torn or not, already checks out record by record.
  FUZZ_CHECK(with_checksums_made_right(as_bytes) ==
             std::vector<std::uint8_t>(as_bytes.begin(), as_bytes.end()));
  const std::size_t length = static_cast<std::size_t>(cut % (bytes.size() + 16));
  testing::MemoryFileOps cut_files;
  cut_files.files[kJournalFileName] = bytes.substr(0, length);
  const ReadBack part = read_written(cut_files);
  if (written.committed && length >= bytes.size()) {
    check_whole(written, part);
  } else {
    check_uncommitted(written, part);
  }
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::fuzz::check_as_journal({data, size});
  qv::fuzz::check_as_journal(qv::fuzz::with_checksums_made_right({data, size}));
  qv::fuzz::check_round_trip(data, size);
  return 0;
}
