/*
 * Keeps the changes of a dry run in an unnamed file and plays them back as screen text or JSON
 * Lines. add() encodes each change into a fixed-size entry in a memory buffer, and flush() moves
 * the buffer to the end of the file. for_each_entry() flushes what is left, reads the file from
 * its start and hands the decoded entries to print() or print_json(). begin() has to succeed
 * before any of these, because it opens the file they share.
 */
#include "quorvint/dry_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/cp437.h"
#include "common/text_builder.h"
#include "quorvint/record_check.h"

namespace qv {
namespace {

constexpr std::size_t kFlushSize = 64 * 1024;

// One entry of the list: the change entry as the journal holds it, then the record's name as
// its length byte and 35 bytes.
constexpr std::size_t kEntrySize = kChangeEntrySize + 1 + kMaxNameLength;

// One entry of the list, as decoded: the change, and the name of its user.
struct Listed {
  ChangeEntry change;
  // Points into the bytes handed to decode(), so it holds only until the next chunk is read over
  // them.
  std::string_view name;  // code page 437
};

Listed decode(std::span<const std::uint8_t> entry) {
  const std::span<const std::uint8_t> name = entry.subspan(kChangeEntrySize);
  // Capped at 35, so that a larger length byte cannot carry the name past the end of its entry.
  const std::size_t name_length = std::min<std::size_t>(name[0], kMaxNameLength);
  return {read_change_entry(entry),
          std::string_view(reinterpret_cast<const char*>(name.data() + 1), name_length)};
}

std::optional<Failure> kept_failure(int error) {
  if (error == 0) return std::nullopt;
  return Failure{"Unable to keep the list of changes", error};
}

}  // namespace

struct ChangeForms::Object {
  nlohmann::ordered_json json = {{"record", 0},      {"name", ""},         {"level_before", 0},
                                 {"level_after", 0}, {"flags_before", ""}, {"flags_after", ""}};
};

ChangeForms::ChangeForms() : object_(std::make_unique<Object>()) {}
ChangeForms::~ChangeForms() = default;

void ChangeForms::append_line(std::string& out, const ChangeEntry& change,
                              std::optional<std::string_view> name) {
  TextBuilder line(out);
  line.text("    record ").number(static_cast<std::int64_t>(change.record + 1)).text(" (");
  line.text(name ? *name : "name not known").text("): ");
  const bool level_changes = change.before.level != change.after.level;
  const bool flags_change = change.before.flags != change.after.flags;
  if (level_changes) {
    // The levels are stored unsigned and shown signed: a stored 65535 appears as -1.
    line.text("level ").number(static_cast<std::int16_t>(change.before.level)).text(" -> ");
    line.number(static_cast<std::int16_t>(change.after.level));
    if (flags_change) line.text(", ");
  }
  if (flags_change) {
    line.text("flags ").text(flags_text(change.before.flags)).text(" -> ");
    line.text(flags_text(change.after.flags));
  }
  line.byte('\n');
}

void ChangeForms::append_json(std::string& out, const ChangeEntry& change,
                              std::optional<std::string_view> name) {
  nlohmann::ordered_json& object = object_->json;
  // Assigning to keys that exist keeps their places, so every line has the key order set in
  // Object.
  object["record"] = change.record;
  object["name"] = name ? nlohmann::ordered_json(utf8_of_cp437(*name)) : nullptr;
  object["level_before"] = change.before.level;
  object["level_after"] = change.after.level;
  object["flags_before"] = flag_names(change.before.flags);
  object["flags_after"] = flag_names(change.after.flags);
  out += object.dump();
  out += '\n';
}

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
  level_moves_.count(entry);
  append_change_entry(buffer_, entry);
  const std::string_view name = user_display_name(after);
  buffer_.push_back(static_cast<std::uint8_t>(name.size()));
  buffer_.insert(buffer_.end(), name.begin(), name.end());
  // Zeros fill the name up to 35 bytes, so that every entry has the same size: "Ann" takes the
  // length 3, three bytes and 32 zeros. The name must not be longer than 35 bytes, or this
  // unsigned subtraction would wrap.
  buffer_.insert(buffer_.end(), kMaxNameLength - name.size(), 0);
  if (buffer_.size() < kFlushSize) return std::nullopt;
  return flush();
}

std::optional<Failure> DryRunList::flush() {
  // stored_ is both the length of the list so far and the offset of the next write. An empty
  // buffer leaves it where it is.
  const int error = write_fully_at(ops_, file_, buffer_.data(), buffer_.size(), stored_).error;
  stored_ += buffer_.size();
  buffer_.clear();
  return kept_failure(error);
}

template <typename Take>
std::optional<Failure> DryRunList::for_each_entry(Take&& take) {
  if (auto failure = flush()) return failure;
  std::vector<std::uint8_t> chunk(kEntrySize * 1024);
  for (std::uint64_t offset = 0; offset < stored_;) {
    const IoResult got = read_fully_at(ops_, file_, chunk.data(), chunk.size(), offset);
    // Less than one entry before stored_ is reached means that the file is shorter than what was
    // written. Stopping here also keeps the loop from turning forever with an offset that does not
    // move.
    const int error = got.error != 0 ? got.error : got.bytes < kEntrySize ? EIO : 0;
    if (error != 0) return Failure{"Unable to read the list of changes", error};
    // A read may end inside an entry. Only whole entries are taken, and the offset moves by just
    // these, so the cut entry is read again from its first byte.
    const std::size_t whole = got.bytes / kEntrySize * kEntrySize;
    for (std::size_t at = 0; at < whole; at += kEntrySize)
      take(decode(std::span<const std::uint8_t>(chunk).subspan(at, kEntrySize)));
    offset += whole;
  }
  return std::nullopt;
}

std::optional<Failure> DryRunList::print(Screen& screen) {
  std::string line;
  auto failure = for_each_entry([&](const Listed& listed) {
    line.clear();
    ChangeForms::append_line(line, listed.change, listed.name);
    screen.put(line);
  });
  if (failure) return failure;
  screen.put(level_move_lines(level_moves_, "    "));
  screen.put_line(" \xFE Dry run: nothing was written\n");
  return std::nullopt;
}

std::optional<Failure> DryRunList::print_json(OutputSink& out) {
  ChangeForms forms;
  std::string lines;
  int error = 0;
  auto failure = for_each_entry([&](const Listed& listed) {
    forms.append_json(lines, listed.change, listed.name);
    // After the first failed write nothing more is sent, but the text is still cleared at each 64
    // KiB, so memory stays bounded while the rest of the list is read.
    if (lines.size() >= kFlushSize && error == 0) error = out.emit(lines);
    if (lines.size() >= kFlushSize) lines.clear();
  });
  if (failure) return failure;
  if (error == 0) error = out.emit(lines);
  if (error != 0) return Failure{"cannot write to standard output", error};
  return std::nullopt;
}

}  // namespace qv
