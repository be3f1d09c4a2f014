#include "quorvint/dry_run.h"

#include <cerrno>
#include <utility>

#include "common/little_endian.h"
#include "common/text_builder.h"

namespace qv {
namespace {

constexpr std::size_t kFlushSize = 64 * 1024;

// One entry of the list: the record's number, its name as the length byte and 35 bytes, and
// the level and flag sets before and after.
constexpr std::size_t kEntrySize = 8 + 1 + kMaxNameLength + 2 + 2 + 4 + 4;

std::uint64_t take_number(std::string_view& in, std::size_t width) {
  const std::uint64_t value =
      load_little_endian(reinterpret_cast<const std::uint8_t*>(in.data()), width);
  in.remove_prefix(width);
  return value;
}

void append_flags(TextBuilder& out, std::string_view flags) {
  for (std::size_t set = 0; set < 4; ++set) {
    const auto byte = static_cast<unsigned char>(flags[set]);
    constexpr std::string_view kHex = "0123456789ABCDEF";
    if (set > 0) out.byte(' ');
    out.byte(kHex[byte >> 4]).byte(kHex[byte & 0xF]);
  }
}

// "    record 12 (Ann Smith): level 10 -> 30, flags 01 00 00 00 -> 01 04 00 00", with the level
// and the flags each only when they change.
void append_line(std::string& line, std::string_view entry) {
  const std::uint64_t record = take_number(entry, 8);
  const auto name_length = static_cast<std::size_t>(take_number(entry, 1));
  const std::string_view name = entry.substr(0, name_length);
  entry.remove_prefix(kMaxNameLength);
  const auto level_before = static_cast<std::int16_t>(take_number(entry, 2));
  const auto level_after = static_cast<std::int16_t>(take_number(entry, 2));
  const std::string_view flags_before = entry.substr(0, 4);
  const std::string_view flags_after = entry.substr(4, 4);
  TextBuilder out(line);
  out.text("    record ").number(static_cast<std::int64_t>(record + 1)).text(" (").text(name);
  out.text("): ");
  if (level_before != level_after) {
    out.text("level ").number(level_before).text(" -> ").number(level_after);
    if (flags_before != flags_after) out.text(", ");
  }
  if (flags_before != flags_after) {
    out.text("flags ");
    append_flags(out, flags_before);
    out.text(" -> ");
    append_flags(out, flags_after);
  }
  out.byte('\n');
}

std::optional<Failure> kept_failure(int error) {
  if (error == 0) return std::nullopt;
  return Failure{"Unable to keep the list of changes", error};
}

}  // namespace

DryRunList::~DryRunList() {
  if (file_ != kNoFile) ops_.close(file_);
}

std::optional<Failure> DryRunList::begin(const ConfigFiles&, std::int64_t) {
  if (const int error = ops_.check_writable(".")) {
    return Failure{"Unable to write QUORVINT.JNL", error, kJournalFileName};
  }
  int error = 0;
  file_ = ops_.open_anonymous(&error);
  if (file_ == kNoFile) return kept_failure(error);
  return std::nullopt;
}

std::optional<Failure> DryRunList::add(const ChangeEntry& entry, const UserRecord& after) {
  append_little_endian(buffer_, entry.record, 8);
  const std::string_view name = user_display_name(after);
  append_little_endian(buffer_, name.size(), 1);
  buffer_.append(name);
  buffer_.append(kMaxNameLength - name.size(), '\0');
  append_little_endian(buffer_, entry.level_before, 2);
  append_little_endian(buffer_, entry.level_after, 2);
  buffer_.append(entry.flags_before.begin(), entry.flags_before.end());
  buffer_.append(entry.flags_after.begin(), entry.flags_after.end());
  if (buffer_.size() < kFlushSize) return std::nullopt;
  return flush();
}

std::optional<Failure> DryRunList::flush() {
  const int error = write_fully_at(ops_, file_, buffer_.data(), buffer_.size(), stored_).error;
  stored_ += buffer_.size();
  buffer_.clear();
  return kept_failure(error);
}

std::optional<Failure> DryRunList::print(Screen& screen) {
  if (auto failure = flush()) return failure;
  std::string chunk(kEntrySize * 1024, '\0');
  std::string line;
  for (std::uint64_t offset = 0; offset < stored_;) {
    const IoResult got = read_fully_at(ops_, file_, chunk.data(), chunk.size(), offset);
    const int error = got.error != 0 ? got.error : got.bytes < kEntrySize ? EIO : 0;
    if (error != 0) return Failure{"Unable to read the list of changes", error};
    const std::size_t whole = got.bytes / kEntrySize * kEntrySize;
    for (std::size_t at = 0; at < whole; at += kEntrySize) {
      line.clear();
      append_line(line, std::string_view(chunk).substr(at, kEntrySize));
      screen.put(line);
    }
    offset += whole;
  }
  screen.put_line(" \xFE Dry run: nothing was written\n");
  return std::nullopt;
}

}  // namespace qv
