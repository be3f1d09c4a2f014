#include "quorvint/journal.h"

// Header-only, as the library offers itself: the program maps one shared library fewer.
#define XXH_INLINE_ALL
#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/little_endian.h"

namespace qv {
namespace {

enum RecordType : std::uint8_t {
  kHeaderRecord = 1,
  kOutputRecord = 2,
  kOutputDoneRecord = 3,
  kNameOnlyChangesRecord = 4,  // the version before's: entries without their counts
  kStateRecord = 5,
  kCommitRecord = 6,
  kNoteRecord = 7,  // after the commit mark only
  // After an output's done record: the CRC-32 of its new file. Numbered apart from the types
  // above, which others may follow in turn.
  kOutputChecksumRecord = 0x11,
  // The changes, each with the fingerprint of its counts: apart from the others too.
  kChangesRecord = 20,
};

bool is_changes_record(std::uint8_t type) {
  return type == kChangesRecord || type == kNameOnlyChangesRecord;
}

std::size_t entry_size_of(std::uint8_t changes_type) {
  return changes_type == kChangesRecord ? kChangeEntrySize : kNameOnlyChangeEntrySize;
}

constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'V', 'J', 'N', 'L', 0x1A, 2, 0};
constexpr std::size_t kRecordHead = 5;  // type and length
constexpr std::size_t kChecksumSize = 4;
constexpr std::size_t kEntriesPerRecord = 1024;
// No record the writer makes is larger; a length beyond it is a torn or foreign file.
constexpr std::uint32_t kMaxPayload = 1 << 20;
constexpr std::size_t kFlushSize = 64 * 1024;

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

void put_number(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  append_little_endian(out, value, width);
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  put_number(out, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
}

void put_identity(std::vector<std::uint8_t>& out, const std::optional<FileIdentity>& file) {
  out.push_back(file ? 1 : 0);
  const FileIdentity identity = file.value_or(FileIdentity{});
  put_number(out, identity.device, 8);
  put_number(out, identity.inode, 8);
  put_number(out, identity.size, 8);
}

// Stored in place, all 28 bytes at once: an entry is added for every changed record, and
// appending it a byte at a time cost a check of the room for each byte.
void put_entry(std::vector<std::uint8_t>& out, const ChangeEntry& entry) {
  const std::size_t at = out.size();
  out.resize(at + kChangeEntrySize);
  std::uint8_t* bytes = out.data() + at;
  store_little_endian(bytes, entry.record, 8);
  store_little_endian(bytes + 8, entry.fingerprint, 4);
  store_little_endian(bytes + 12, entry.counts.value_or(0), 4);
  store_little_endian(bytes + 16, entry.before.level, 2);
  store_little_endian(bytes + 18, entry.after.level, 2);
  std::memcpy(bytes + 20, entry.before.flags.data(), entry.before.flags.size());
  std::memcpy(bytes + 24, entry.after.flags.data(), entry.after.flags.size());
}

// Reads fields from a payload; once a field is missing every later one is too.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  std::uint64_t number(std::size_t width) {
    const auto field = bytes(width);
    return field.size() == width ? load_little_endian(field.data(), width) : 0;
  }

  std::string text() {
    const auto field = bytes(static_cast<std::size_t>(number(4)));
    return std::string(field.begin(), field.end());
  }

  std::optional<FileIdentity> identity() {
    const bool present = number(1) == 1;
    FileIdentity identity;
    identity.device = number(8);
    identity.inode = number(8);
    identity.size = number(8);
    if (!present) return std::nullopt;
    return identity;
  }

  template <std::size_t N>
  std::array<std::uint8_t, N> array() {
    std::array<std::uint8_t, N> out{};
    const auto field = bytes(N);
    std::copy(field.begin(), field.end(), out.begin());
    return out;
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
  // Every field was there.
  bool complete() const { return ok_; }

 private:
  std::span<const std::uint8_t> rest_;
  bool ok_ = true;
};

// Taken from fixed places, as put_entry() stores it: every entry read is taken once per
// reading of the journal, and an undo reads its run's a few times. REQUIRES: `bytes` holds the
// whole entry, kChangeEntrySize bytes with counts and kNameOnlyChangeEntrySize without.
ChangeEntry take_entry(const std::uint8_t* bytes, bool with_counts) {
  ChangeEntry entry;
  entry.record = load_little_endian<8>(bytes);
  entry.fingerprint = static_cast<std::uint32_t>(load_little_endian<4>(bytes + 8));
  entry.name_only = !with_counts;
  const std::uint8_t* values = bytes + 12;
  if (with_counts) {
    entry.counts = static_cast<std::uint32_t>(load_little_endian<4>(values));
    values += 4;
  }
  entry.before.level = static_cast<std::uint16_t>(load_little_endian<2>(values));
  entry.after.level = static_cast<std::uint16_t>(load_little_endian<2>(values + 2));
  std::memcpy(entry.before.flags.data(), values + 4, entry.before.flags.size());
  std::memcpy(entry.after.flags.data(), values + 8, entry.after.flags.size());
  return entry;
}

// What the changes records of a journal have been so far, read in order: the type of the first
// (none before it), and the record of the last entry (none before the first).
struct ChangesSoFar {
  std::optional<std::uint8_t> type;
  std::optional<std::uint64_t> last_record;
};

// The entries of one changes record of `type`, or false when its payload is not a whole number
// of entries that change something, in the order of their records and after those of the
// changes records before it, or when those were of the other type. The order holds across
// records, as the writer keeps it, so that no record is changed twice.
bool decode_changes(std::uint8_t type, std::span<const std::uint8_t> payload, ChangesSoFar* so_far,
                    std::vector<ChangeEntry>& batch) {
  batch.clear();
  if (so_far->type && *so_far->type != type) return false;
  so_far->type = type;
  const std::size_t entry_size = entry_size_of(type);
  if (payload.empty() || payload.size() % entry_size != 0) return false;
  std::optional<std::uint64_t>* last_record = &so_far->last_record;
  const std::size_t count = payload.size() / entry_size;
  batch.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ChangeEntry entry = take_entry(payload.data() + i * entry_size, type == kChangesRecord);
    if (!entry.changes_anything()) return false;
    if (*last_record && entry.record <= **last_record) return false;
    *last_record = entry.record;
    batch.push_back(entry);
  }
  return true;
}

bool is_journal_kind(std::uint64_t kind) {
  return kind == static_cast<std::uint8_t>(JournalKind::run) ||
         kind == static_cast<std::uint8_t>(JournalKind::undo);
}

std::optional<JournalHeader> decode_header(std::span<const std::uint8_t> payload) {
  FieldReader in(payload);
  const auto magic = in.bytes(kMagic.size());
  if (magic.size() != kMagic.size() || !std::equal(magic.begin(), magic.end(), kMagic.begin())) {
    return std::nullopt;
  }
  JournalHeader header;
  const std::uint64_t kind = in.number(1);
  if (!is_journal_kind(kind)) return std::nullopt;
  header.kind = static_cast<JournalKind>(kind);
  header.run_time = static_cast<std::int64_t>(in.number(8));
  header.undone_time = static_cast<std::int64_t>(in.number(8));
  header.directory_device = in.number(8);
  header.directory_inode = in.number(8);
  header.directory_path = in.text();
  header.users_path = in.text();
  header.users_device = in.number(8);
  header.users_inode = in.number(8);
  if (!in.whole()) return std::nullopt;
  return header;
}

std::optional<JournalOutput> decode_output(std::span<const std::uint8_t> payload) {
  FieldReader in(payload);
  const std::uint64_t kind = in.number(1);
  if (kind < static_cast<std::uint8_t>(OutputKind::replace) ||
      kind > static_cast<std::uint8_t>(OutputKind::remove)) {
    return std::nullopt;
  }
  JournalOutput output;
  output.kind = static_cast<OutputKind>(kind);
  output.target = in.text();
  if (!in.whole() || output.target.empty()) return std::nullopt;
  return output;
}

// The count of words and each word; then, only when the run finished an interrupted one first,
// that journal's kind and its two times. A reader of the version before reads the words and
// passes over the rest.
void put_note(std::vector<std::uint8_t>& out, const RunNote& note) {
  put_number(out, note.mass_edit.size(), 1);
  for (const std::string& word : note.mass_edit)
    put_text(out, word);
  if (const auto& finished = note.finished_first) {
    out.push_back(static_cast<std::uint8_t>(finished->kind));
    put_number(out, static_cast<std::uint64_t>(finished->run_time), 8);
    put_number(out, static_cast<std::uint64_t>(finished->undone_time), 8);
  }
}

// A later version may add fields after these, which this one passes over; one with nothing
// finished first and more to say writes kind 0.
std::optional<RunNote> decode_note(std::span<const std::uint8_t> payload) {
  FieldReader in(payload);
  RunNote note;
  const auto words = static_cast<std::size_t>(in.number(1));
  for (std::size_t i = 0; i < words; ++i)
    note.mass_edit.push_back(in.text());
  if (!in.complete()) return std::nullopt;
  if (in.whole()) return note;
  const std::uint64_t kind = in.number(1);
  InterruptedJournal finished;
  finished.run_time = static_cast<std::int64_t>(in.number(8));
  finished.undone_time = static_cast<std::int64_t>(in.number(8));
  if (in.complete() && is_journal_kind(kind)) {
    finished.kind = static_cast<JournalKind>(kind);
    note.finished_first = finished;
  }
  return note;
}

// The records of a journal file in order, as long as they check out.
class RecordScanner {
 public:
  RecordScanner(FileOps& ops, FileHandle file) : ops_(ops), file_(file) {}

  // The next whole record, its payload in place until the next call; false at the end of the
  // file, at a record that does not check out, or after a read failed (error() then says why).
  bool next(std::uint8_t* type, std::span<const std::uint8_t>* payload) {
    mismatched_ = false;
    std::uint8_t head[kRecordHead];
    if (!take(head, kRecordHead)) return false;
    const auto length = static_cast<std::size_t>(load_little_endian(head + 1, 4));
    if (length > kMaxPayload) return false;
    record_.assign(head, head + kRecordHead);
    record_.resize(kRecordHead + length);
    std::uint8_t stored[kChecksumSize];
    if (!take(record_.data() + kRecordHead, length) || !take(stored, kChecksumSize)) return false;
    if (crc_of(record_) != load_little_endian(stored, kChecksumSize)) {
      mismatched_ = true;
      return false;
    }
    *type = head[0];
    *payload = std::span<const std::uint8_t>(record_).subspan(kRecordHead);
    return true;
  }

  int error() const { return error_; }

  // After a whole record that did not check out: whether a commit mark that does lies further
  // on. A crash only ever tears a journal's tail; a bad record before a good commit mark is
  // damage to a journal whose run had committed.
  bool commit_mark_follows() {
    std::uint8_t type = 0;
    std::span<const std::uint8_t> payload;
    while (mismatched_) {
      while (next(&type, &payload)) {
        if (type == kCommitRecord) return true;
      }
    }
    return false;
  }

 private:
  bool take(std::uint8_t* out, std::size_t size) {
    const IoResult got = read_fully_at(ops_, file_, out, size, offset_);
    offset_ += got.bytes;
    if (got.error != 0) error_ = got.error;
    return got.error == 0 && got.bytes == size;
  }

  FileOps& ops_;
  FileHandle file_;
  std::uint64_t offset_ = 0;  // of the next byte take() reads
  std::vector<std::uint8_t> record_;
  int error_ = 0;
  bool mismatched_ = false;  // the last record read whole failed its checksum
};

Failure unreadable(std::string_view name, int error) {
  return Failure{"Unable to read " + std::string(name), error, std::string(name)};
}

}  // namespace

// xxHash rather than the records' CRC-32: the key is taken of every changed record in the pass
// and again before the record is written, and of every record twice by an undo. XXH3 over the
// whole field, whatever the name's length, takes the same path through the hash every time.
std::uint64_t name_key(const UserRecord& record) {
  return XXH3_64bits(record.bytes.data(), 1 + kMaxNameLength);
}

std::uint32_t name_only_fingerprint(const UserRecord& record) {
  return XXH32(record.bytes.data(), 1 + kMaxNameLength, 0);
}

// XXH3 rather than XXH32: on 16 bytes it takes a few multiplications where XXH32 takes its
// rounds, and it is taken twice for every changed record too. The 16 bytes are put together as
// two numbers, each stored whole, since the hash reads them back as two numbers: stored a
// field at a time, every read would wait for the stores to drain.
std::uint32_t counts_fingerprint(const UserRecord& record) {
  constexpr std::size_t kFrom = static_cast<std::size_t>(Field::msgs);
  // Bytes 130 to 133 are the opaque pair after the messages and the level.
  constexpr std::uint64_t kNotCounts = 0x0000'FFFF'FFFF'0000;
  const std::uint64_t low = load_little_endian<8>(record.bytes.data() + kFrom) & ~kNotCounts;
  const std::uint64_t high = load_little_endian<8>(record.bytes.data() + kFrom + 8);
  std::array<std::uint8_t, 16> counts;
  store_little_endian(counts.data(), low, 8);
  store_little_endian(counts.data() + 8, high, 8);
  return static_cast<std::uint32_t>(XXH3_64bits(counts.data(), counts.size()));
}

void append_change_entry(std::vector<std::uint8_t>& out, const ChangeEntry& entry) {
  put_entry(out, entry);
}

ChangeEntry read_change_entry(std::span<const std::uint8_t> bytes) {
  return take_entry(bytes.first(kChangeEntrySize).data(), /*with_counts=*/true);
}

JournalWriter::~JournalWriter() {
  close();
}

std::optional<Failure> JournalWriter::failed(int error) {
  if (error_ == 0) error_ = error;
  if (error_ == 0) return std::nullopt;
  return Failure{"Unable to write QUORVINT.JNL", error_, kJournalFileName};
}

std::optional<Failure> JournalWriter::create(const JournalHeader& header) {
  int error = 0;
  // Only this user may read what the run will change, or write to it before the commit; the
  // journal keeps the mode as QUORVINT.LST.
  file_ = ops_.open(kJournalFileName, OpenMode::create_private, &error);
  if (file_ == kNoFile) return failed(error);
  // Room for what waits to be written and one more record of changes, the largest the run makes.
  buffer_.reserve(kFlushSize + kEntriesPerRecord * kChangeEntrySize + 1024);
  std::vector<std::uint8_t> payload(kMagic.begin(), kMagic.end());
  payload.push_back(static_cast<std::uint8_t>(header.kind));
  put_number(payload, static_cast<std::uint64_t>(header.run_time), 8);
  put_number(payload, static_cast<std::uint64_t>(header.undone_time), 8);
  put_number(payload, header.directory_device, 8);
  put_number(payload, header.directory_inode, 8);
  put_text(payload, header.directory_path);
  put_text(payload, header.users_path);
  put_number(payload, header.users_device, 8);
  put_number(payload, header.users_inode, 8);
  return write_record(kHeaderRecord, payload);
}

std::optional<Failure> JournalWriter::add_output(const JournalOutput& output) {
  // The reader refuses an output without a target: the names the commit acts on follow from it.
  if (error_ == 0 && output.target.empty()) error_ = EINVAL;
  if (auto failure = failed(0)) return failure;
  std::vector<std::uint8_t> payload;
  payload.push_back(static_cast<std::uint8_t>(output.kind));
  put_text(payload, output.target);
  if (auto failure = write_record(kOutputRecord, payload)) return failure;
  outputs_.push_back({output.kind, output.target, std::nullopt, std::nullopt, std::nullopt});
  if (auto failure = flush()) return failure;
  if (auto failure = failed(ops_.sync(file_))) return failure;
  // The new file may be in another directory, whose names a crash treats apart.
  if (!name_durable_) {
    if (auto failure = failed(ops_.sync_directory("."))) return failure;
    name_durable_ = true;
  }
  return std::nullopt;
}

std::optional<Failure> JournalWriter::finish_output(std::optional<FileIdentity> new_file,
                                                    std::optional<FileIdentity> old_file,
                                                    std::optional<std::uint32_t> new_checksum) {
  if (outputs_.empty()) return failed(EINVAL);
  const std::uint64_t index = outputs_.size() - 1;
  std::vector<std::uint8_t> payload;
  put_number(payload, index, 4);
  put_identity(payload, new_file);
  put_identity(payload, old_file);
  outputs_.back().new_file = new_file;
  outputs_.back().old_file = old_file;
  outputs_.back().new_checksum = new_checksum;
  if (auto failure = write_record(kOutputDoneRecord, payload)) return failure;
  if (!new_checksum) return std::nullopt;
  payload.clear();
  put_number(payload, index, 4);
  put_number(payload, *new_checksum, 4);
  return write_record(kOutputChecksumRecord, payload);
}

std::optional<Failure> JournalWriter::add_change(const ChangeEntry& entry) {
  const bool in_order = !last_record_ || entry.record > *last_record_;
  const bool this_version = entry.counts && !entry.name_only;
  if (error_ == 0 && (!entry.changes_anything() || !in_order || !this_version)) error_ = EINVAL;
  if (error_ != 0) return failed(error_);
  put_entry(pending_, entry);
  last_record_ = entry.record;
  ++change_count_;
  if (pending_.size() < kEntriesPerRecord * kChangeEntrySize) return std::nullopt;
  return flush_changes();
}

std::optional<Failure> JournalWriter::add_state_change(const StateChange& state) {
  if (auto failure = flush_changes()) return failure;
  std::vector<std::uint8_t> payload(state.before.begin(), state.before.end());
  payload.insert(payload.end(), state.after.begin(), state.after.end());
  return write_record(kStateRecord, payload);
}

std::optional<Failure> JournalWriter::commit(const RunNote* note) {
  if (auto failure = flush_changes()) return failure;
  std::vector<std::uint8_t> payload;
  put_number(payload, change_count_, 8);
  if (auto failure = write_record(kCommitRecord, payload)) return failure;
  if (note != nullptr) {
    payload.clear();
    put_note(payload, *note);
    if (auto failure = write_record(kNoteRecord, payload)) return failure;
  }
  if (auto failure = flush()) return failure;
  // Nothing more is written: the room is the commit's.
  std::vector<std::uint8_t>().swap(buffer_);
  std::vector<std::uint8_t>().swap(pending_);
  if (auto failure = failed(ops_.sync(file_))) return failure;
  // The name of a file created in this run is durable only once its directory is.
  return failed(ops_.sync_directory("."));
}

void JournalWriter::close() {
  if (file_ == kNoFile) return;
  flush();
  ops_.close(std::exchange(file_, kNoFile));
}

std::optional<Failure> JournalWriter::write_record(std::uint8_t type,
                                                   std::span<const std::uint8_t> payload) {
  if (auto failure = failed(0)) return failure;
  const std::size_t start = buffer_.size();
  buffer_.push_back(type);
  put_number(buffer_, payload.size(), 4);
  buffer_.insert(buffer_.end(), payload.begin(), payload.end());
  const std::uint32_t check =
      crc_of(std::span<const std::uint8_t>(buffer_).subspan(start, buffer_.size() - start));
  put_number(buffer_, check, kChecksumSize);
  written_ += buffer_.size() - start;
  return buffer_.size() >= kFlushSize ? flush() : std::nullopt;
}

std::optional<Failure> JournalWriter::flush_changes() {
  if (pending_.empty()) return failed(0);
  auto failure = write_record(kChangesRecord, pending_);
  pending_.clear();
  return failure;
}

std::optional<Failure> JournalWriter::flush() {
  if (error_ != 0 || buffer_.empty()) return failed(0);
  const std::uint64_t at = written_ - buffer_.size();
  const int error = write_fully_at(ops_, file_, buffer_.data(), buffer_.size(), at).error;
  buffer_.clear();
  return failed(error);
}

std::optional<Failure> read_journal(FileOps& ops, FileHandle file, std::string_view name,
                                    Journal* journal) {
  *journal = Journal{};
  RecordScanner scanner(ops, file);
  std::uint8_t type = 0;
  std::span<const std::uint8_t> payload;
  std::vector<ChangeEntry> batch;
  ChangesSoFar changes_so_far;
  const auto ended = [&]() -> std::optional<Failure> {
    if (scanner.error() != 0) return unreadable(name, scanner.error());
    return std::nullopt;
  };
  if (!scanner.next(&type, &payload) || type != kHeaderRecord) return ended();
  journal->header = decode_header(payload);
  if (!journal->header) return std::nullopt;
  std::uint64_t changes = 0;
  while (scanner.next(&type, &payload)) {
    FieldReader in(payload);
    switch (type) {
      case kOutputRecord: {
        std::optional<JournalOutput> output = decode_output(payload);
        if (!output) return std::nullopt;
        journal->outputs.push_back(std::move(*output));
        break;
      }
      case kOutputDoneRecord: {
        const std::uint64_t index = in.number(4);
        const std::optional<FileIdentity> new_file = in.identity();
        const std::optional<FileIdentity> old_file = in.identity();
        if (!in.whole() || index >= journal->outputs.size()) return std::nullopt;
        JournalOutput& output = journal->outputs[static_cast<std::size_t>(index)];
        output.new_file = new_file;
        output.old_file = old_file;
        output.new_checksum.reset();  // a checksum record after this one gives it
        break;
      }
      // What the new file of the output finished last holds.
      case kOutputChecksumRecord: {
        const std::uint64_t index = in.number(4);
        const auto checksum = static_cast<std::uint32_t>(in.number(4));
        if (!in.whole() || index >= journal->outputs.size()) return std::nullopt;
        journal->outputs[static_cast<std::size_t>(index)].new_checksum = checksum;
        break;
      }
      case kChangesRecord:
      case kNameOnlyChangesRecord:
        if (!decode_changes(type, payload, &changes_so_far, batch)) return std::nullopt;
        changes += batch.size();
        break;
      case kStateRecord: {
        if (payload.size() != 2 * kLotteryStateSize) return std::nullopt;
        StateChange state;
        state.before = in.array<kLotteryStateSize>();
        state.after = in.array<kLotteryStateSize>();
        journal->state = state;
        break;
      }
      case kCommitRecord:
        if (in.number(8) != changes || !in.whole()) return std::nullopt;
        journal->change_count = changes;
        journal->committed = true;
        // The note only tells: a note torn or unreadable leaves a committed journal committed.
        if (scanner.next(&type, &payload) && type == kNoteRecord) {
          journal->note = decode_note(payload);
        }
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }
  journal->damaged = scanner.commit_mark_follows();
  return ended();
}

std::optional<Failure> for_each_change(
    FileOps& ops, FileHandle file, std::string_view name,
    const std::function<std::optional<Failure>(std::span<const ChangeEntry>)>& apply) {
  RecordScanner scanner(ops, file);
  std::uint8_t type = 0;
  std::span<const std::uint8_t> payload;
  std::vector<ChangeEntry> batch;
  ChangesSoFar changes_so_far;
  const Failure not_as_written{std::string(name) + " cannot be read as it was written", 0,
                               std::string(name)};
  while (scanner.next(&type, &payload)) {
    if (type == kCommitRecord) return std::nullopt;
    if (!is_changes_record(type)) continue;
    if (!decode_changes(type, payload, &changes_so_far, batch)) return not_as_written;
    if (auto failure = apply(batch)) return failure;
  }
  // A journal that read_journal found committed always reaches its commit record.
  if (scanner.error() != 0) return unreadable(name, scanner.error());
  return not_as_written;
}

}  // namespace qv
