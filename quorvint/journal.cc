#include "quorvint/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/little_endian.h"
#include "common/user_record.h"

namespace qv {
namespace {

enum RecordType : std::uint8_t {
  kHeaderRecord = 1,
  kOutputRecord = 2,
  kOutputDoneRecord = 3,
  kChangesRecord = 4,
  kStateRecord = 5,
  kCommitRecord = 6,
};

constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'V', 'J', 'N', 'L', 0x1A, 1, 0};
constexpr std::size_t kRecordHead = 5;  // type and length
constexpr std::size_t kChecksumSize = 8;
constexpr std::size_t kChangesPerRecord = 1024;
// No record the writer makes is larger; a length beyond it is a torn or foreign file.
constexpr std::uint32_t kMaxPayload = 1 << 20;
constexpr std::size_t kFlushSize = 64 * 1024;

}  // namespace

std::uint64_t journal_checksum(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t kPrime1 = 0x9E3779B97F4A7C15ull;
  constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  const auto mix = [](std::uint64_t h, std::uint64_t word) {
    h ^= word * kPrime2;
    h = (h << 31) | (h >> 33);
    return h * kPrime1;
  };
  std::uint64_t h = bytes.size() * kPrime1;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8)
    h = mix(h, load_little_endian(bytes.data() + i, 8));
  h = mix(h, load_little_endian(bytes.data() + i, bytes.size() - i));
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  return h;
}

namespace {

void put_bytes(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  append_little_endian(out, value, width);
}

void put_text(std::vector<std::uint8_t>& out, const std::string& text) {
  put_bytes(out, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
}

// Reads fields from a payload; once a field is missing every later one is too.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  std::uint64_t number(std::size_t width) {
    const auto field = bytes(width);
    return load_little_endian(field.data(), field.size());
  }

  std::string text() {
    const auto field = bytes(static_cast<std::size_t>(number(4)));
    return std::string(field.begin(), field.end());
  }

  std::span<const std::uint8_t> bytes(std::size_t size) {
    if (rest_.size() < size) {
      ok_ = false;
      rest_ = {};
      return {};
    }
    const auto value = rest_.first(size);
    rest_ = rest_.subspan(size);
    return value;
  }

  // Every field was there and nothing is left over.
  bool whole() const { return ok_ && rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
  bool ok_ = true;
};

// A change takes a few bytes: its record's distance from the change before it in the same
// record of the journal (a variable-length number, seven bits to a byte), a byte saying what
// changes (bit 0 the level, bits 1 to 4 flag sets A to D), the new level when it changes, and
// for each flag set that changes its new byte and the bits that changed. On a board's first
// run, when every level moves, a change costs four bytes.
void encode_change(std::vector<std::uint8_t>& out, const RecordChange& change,
                   std::uint64_t previous_end) {
  std::uint64_t distance = change.record - previous_end;
  while (distance >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(distance | 0x80));
    distance >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(distance));
  std::uint8_t what = change.level_changed ? 1 : 0;
  for (std::size_t set = 0; set < change.flags.size(); ++set) {
    if (change.flag_changes[set] != 0) what |= static_cast<std::uint8_t>(2u << set);
  }
  out.push_back(what);
  if (change.level_changed) put_bytes(out, change.level, 2);
  for (std::size_t set = 0; set < change.flags.size(); ++set) {
    if (change.flag_changes[set] == 0) continue;
    out.push_back(change.flags[set]);
    out.push_back(change.flag_changes[set]);
  }
}

// Decodes the changes of one changes record into `batch`; false when the payload is not
// exactly what the writer makes.
bool decode_changes(std::span<const std::uint8_t> payload, std::vector<RecordChange>& batch) {
  FieldReader in(payload);
  const std::uint64_t count = in.number(4);
  // The writer makes no changes record without a change, and each change takes at least two
  // bytes: a claim of more cannot be true.
  if (count == 0 || count > payload.size() / 2) return false;
  batch.clear();
  std::uint64_t next = 0;  // the first record the next change may be
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t distance = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint64_t byte = in.number(1);
      if (shift > 56) return false;
      // Only the shortest form is the writer's: no byte of zeros after the first.
      if (shift > 0 && byte == 0) return false;
      distance |= (byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    RecordChange change;
    change.record = next + distance;
    if (change.record < next) return false;  // wrapped around: not the writer's
    const std::uint64_t what = in.number(1);
    if (what == 0 || what > 0x1F) return false;
    change.level_changed = (what & 1) != 0;
    if (change.level_changed) change.level = static_cast<std::uint16_t>(in.number(2));
    for (std::size_t set = 0; set < change.flags.size(); ++set) {
      if ((what & (2u << set)) == 0) continue;
      change.flags[set] = static_cast<std::uint8_t>(in.number(1));
      change.flag_changes[set] = static_cast<std::uint8_t>(in.number(1));
      if (change.flag_changes[set] == 0) return false;
    }
    batch.push_back(change);
    next = change.record + 1;
  }
  return in.whole();
}

// The records of a journal file in order, as long as they check out.
class RecordScanner {
 public:
  RecordScanner(FileOps& ops, FileHandle file) : ops_(ops), file_(file) {}

  // The next whole record; false at the end of the file, at a record that does not check out,
  // or after a read failed (error() then says why).
  bool next(std::uint8_t* type, std::vector<std::uint8_t>* payload) {
    record_start_ = offset_;
    std::uint8_t head[kRecordHead];
    if (!take(head, kRecordHead)) return false;
    const auto length = static_cast<std::size_t>(load_little_endian(head + 1, 4));
    if (length > kMaxPayload) return false;
    record_.assign(head, head + kRecordHead);
    record_.resize(kRecordHead + length);
    std::uint8_t stored[kChecksumSize];
    if (!take(record_.data() + kRecordHead, length) || !take(stored, kChecksumSize)) return false;
    if (journal_checksum(record_) != load_little_endian(stored, kChecksumSize)) return false;
    *type = head[0];
    payload->assign(record_.begin() + kRecordHead, record_.end());
    return true;
  }

  int error() const { return error_; }
  // Whether the file ends right after the last record next() returned.
  bool at_end() {
    std::uint8_t byte = 0;
    return !take(&byte, 1) && error_ == 0;
  }
  // Where the record that next() returned last begins.
  std::uint64_t record_start() const { return record_start_; }

 private:
  bool take(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
      if (position_ == length_) {
        const IoResult got = ops_.read_at(file_, buffer_.data(), buffer_.size(), offset_);
        if (got.error != 0) error_ = got.error;
        if (got.error != 0 || got.bytes == 0) return false;
        position_ = 0;
        length_ = got.bytes;
      }
      const std::size_t n = std::min(size, length_ - position_);
      std::memcpy(out, buffer_.data() + position_, n);
      position_ += n;
      offset_ += n;
      out += n;
      size -= n;
    }
    return true;
  }

  FileOps& ops_;
  FileHandle file_;
  std::array<std::uint8_t, kFlushSize> buffer_{};
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  std::uint64_t offset_ = 0;  // of the next byte take() hands out
  std::uint64_t record_start_ = 0;
  std::vector<std::uint8_t> record_;
  int error_ = 0;
};

std::optional<JournalHeader> decode_header(std::span<const std::uint8_t> payload) {
  FieldReader in(payload);
  const auto magic = in.bytes(kMagic.size());
  if (magic.size() != kMagic.size() || !std::equal(magic.begin(), magic.end(), kMagic.begin())) {
    return std::nullopt;
  }
  JournalHeader header;
  header.run_time = static_cast<std::int64_t>(in.number(8));
  header.users_device = in.number(8);
  header.users_inode = in.number(8);
  header.users_length = in.number(8);
  header.users_path = in.text();
  if (!in.whole()) return std::nullopt;
  return header;
}

}  // namespace

void append_patches(const RecordChange& change, std::vector<BytePatch>& patches) {
  const std::uint64_t base = change.record * kUserRecordSize;
  for (std::size_t set = 0; set < change.flags.size(); ++set) {
    if (change.flag_changes[set] != 0) {
      patches.push_back({base + kFlagsOffset + set, change.flags[set], change.flag_changes[set]});
    }
  }
  if (change.level_changed) {
    const auto level_at = base + static_cast<std::uint64_t>(Field::security_level);
    patches.push_back({level_at, static_cast<std::uint8_t>(change.level & 0xFF), 0xFF});
    patches.push_back({level_at + 1, static_cast<std::uint8_t>(change.level >> 8), 0xFF});
  }
}

JournalWriter::~JournalWriter() {
  close();
}

int JournalWriter::create(const JournalHeader& header) {
  int error = 0;
  file_ = ops_.open(kJournalFileName, OpenMode::create_new, &error);
  if (file_ == kNoFile) return error_ = error;
  buffer_.reserve(2 * kFlushSize);
  std::vector<std::uint8_t> payload(kMagic.begin(), kMagic.end());
  put_bytes(payload, static_cast<std::uint64_t>(header.run_time), 8);
  put_bytes(payload, header.users_device, 8);
  put_bytes(payload, header.users_inode, 8);
  put_bytes(payload, header.users_length, 8);
  put_text(payload, header.users_path);
  return write_record(kHeaderRecord, payload);
}

int JournalWriter::add_output(const std::string& temporary, const std::string& target) {
  std::vector<std::uint8_t> payload;
  put_text(payload, temporary);
  put_text(payload, target);
  if (const int error = write_record(kOutputRecord, payload)) return error;
  outputs_.push_back({temporary, target, std::nullopt});
  if (const int error = flush()) return error;
  if (const int error = ops_.sync(file_)) return error_ = error;
  // The temporary file may be in another directory, whose names a crash treats apart.
  if (!name_durable_) {
    if (const int error = ops_.sync_directory(".")) return error_ = error;
    name_durable_ = true;
  }
  return 0;
}

int JournalWriter::finish_output(std::size_t index, std::uint64_t size) {
  std::vector<std::uint8_t> payload;
  put_bytes(payload, index, 4);
  put_bytes(payload, size, 8);
  if (index < outputs_.size()) outputs_[index].finished_size = size;
  return write_record(kOutputDoneRecord, payload);
}

int JournalWriter::add_change(const RecordChange& change) {
  if (error_ != 0) return error_;
  // The encoding holds changes that change something, in the order of the records.
  if (!changes_anything(change) || (pending_count_ != 0 && change.record < pending_next_)) {
    return error_ = EINVAL;
  }
  if (pending_count_ == 0) {
    put_bytes(pending_changes_, 0, 4);  // the count, filled in later
    pending_next_ = 0;
  }
  encode_change(pending_changes_, change, pending_next_);
  pending_next_ = change.record + 1;
  ++pending_count_;
  ++change_count_;
  return pending_count_ == kChangesPerRecord ? flush_changes() : error_;
}

int JournalWriter::add_state_image(const LotteryImage& image) {
  if (const int error = flush_changes()) return error;
  return write_record(kStateRecord, image);
}

int JournalWriter::commit() {
  if (const int error = flush_changes()) return error;
  std::vector<std::uint8_t> payload;
  put_bytes(payload, change_count_, 8);
  put_bytes(payload, written_, 8);  // where the commit record begins
  if (const int error = write_record(kCommitRecord, payload)) return error;
  if (const int error = flush()) return error;
  if (const int error = ops_.sync(file_)) return error_ = error;
  // The name of a file created in this run is durable only once its directory is.
  if (const int error = ops_.sync_directory(".")) return error_ = error;
  return 0;
}

int JournalWriter::close() {
  if (file_ == kNoFile) return 0;
  flush();
  return ops_.close(std::exchange(file_, kNoFile));
}

int JournalWriter::write_record(std::uint8_t type, std::span<const std::uint8_t> payload) {
  if (error_ != 0) return error_;
  const std::size_t start = buffer_.size();
  buffer_.push_back(type);
  put_bytes(buffer_, payload.size(), 4);
  buffer_.insert(buffer_.end(), payload.begin(), payload.end());
  const std::uint64_t check = journal_checksum(
      std::span<const std::uint8_t>(buffer_).subspan(start, buffer_.size() - start));
  put_bytes(buffer_, check, 8);
  written_ += buffer_.size() - start;
  return buffer_.size() >= kFlushSize ? flush() : 0;
}

int JournalWriter::flush_changes() {
  if (pending_count_ == 0) return error_;
  store_little_endian(pending_changes_.data(), pending_count_, 4);
  const int error = write_record(kChangesRecord, pending_changes_);
  pending_changes_.clear();
  pending_count_ = 0;
  return error;
}

int JournalWriter::flush() {
  if (error_ != 0 || buffer_.empty()) return error_;
  const std::uint64_t at = written_ - buffer_.size();
  error_ = write_fully_at(ops_, file_, buffer_.data(), buffer_.size(), at).error;
  buffer_.clear();
  return error_;
}

int read_journal(FileOps& ops, FileHandle file, Journal* journal) {
  *journal = Journal{};
  RecordScanner scanner(ops, file);
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
  std::vector<RecordChange> batch;
  if (!scanner.next(&type, &payload) || type != kHeaderRecord) return scanner.error();
  journal->header = decode_header(payload);
  if (!journal->header) return 0;
  std::uint64_t changes = 0;
  // The writer fills each changes record up to its size, and writes a shorter one only just
  // before the state image or the commit mark: anything else is no journal of its.
  bool partial_changes = false;
  while (scanner.next(&type, &payload)) {
    FieldReader in(payload);
    if (partial_changes && type != kStateRecord && type != kCommitRecord) return 0;
    partial_changes = false;
    switch (type) {
      case kOutputRecord: {
        JournalOutput output;
        output.temporary = in.text();
        output.target = in.text();
        if (!in.whole()) return 0;
        journal->outputs.push_back(std::move(output));
        break;
      }
      case kOutputDoneRecord: {
        const std::uint64_t index = in.number(4);
        const std::uint64_t size = in.number(8);
        if (!in.whole() || index >= journal->outputs.size()) return 0;
        journal->outputs[static_cast<std::size_t>(index)].finished_size = size;
        break;
      }
      case kChangesRecord: {
        if (!decode_changes(payload, batch)) return 0;
        changes += batch.size();
        partial_changes = batch.size() < kChangesPerRecord;
        continue;  // not a record that may follow a partial changes record
      }
      case kStateRecord: {
        if (payload.size() != kLotteryStateSize) return 0;
        journal->state_image.emplace();
        std::copy(payload.begin(), payload.end(), journal->state_image->begin());
        break;
      }
      case kCommitRecord: {
        const std::uint64_t count = in.number(8);
        const std::uint64_t at = in.number(8);
        if (!in.whole() || count != changes || at != scanner.record_start()) return 0;
        // Nothing follows a commit mark the writer made.
        if (!scanner.at_end()) return scanner.error();
        journal->change_count = changes;
        journal->committed = true;
        return 0;
      }
      default:
        return 0;
    }
  }
  return scanner.error();
}

std::optional<Failure> for_each_change(
    FileOps& ops, FileHandle file,
    const std::function<std::optional<Failure>(std::span<const RecordChange>)>& apply) {
  RecordScanner scanner(ops, file);
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
  std::vector<RecordChange> batch;
  const Failure not_as_written{"QUORVINT.JNL cannot be read as it was written", 0,
                               kJournalFileName};
  while (scanner.next(&type, &payload)) {
    if (type == kCommitRecord) return std::nullopt;
    if (type != kChangesRecord) continue;
    if (!decode_changes(payload, batch)) return not_as_written;
    if (auto failure = apply(batch)) return failure;
  }
  // A journal that read_journal found committed always reaches its commit record.
  if (scanner.error() != 0) return Failure{"Unable to read QUORVINT.JNL", scanner.error()};
  return not_as_written;
}

}  // namespace qv
