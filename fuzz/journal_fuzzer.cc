// QUORVINT.JNL, three ways from every input.
//
// As it stands, the input is a journal some run may have left: reading it and handing on its
// changes never fails on its bytes, and a journal read as committed is one that a writer could
// have written byte for byte up to its commit mark, with all of its changes there to be carried
// out.
//
// With every record's checksum made right, the input is what a torn file or a mutation never
// gets past: the records' own fields. Reading never fails on them either, and a journal read
// as committed hands on exactly the changes it counts, as its carrying out relies on.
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
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "quorvint/journal.h"

namespace qv::fuzz {
namespace {

// ---- The input as a journal -------------------------------------------------------------

// The journal's bytes, record by record, without looking at the checksums: how a writer would
// have had to be called to write them.
class Replay {
 public:
  explicit Replay(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Writes what the records say through a writer, up to and including the commit mark;
  // false when no call of the writer writes such a record.
  bool run(JournalWriter& writer) {
    std::uint8_t type = 0;
    std::span<const std::uint8_t> payload;
    if (!next(&type, &payload) || type != 1) return false;
    JournalHeader header;
    const auto magic = take(payload, 8);
    header.run_time = static_cast<std::int64_t>(number(payload, 8));
    header.users_device = number(payload, 8);
    header.users_inode = number(payload, 8);
    header.users_length = number(payload, 8);
    header.users_path = text(payload);
    constexpr std::uint8_t kMagic[] = {'Q', 'V', 'J', 'N', 'L', 0x1A, 1, 0};
    if (!ok_ || !payload.empty() || std::memcmp(magic.data(), kMagic, 8) != 0) return false;
    if (writer.create(header) != 0) return false;
    while (next(&type, &payload)) {
      if (!replay_record(writer, type, payload)) return false;
      if (type == 6) return true;
    }
    return false;
  }

 private:
  bool replay_record(JournalWriter& writer, std::uint8_t type,
                     std::span<const std::uint8_t> payload) {
    switch (type) {
      case 2: {
        const std::string temporary = text(payload);
        const std::string target = text(payload);
        return ok_ && payload.empty() && writer.add_output(temporary, target) == 0;
      }
      case 3: {
        const auto index = static_cast<std::size_t>(number(payload, 4));
        const std::uint64_t size = number(payload, 8);
        return ok_ && payload.empty() && writer.finish_output(index, size) == 0;
      }
      case 4: {
        // The compact form: for each change the distance from the record after the one
        // before it (seven bits to a byte), what changes, the level, the flag sets.
        const std::uint64_t count = number(payload, 4);
        std::uint64_t next_record = 0;
        for (std::uint64_t i = 0; ok_ && i < count; ++i) {
          std::uint64_t distance = 0;
          for (int shift = 0; ok_ && shift <= 63; shift += 7) {
            const std::uint64_t byte = number(payload, 1);
            distance |= (byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) break;
          }
          RecordChange change;
          change.record = next_record + distance;
          const std::uint64_t what = number(payload, 1);
          change.level_changed = (what & 1) != 0;
          if (change.level_changed) change.level = static_cast<std::uint16_t>(number(payload, 2));
          for (std::size_t set = 0; set < 4; ++set) {
            if ((what & (2u << set)) == 0) continue;
            change.flags[set] = static_cast<std::uint8_t>(number(payload, 1));
            change.flag_changes[set] = static_cast<std::uint8_t>(number(payload, 1));
          }
          if (!ok_ || writer.add_change(change) != 0) return false;
          next_record = change.record + 1;
        }
        return ok_ && payload.empty();
      }
      case 5:
        return payload.size() == kStateImageSize &&
               writer.add_state_image(payload.first<kStateImageSize>()) == 0;
      case 6:
        return writer.commit() == 0;
      default:
        return false;
    }
  }

  bool next(std::uint8_t* type, std::span<const std::uint8_t>* payload) {
    if (bytes_.size() < 5) return false;
    *type = bytes_[0];
    std::span<const std::uint8_t> head = bytes_.subspan(1, 4);
    const std::uint64_t length = number(head, 4);
    if (bytes_.size() - 5 < length || bytes_.size() - 5 - length < 8) return false;
    *payload = bytes_.subspan(5, static_cast<std::size_t>(length));
    bytes_ = bytes_.subspan(5 + static_cast<std::size_t>(length) + 8);
    return true;
  }

  std::span<const std::uint8_t> take(std::span<const std::uint8_t>& in, std::size_t size) {
    if (in.size() < size) {
      ok_ = false;
      in = {};
      static constexpr std::uint8_t kNothing[8] = {};
      return {kNothing, size <= 8 ? size : 0};
    }
    const auto taken = in.first(size);
    in = in.subspan(size);
    return taken;
  }

  std::uint64_t number(std::span<const std::uint8_t>& in, int width) {
    const auto bytes = take(in, static_cast<std::size_t>(width));
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i > 0; --i)
      value = (value << 8) | bytes[i - 1];
    return value;
  }

  std::string text(std::span<const std::uint8_t>& in) {
    const std::uint64_t length = number(in, 4);
    if (!ok_ || in.size() < length) {
      ok_ = false;
      in = {};
      return {};
    }
    const auto bytes = take(in, static_cast<std::size_t>(length));
    return std::string(bytes.begin(), bytes.end());
  }

  std::span<const std::uint8_t> bytes_;  // the records not yet replayed
  bool ok_ = true;
};

// Whether the writer, called as the records say, writes exactly `bytes`: nothing may follow
// a commit mark, since the writer never writes anything after it.
bool writer_writes(std::span<const std::uint8_t> bytes) {
  testing::MemoryFileOps files;
  JournalWriter writer(files);
  if (!Replay(bytes).run(writer)) return false;
  writer.close();
  const std::string& written = files.files.at(kJournalFileName);
  return written.size() == bytes.size() &&
         std::memcmp(written.data(), bytes.data(), written.size()) == 0;
}

struct JournalRead {
  Journal journal;
  std::optional<int> for_each_result;  // when for_each_change was asked
  std::uint64_t handed_on = 0;
};

JournalRead read_as_journal(std::span<const std::uint8_t> bytes, bool only_if_committed) {
  testing::MemoryFileOps files;
  files.files[kJournalFileName].assign(bytes.begin(), bytes.end());
  int error = 0;
  const FileHandle file = files.open(kJournalFileName, OpenMode::read_only, &error);
  FUZZ_CHECK(file != kNoFile);
  JournalRead read;
  FUZZ_CHECK(read_journal(files, file, &read.journal) == 0);
  if (read.journal.committed || !only_if_committed) {
    read.for_each_result = for_each_change(files, file, [&](std::span<const RecordChange> batch) {
      read.handed_on += batch.size();
      return 0;
    });
  }
  files.close(file);
  FUZZ_CHECK(files.open_handles() == 0);
  if (!read.journal.committed) {
    FUZZ_CHECK(read.journal.change_count == 0);
  } else {
    FUZZ_CHECK(read.journal.header.has_value());
    FUZZ_CHECK(read.for_each_result == 0);
    FUZZ_CHECK(read.handed_on == read.journal.change_count);
  }
  return read;
}

void check_as_journal(std::span<const std::uint8_t> bytes) {
  const JournalRead read = read_as_journal(bytes, /*only_if_committed=*/false);
  if (read.journal.committed) FUZZ_CHECK(writer_writes(bytes));
}

// `bytes` with the checksum of every whole record set to what its type, length and payload
// give; a tail too short for a record stays as it is.
std::vector<std::uint8_t> with_checksums_made_right(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> fixed(bytes.begin(), bytes.end());
  std::size_t at = 0;
  while (fixed.size() - at >= 5) {
    const std::uint64_t length = static_cast<std::uint64_t>(fixed[at + 1]) |
                                 (static_cast<std::uint64_t>(fixed[at + 2]) << 8) |
                                 (static_cast<std::uint64_t>(fixed[at + 3]) << 16) |
                                 (static_cast<std::uint64_t>(fixed[at + 4]) << 24);
    if (fixed.size() - at - 5 < length || fixed.size() - at - 5 - length < 8) break;
    const std::size_t end = at + 5 + static_cast<std::size_t>(length);
    const std::uint64_t check =
        journal_checksum(std::span<const std::uint8_t>(fixed).subspan(at, end - at));
    for (std::size_t i = 0; i < 8; ++i)
      fixed[end + i] = static_cast<std::uint8_t>(check >> (8 * i));
    at = end + 8;
  }
  return fixed;
}

// Records whose checksums were forged need not be any writer's, but reading them must still
// not fail, and a committed journal must still hand on what it counts; for_each_change() is
// asked of every one, committed or not, as a journal might change between two readings.
void check_with_checksums_made_right(std::span<const std::uint8_t> bytes) {
  const std::vector<std::uint8_t> fixed = with_checksums_made_right(bytes);
  read_as_journal(fixed, /*only_if_committed=*/false);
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

// Many changes from a few bytes.
class ChangeMaker {
 public:
  explicit ChangeMaker(std::uint64_t seed) : state_(seed) {}

  RecordChange next() {
    const std::uint64_t a = random();
    const std::uint64_t b = random();
    RecordChange change;
    change.record = (a & 1) != 0 ? a >> 1 : (a >> 1) % 100000;
    change.level_changed = (b & 1) != 0;
    change.level = static_cast<std::uint16_t>(b >> 1);
    for (std::size_t set = 0; set < 4; ++set) {
      change.flags[set] = static_cast<std::uint8_t>(b >> (17 + 8 * set));
      change.flag_changes[set] = static_cast<std::uint8_t>(a >> (8 * set + 3));
    }
    return change;
  }

 private:
  std::uint64_t random() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  std::uint64_t state_;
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
  std::optional<std::array<std::uint8_t, kStateImageSize>> state_image;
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
        ChangeMaker maker(in.number(8));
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
    std::array<std::uint8_t, kStateImageSize> image{};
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

struct ReadBack {
  Journal journal;
  std::vector<RecordChange> changes;
  int for_each_result = 0;
};

ReadBack read_back(testing::MemoryFileOps& files) {
  ReadBack back;
  int error = 0;
  const FileHandle file = files.open(kJournalFileName, OpenMode::read_only, &error);
  FUZZ_CHECK(file != kNoFile);
  FUZZ_CHECK(read_journal(files, file, &back.journal) == 0);
  back.for_each_result = for_each_change(files, file, [&](std::span<const RecordChange> batch) {
    FUZZ_CHECK(!batch.empty() && batch.size() <= 1024);
    back.changes.insert(back.changes.end(), batch.begin(), batch.end());
    return 0;
  });
  files.close(file);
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
  FUZZ_CHECK(back.for_each_result == 0);
  FUZZ_CHECK(back.changes.size() == written.changes.size());
  for (std::size_t i = 0; i < written.changes.size(); ++i)
    FUZZ_CHECK(same_change(back.changes[i], written.changes[i]));
}

// A journal without its commit mark holds no more than a prefix of what was written: a
// reader never makes up a header, an output, a state image or a change.
void check_uncommitted(const Written& written, const ReadBack& back) {
  const Journal& journal = back.journal;
  FUZZ_CHECK(!journal.committed);
  FUZZ_CHECK(journal.change_count == 0);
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
  FUZZ_CHECK(back.for_each_result != 0);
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
    if (files.files.count(kJournalFileName) != 0) check_uncommitted(written, read_back(files));
    return;
  }
  files.max_transfer = 0;
  files.transfer_faults.clear();
  const ReadBack whole = read_back(files);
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
  const ReadBack part = read_back(cut_files);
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
  qv::fuzz::check_with_checksums_made_right({data, size});
  qv::fuzz::check_round_trip(data, size);
  return 0;
}
