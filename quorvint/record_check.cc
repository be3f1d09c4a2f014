#include "quorvint/record_check.h"

#include <algorithm>
#include <limits>

#include "common/text_builder.h"
#include "common/users_file.h"

namespace qv {
namespace {

// The value of a Field serves as the byte offset of that field in the record.
constexpr std::size_t kLevelOffset = static_cast<std::size_t>(Field::security_level);

// No users file reaches this record: the offset of a window from it on would not fit a file
// offset, and multiplied out it would wrap around to a record near the start of the file.
constexpr std::uint64_t kBeyondAnyFile =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / kUserRecordSize -
    kRecordsPerBlock;

// The six bytes a change may write, in the order they lie in the record: the flag sets A to D,
// then the level, low byte first.
struct ChangedByte {
  std::size_t offset;
  std::uint8_t before;
  std::uint8_t after;
};

std::array<ChangedByte, kChangedBytes> changed_bytes(const ChangeEntry& entry) {
  std::array<ChangedByte, kChangedBytes> bytes{};
  for (std::size_t set = 0; set < 4; ++set) {
    bytes[set] = {kFlagsOffset + set, entry.before.flags[set], entry.after.flags[set]};
  }
  bytes[4] = {kLevelOffset, static_cast<std::uint8_t>(entry.before.level & 0xFF),
              static_cast<std::uint8_t>(entry.after.level & 0xFF)};
  bytes[5] = {kLevelOffset + 1, static_cast<std::uint8_t>(entry.before.level >> 8),
              static_cast<std::uint8_t>(entry.after.level >> 8)};
  return bytes;
}

std::string level_and_flags_text(const LevelAndFlags& held) {
  std::string text;
  // Signed, as the level manager reckons levels and its dry run shows them.
  TextBuilder(text)
      .text("level ")
      .number(static_cast<std::int16_t>(held.level))
      .text(" and flags ");
  return text + flags_text(held.flags);
}

}  // namespace

RecordCheck check_record(const ChangeEntry& entry, const UserRecord& now) {
  return check_record(entry, now, entry.name_only ? 0 : name_key(now));
}

RecordCheck check_record(const ChangeEntry& entry, const UserRecord& now, std::uint64_t now_key) {
  // One object for every return, built where the caller receives it: a record is checked twice
  // for every change, and a copy of the whole check costs more than the check.
  RecordCheck check;
  const std::uint32_t user =
      entry.name_only ? name_only_fingerprint(now) : user_fingerprint(now_key);
  if (user != entry.fingerprint) {
    check.standing = RecordStanding::other_user;
    return check;
  }
  for (const ChangedByte& byte : changed_bytes(entry)) {
    const std::uint8_t held = now.bytes[byte.offset];
    if (held == byte.after) continue;
    if (held != byte.before) {
      check.standing = RecordStanding::edited;
      check.write_count = 0;
      return check;
    }
    // Bytes that lie side by side are written with one call.
    BytesToWrite* last = check.write_count == 0 ? nullptr : &check.writes[check.write_count - 1];
    if (last == nullptr || last->offset + last->size != byte.offset) {
      last = &check.writes[check.write_count++];
      last->offset = byte.offset;
      last->size = 0;
    }
    last->bytes[last->size++] = byte.after;
  }
  // Also over the after values: a record of the same name swapped in may hold them already,
  // and would be counted as changed when it was not. After a crash between the write and the
  // next attempt, the record is named though it got its change.
  if (entry.counts && counts_fingerprint(now) != *entry.counts) {
    check.standing = RecordStanding::counts_changed;
    check.write_count = 0;
    return check;
  }
  check.standing = check.write_count == 0 ? RecordStanding::done : RecordStanding::to_write;
  return check;
}

std::string flags_text(const std::array<std::uint8_t, 4>& flags) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string text;
  for (std::size_t set = 0; set < flags.size(); ++set) {
    if (set > 0) text.push_back(' ');
    text.push_back(kHex[flags[set] >> 4]);
    text.push_back(kHex[flags[set] & 0xF]);
  }
  return text;
}

// Byte by byte up to the first that is not a blank: an undo asks this of every record.
bool has_blank_name(const UserRecord& record) {
  const std::size_t length = std::min<std::size_t>(record.bytes[kNameLengthOffset], kMaxNameLength);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t byte = record.bytes[kNameTextOffset + i];
    if (byte == 0) return true;  // the display name ends here
    if (byte != ' ') return false;
  }
  return true;
}

std::string left_record_text(const ChangeEntry& entry, RecordStanding standing,
                             const UserRecord& now, JournalKind kind) {
  const std::string_view expected = kind == JournalKind::run ? "the run read" : "the run left";
  std::string text;
  TextBuilder out(text);
  out.text("record ").number(static_cast<std::int64_t>(entry.record + 1));
  if (standing == RecordStanding::past_end) {
    out.text(" is past the end of the users file now; its change was not written");
    return text;
  }
  if (standing == RecordStanding::indistinct && has_blank_name(now)) {
    out.text(" has a blank name, so the undo cannot tell whose record it is; it was left as it is");
    return text;
  }
  out.text(" (").text(user_display_name(now)).text(")");
  switch (standing) {
    case RecordStanding::other_user:
      out.text(" holds another user than the run decided for; it was left as it is");
      return text;
    case RecordStanding::counts_changed:
      out.text(" had its counts changed since ")
          .text(kind == JournalKind::run ? "the run" : "the undo")
          .text(" read it, or holds another user of that name; it was left as it is");
      if (kind == JournalKind::run) out.text(", for the next run to decide afresh");
      return text;
    case RecordStanding::indistinct:
      out.text(
          " may hold another user of that name than the run changed there, so the undo cannot "
          "tell whose record it is; it was left as it is");
      return text;
    default:
      break;
  }
  out.text(" was changed since ").text(expected).text(" it: it holds ");
  out.text(level_and_flags_text(LevelAndFlags::of(now)));
  out.text(", where ").text(expected).byte(' ');
  out.text(level_and_flags_text(entry.before));
  out.text("; it was left as it is");
  return text;
}

std::optional<Failure> for_each_record_now(FileOps& ops, FileHandle users,
                                           std::span<const ChangeEntry> batch,
                                           const RecordVisit& visit) {
  return RecordsNow(ops, users).visit(batch, visit);
}

std::optional<Failure> RecordsNow::visit(std::span<const ChangeEntry> batch,
                                         const RecordVisit& each) {
  // Made once: a first run's hundreds of batches would each zero a block of records again.
  if (window_.empty()) window_.resize(kRecordsPerBlock);
  for (std::size_t first = 0; first < batch.size();) {
    std::size_t end = first + 1;
    while (end < batch.size() && batch[end].record - batch[first].record < kRecordsPerBlock) {
      ++end;
    }
    const std::uint64_t start = batch[first].record;
    if (start >= kBeyondAnyFile) {  // and so is every record after it
      for (std::size_t i = first; i < batch.size(); ++i) {
        if (auto failure = each(batch[i], nullptr)) return failure;
      }
      return std::nullopt;
    }
    const std::uint64_t count = batch[end - 1].record - start + 1;
    const IoResult got = read_fully_at(ops_, users_, window_.data(), count * kUserRecordSize,
                                       start * kUserRecordSize);
    if (got.error != 0) return Failure{"Unable to read the users file", got.error};
    const std::uint64_t whole = got.bytes / kUserRecordSize;
    for (std::size_t i = first; i < end; ++i) {
      const std::uint64_t at = batch[i].record - start;
      if (auto failure = each(batch[i], at < whole ? &window_[at] : nullptr)) return failure;
    }
    first = end;
  }
  return std::nullopt;
}

}  // namespace qv
