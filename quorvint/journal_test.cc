#include "quorvint/journal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/little_endian.h"
#include "quorvint/record_check.h"
#include "tests/support/memory_file_ops.h"

namespace qv {
namespace {

using testing::CrashKind;
using testing::FileCall;
using testing::MemoryFileOps;

// The record types as they lie in the file.
constexpr std::uint8_t kHeaderType = 1;
constexpr std::uint8_t kOutputType = 2;
constexpr std::uint8_t kNameOnlyChangesType = 4;  // the version before's
constexpr std::uint8_t kChangesType = 20;
constexpr std::uint8_t kStateType = 5;
constexpr std::uint8_t kCommitType = 6;
constexpr std::uint8_t kOutputChecksumType = 0x11;
constexpr std::size_t kEntriesPerRecord = 1024;

// ---- What a journal is written from -----------------------------------------------------

// The commit mark, and the note after it when there is one.
struct Commit {
  std::optional<RunNote> note;
};
// One call of the writer: the header (create), an output (add_output, and finish_output when
// it has an identity), changes (add_change, one at a time), a state change, the commit mark.
using Part =
    std::variant<JournalHeader, JournalOutput, std::vector<ChangeEntry>, StateChange, Commit>;

JournalHeader header_of(JournalKind kind) {
  JournalHeader header;
  header.kind = kind;
  header.run_time = 1798027200;
  header.undone_time = kind == JournalKind::undo ? 1797940800 : 0;
  header.directory_device = 0x0801;
  header.directory_inode = 0x123456789A;
  header.directory_path = "/srv/board";
  header.users_path = "/srv/bbs/USERS.BBS";
  header.users_device = 0x0802;
  header.users_inode = 77;
  return header;
}

const FileIdentity kNewLog{0x0801, 501, 6100};
const FileIdentity kOldLog{0x0801, 402, 5900};

JournalOutput output(OutputKind kind, std::string target,
                     std::optional<FileIdentity> new_file = std::nullopt,
                     std::optional<FileIdentity> old_file = std::nullopt) {
  return {kind, std::move(target), new_file, old_file, std::nullopt};
}

// The change of the record `record`: the level from `before` to `after`, flag set A from 0x01
// to 0x81; fingerprints and flags differ from record to record.
ChangeEntry change(std::uint64_t record, std::uint16_t before = 10, std::uint16_t after = 30) {
  ChangeEntry entry;
  entry.record = record;
  entry.fingerprint = static_cast<std::uint32_t>(0x9E3779B9u * (record + 1));
  entry.counts = static_cast<std::uint32_t>(0x85EBCA6Bu * (record + 1));
  entry.before.level = before;
  entry.after.level = after;
  entry.before.flags = {0x01, static_cast<std::uint8_t>(record), 0x00, 0xFF};
  entry.after.flags = {0x81, static_cast<std::uint8_t>(record), 0x00, 0xFF};
  return entry;
}

// `count` changes, for every `step`-th record from `first` on.
std::vector<ChangeEntry> changes(std::size_t count, std::uint64_t first = 0,
                                 std::uint64_t step = 3) {
  std::vector<ChangeEntry> entries;
  for (std::size_t i = 0; i < count; ++i)
    entries.push_back(change(first + i * step));
  return entries;
}

StateChange state_change() {
  StateChange state;
  for (std::size_t i = 0; i < kLotteryStateSize; ++i) {
    state.before[i] = static_cast<std::uint8_t>(i * 7);
    state.after[i] = static_cast<std::uint8_t>(i * 7 + (i < 16 ? 1 : 0));
  }
  return state;
}

// A night's run: a log that replaces the old one, a bulletin the run creates, one that is not
// finished, five changes, a draw, and the commit mark.
std::vector<Part> nightly_run() {
  return {header_of(JournalKind::run),
          output(OutputKind::replace, "quorvint.log", kNewLog, kOldLog),
          output(OutputKind::replace, "/srv/bbs/TOPG.BBS", FileIdentity{0x0803, 9, 1200}),
          output(OutputKind::replace, "TOPA.BBS"),
          changes(5),
          state_change(),
          Commit{}};
}

// ---- Writing and reading ----------------------------------------------------------------

std::optional<Failure> write_part(JournalWriter& writer, const Part& part) {
  return std::visit(
      [&](const auto& value) -> std::optional<Failure> {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, JournalHeader>) {
          return writer.create(value);
        } else if constexpr (std::is_same_v<T, JournalOutput>) {
          if (auto failure = writer.add_output(value)) return failure;
          if (!value.new_file && !value.old_file) return std::nullopt;
          return writer.finish_output(value.new_file, value.old_file, value.new_checksum);
        } else if constexpr (std::is_same_v<T, std::vector<ChangeEntry>>) {
          for (const ChangeEntry& entry : value) {
            if (auto failure = writer.add_change(entry)) return failure;
          }
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, StateChange>) {
          return writer.add_state_change(value);
        } else {
          return writer.commit(value.note ? &*value.note : nullptr);
        }
      },
      part);
}

// What the reader makes of a journal: read_journal()'s journal, and the changes and batches
// for_each_change() hands on, with how it ended.
struct Reading {
  std::optional<Failure> failure;  // of read_journal()
  Journal journal;
  std::vector<ChangeEntry> changes;
  std::vector<std::size_t> batch_sizes;
  std::optional<Failure> for_each_result;
};

std::string identity_text(const std::optional<FileIdentity>& file) {
  if (!file) return "-";
  return std::to_string(file->device) + "/" + std::to_string(file->inode) + "/" +
         std::to_string(file->size);
}

std::string image_text(const LotteryImage& image) {
  return std::to_string(crc32(0L, image.data(), static_cast<uInt>(image.size())));
}

// Everything a reading holds, one line a part, so that two readings compare as texts and a
// difference reads as what it is.
std::string text_of(const Reading& reading) {
  std::string text;
  if (reading.failure) text += "failed: " + reading.failure->text() + "\n";
  if (const auto& header = reading.journal.header) {
    text += "header " + std::to_string(static_cast<int>(header->kind)) + " " +
            std::to_string(header->run_time) + " " + std::to_string(header->undone_time) + " " +
            std::to_string(header->directory_device) + "/" +
            std::to_string(header->directory_inode) + " " + header->directory_path + " " +
            header->users_path + " " + std::to_string(header->users_device) + "/" +
            std::to_string(header->users_inode) + "\n";
  }
  for (const JournalOutput& output : reading.journal.outputs) {
    text += "output " + std::to_string(static_cast<int>(output.kind)) + " " + output.target + " " +
            identity_text(output.new_file) + " " + identity_text(output.old_file);
    if (output.new_checksum) {
      char checksum[9];
      std::snprintf(checksum, sizeof checksum, "%08X", *output.new_checksum);
      text += std::string(" crc ") + checksum;
    }
    text += "\n";
  }
  if (const auto& state = reading.journal.state)
    text += "state " + image_text(state->before) + " " + image_text(state->after) + "\n";
  for (const ChangeEntry& entry : reading.changes) {
    char fingerprint[9];
    std::snprintf(fingerprint, sizeof fingerprint, "%08X", entry.fingerprint);
    char counts[9] = "-";
    if (entry.counts) std::snprintf(counts, sizeof counts, "%08X", *entry.counts);
    text += "change " + std::to_string(entry.record) + " " + fingerprint + " " + counts +
            " level " + std::to_string(entry.before.level) + "->" +
            std::to_string(entry.after.level) + " flags " + flags_text(entry.before.flags) + "->" +
            flags_text(entry.after.flags) + "\n";
  }
  if (reading.for_each_result) text += "changes end: " + reading.for_each_result->text() + "\n";
  if (reading.journal.committed)
    text += "committed " + std::to_string(reading.journal.change_count) + "\n";
  if (const auto& note = reading.journal.note) {
    text += "note";
    for (const std::string& word : note->mass_edit)
      text += " " + word;
    if (const auto& finished = note->finished_first) {
      text += " finished first " + std::to_string(static_cast<int>(finished->kind)) + " " +
              std::to_string(finished->run_time) + " " + std::to_string(finished->undone_time);
    }
    text += "\n";
  }
  return text;
}

// A journal in memory, written as a run writes it, and the helpers that damage it as a crash,
// a bad disk or a forger would.
class JournalFile {
 public:
  // Writes a journal from `parts`, in order; every call must succeed.
  void write(const std::vector<Part>& parts) {
    JournalWriter writer(files_);
    for (const Part& part : parts) {
      const std::optional<Failure> failure = write_part(writer, part);
      ASSERT_FALSE(failure) << failure->text();
    }
  }

  std::string& bytes() { return files_.files[kJournalFileName]; }
  MemoryFileOps& files() { return files_; }

  // Where each whole record begins, in order.
  std::vector<std::size_t> record_starts() {
    std::vector<std::size_t> starts;
    const std::string& data = bytes();
    for (std::size_t at = 0; at + 5 <= data.size();) {
      const std::size_t length = static_cast<std::size_t>(
          load_little_endian(reinterpret_cast<const std::uint8_t*>(data.data()) + at + 1, 4));
      if (data.size() - at - 5 < length + 4) break;
      starts.push_back(at);
      at += 5 + length + 4;
    }
    return starts;
  }

  void shrink_to(std::size_t size) { bytes().resize(size); }
  void flip_byte(std::size_t at) { bytes()[at] = static_cast<char>(bytes()[at] ^ 0x40); }

  // Sets the checksum of the record that begins at `start` to what its bytes give.
  void fix_checksum(std::size_t start) {
    std::string& data = bytes();
    auto* record = reinterpret_cast<std::uint8_t*>(data.data()) + start;
    const std::size_t covered = 5 + static_cast<std::size_t>(load_little_endian(record + 1, 4));
    store_little_endian(record + covered, crc32(0L, record, static_cast<uInt>(covered)), 4);
  }

  // Appends a record of `type` and `payload` with a checksum that checks out.
  void append_forged(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    const std::size_t start = bytes().size();
    bytes().push_back(static_cast<char>(type));
    std::vector<std::uint8_t> length;
    append_little_endian(length, payload.size(), 4);
    bytes().append(length.begin(), length.end());
    bytes().append(payload.begin(), payload.end());
    bytes().append(4, '\0');
    fix_checksum(start);
  }

  Reading read(std::string_view name = kJournalFileName) {
    Reading reading;
    int error = 0;
    const FileHandle file = files_.open(kJournalFileName, OpenMode::read_only, &error);
    EXPECT_NE(file, kNoFile);
    reading.failure = read_journal(files_, file, name, &reading.journal);
    reading.for_each_result = for_each_change(
        files_, file, name, [&](std::span<const ChangeEntry> batch) -> std::optional<Failure> {
          reading.changes.insert(reading.changes.end(), batch.begin(), batch.end());
          reading.batch_sizes.push_back(batch.size());
          return std::nullopt;
        });
    files_.close(file);
    return reading;
  }

 private:
  MemoryFileOps files_;
};

// The bytes of an entry as the journal holds it; with `name_only`, as the version before wrote
// it, without the counts.
std::vector<std::uint8_t> entry_bytes(const ChangeEntry& entry, bool name_only = false) {
  std::vector<std::uint8_t> bytes;
  append_little_endian(bytes, entry.record, 8);
  append_little_endian(bytes, entry.fingerprint, 4);
  if (!name_only) append_little_endian(bytes, entry.counts.value_or(0), 4);
  append_little_endian(bytes, entry.before.level, 2);
  append_little_endian(bytes, entry.after.level, 2);
  bytes.insert(bytes.end(), entry.before.flags.begin(), entry.before.flags.end());
  bytes.insert(bytes.end(), entry.after.flags.begin(), entry.after.flags.end());
  return bytes;
}

std::vector<std::uint8_t> entries_bytes(const std::vector<ChangeEntry>& entries,
                                        bool name_only = false) {
  std::vector<std::uint8_t> bytes;
  for (const ChangeEntry& entry : entries) {
    const std::vector<std::uint8_t> one = entry_bytes(entry, name_only);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

std::vector<std::uint8_t> count_bytes(std::uint64_t count) {
  std::vector<std::uint8_t> bytes;
  append_little_endian(bytes, count, 8);
  return bytes;
}

const std::string kNotAsWritten = "QUORVINT.JNL cannot be read as it was written";

// ---- Round trips ------------------------------------------------------------------------

TEST(JournalTest, ARunsJournalReadsBackAsWritten) {
  JournalFile journal;
  journal.write(nightly_run());
  const Reading reading = journal.read();
  EXPECT_EQ(text_of(reading),
            "header 1 1798027200 0 2049/78187493530 /srv/board /srv/bbs/USERS.BBS 2050/77\n"
            "output 1 quorvint.log 2049/501/6100 2049/402/5900\n"
            "output 1 /srv/bbs/TOPG.BBS 2051/9/1200 -\n"
            "output 1 TOPA.BBS - -\n"
            "state " +
                image_text(state_change().before) + " " + image_text(state_change().after) +
                "\n"
                "change 0 9E3779B9 85EBCA6B level 10->30 flags 01 00 00 FF->81 00 00 FF\n"
                "change 3 78DDE6E4 17AF29AC level 10->30 flags 01 03 00 FF->81 03 00 FF\n"
                "change 6 5384540F A97288ED level 10->30 flags 01 06 00 FF->81 06 00 FF\n"
                "change 9 2E2AC13A 3B35E82E level 10->30 flags 01 09 00 FF->81 09 00 FF\n"
                "change 12 08D12E65 CCF9476F level 10->30 flags 01 0C 00 FF->81 0C 00 FF\n"
                "committed 5\n");
  EXPECT_EQ(reading.journal.outputs[0].temporary(), "quorvint.log.qvtmp");
  EXPECT_EQ(reading.journal.outputs[0].kept_old(), "quorvint.log.qvold");
}

TEST(JournalTest, AnUndosJournalReadsBackAsWritten) {
  JournalFile journal;
  // Taking a change back drops the counts the run read; the undo puts in those it reads.
  ChangeEntry restore = change(4, 30, 10).reversed();
  EXPECT_EQ(restore.counts, std::nullopt);
  restore.counts = 0x0BADC0DE;
  journal.write({header_of(JournalKind::undo),
                 output(OutputKind::restore, "quorvint.log", kNewLog, kOldLog),
                 output(OutputKind::remove, "TOPG.BBS", FileIdentity{1, 2, 3}),
                 std::vector<ChangeEntry>{restore}, Commit{}});
  EXPECT_EQ(text_of(journal.read()),
            "header 2 1798027200 1797940800 2049/78187493530 /srv/board /srv/bbs/USERS.BBS "
            "2050/77\n"
            "output 2 quorvint.log 2049/501/6100 2049/402/5900\n"
            "output 3 TOPG.BBS 1/2/3 -\n"
            "change 4 1715609D 0BADC0DE level 10->30 flags 81 04 00 FF->01 04 00 FF\n"
            "committed 1\n");
}

// ---- The bytes on disk ------------------------------------------------------------------

// One run's journal: a bulletin replaced, one change, the commit mark.
std::vector<Part> one_bulletin_and_one_change(std::optional<std::uint32_t> bulletin_checksum) {
  JournalHeader header = header_of(JournalKind::run);
  header.directory_inode = 0x1234;
  header.users_path = "USERS.BBS";
  ChangeEntry entry;
  entry.record = 2;
  entry.fingerprint = 0xA1B2C3D4;
  entry.counts = 0x0BADC0DE;
  entry.before = {10, {0x01, 0, 0, 0}};
  entry.after = {30, {0x03, 0, 0, 0}};
  JournalOutput bulletin = output(OutputKind::replace, "TOPG.BBS", FileIdentity{0x0801, 501, 33},
                                  FileIdentity{0x0801, 402, 31});
  bulletin.new_checksum = bulletin_checksum;
  return {header, bulletin, std::vector<ChangeEntry>{entry}, Commit{}};
}

// The records of a journal's bytes, each whole; and their types.
std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at + 5 <= bytes.size();) {
    const std::size_t length = static_cast<std::size_t>(
        load_little_endian(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at + 1, 4));
    records.push_back(bytes.substr(at, 5 + length + 4));
    at += 5 + length + 4;
  }
  return records;
}

// Whether `now` is the journal `before` (of a version that wrote its changes name-only) as this
// version writes it: every record the same, save the changes record, which is of type 20 now.
::testing::AssertionResult same_but_the_changes(const std::string& now, const std::string& before) {
  const std::vector<std::string> now_records = records_of(now);
  const std::vector<std::string> old_records = records_of(before);
  if (now_records.size() != old_records.size()) {
    return ::testing::AssertionFailure()
           << now_records.size() << " records, where there were " << old_records.size();
  }
  for (std::size_t i = 0; i < now_records.size(); ++i) {
    const bool changes = old_records[i][0] == static_cast<char>(kNameOnlyChangesType);
    if (changes && now_records[i][0] == static_cast<char>(kChangesType)) continue;
    if (now_records[i] != old_records[i]) return ::testing::AssertionFailure() << "record " << i;
  }
  return ::testing::AssertionSuccess();
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
  return bytes;
}

// The journal as version 2.31 wrote it before it kept the checksums of its files, byte for
// byte: QUORVINT.LST files of that version are still undone, their files known by identity
// (and their users by the name alone).
const std::string kJournalBeforeChecksums = from_hex(
    "015400000051564A4E4C1A020001C0B72B6B0000000000000000000000000108"
    "00000000000034120000000000000A0000002F7372762F626F61726409000000"
    "55534552532E42425302080000000000004D00000000000000A4543249020D00"
    "00000108000000544F50472E424253CF70472D03360000000000000001010800"
    "0000000000F50100000000000021000000000000000101080000000000009201"
    "0000000000001F000000000000005426D55304180000000200000000000000D4"
    "C3B2A10A001E000100000003000000BEF4634C06080000000100000000000000"
    "3FEF3765");
// The same with the bulletin's CRC-32, 0x1A2B3C4D, in a record of its own after the output's
// done record: type 0x11 (kOutputChecksumType), length 8, the output's index 0 and the checksum,
// the record's CRC.
const std::string kChecksumRecord = from_hex(
    "11"
    "08000000"
    "00000000"
    "4D3C2B1A"
    "24D7F4AF");

TEST(JournalTest, AJournalFromBeforeChecksumsReadsAsItDid) {
  JournalFile journal;
  journal.bytes() = kJournalBeforeChecksums;
  const std::string read = text_of(journal.read());
  EXPECT_EQ(read,
            "header 1 1798027200 0 2049/4660 /srv/board USERS.BBS 2050/77\n"
            "output 1 TOPG.BBS 2049/501/33 2049/402/31\n"
            "change 2 A1B2C3D4 - level 10->30 flags 01 00 00 00->03 00 00 00\n"
            "committed 1\n");
  JournalFile written;
  written.write(one_bulletin_and_one_change(std::nullopt));
  EXPECT_TRUE(same_but_the_changes(written.bytes(), kJournalBeforeChecksums));
}

TEST(JournalTest, AnOutputsChecksumIsARecordAfterItsDoneRecord) {
  JournalFile journal;
  journal.write(one_bulletin_and_one_change(0x1A2B3C4D));
  const std::size_t done_end = journal.record_starts().at(3);
  JournalFile without;
  without.write(one_bulletin_and_one_change(std::nullopt));
  std::string want = without.bytes();
  want.insert(done_end, kChecksumRecord);
  EXPECT_EQ(journal.bytes(), want);
  EXPECT_EQ(text_of(journal.read()),
            "header 1 1798027200 0 2049/4660 /srv/board USERS.BBS 2050/77\n"
            "output 1 TOPG.BBS 2049/501/33 2049/402/31 crc 1A2B3C4D\n"
            "change 2 A1B2C3D4 0BADC0DE level 10->30 flags 01 00 00 00->03 00 00 00\n"
            "committed 1\n");
}

TEST(JournalTest, AJournalWithoutChangesIsCommittedWithNone) {
  JournalFile journal;
  journal.write({header_of(JournalKind::run), Commit{}});
  const Reading reading = journal.read();
  EXPECT_TRUE(reading.journal.committed);
  EXPECT_EQ(reading.journal.change_count, 0u);
  EXPECT_TRUE(reading.batch_sizes.empty());
  EXPECT_FALSE(reading.for_each_result);
}

ChangeEntry dumped_entry() {
  ChangeEntry entry;
  entry.record = 0x0102030405;
  entry.fingerprint = 0xA1B2C3D4;
  entry.counts = 0xE1F20314;
  entry.before.level = 0x0A0B;
  entry.after.level = 0x0C0D;
  entry.before.flags = {1, 2, 3, 4};
  entry.after.flags = {5, 6, 7, 8};
  return entry;
}

// A hex dump shows each entry as it is documented, in a changes record of type 20: the record
// (8 bytes), the fingerprint of the user (4), that of the counts (4), the level before and after
// (2 and 2), the flag sets before and after (4 and 4).
TEST(JournalTest, AChangeEntryIsItsFieldsLittleEndian) {
  JournalFile journal;
  journal.write({header_of(JournalKind::run), std::vector<ChangeEntry>{dumped_entry()}, Commit{}});
  const std::size_t at = journal.record_starts().at(1);
  EXPECT_EQ(journal.bytes().substr(at, 5 + 28), std::string("\x14\x1C\x00\x00\x00"
                                                            "\x05\x04\x03\x02\x01\x00\x00\x00"
                                                            "\xD4\xC3\xB2\xA1"
                                                            "\x14\x03\xF2\xE1"
                                                            "\x0B\x0A\x0D\x0C"
                                                            "\x01\x02\x03\x04\x05\x06\x07\x08",
                                                            33));
}

// The version before wrote its entries without the counts, in changes records of type 4. A run
// interrupted across an upgrade leaves such a journal, which is read as it was written: its
// entries carry no counts, and are checked by the user's name alone. Changes of both forms in
// one journal are no writer's.
TEST(JournalTest, AnEntryOfTheVersionBeforeIsReadWithoutCounts) {
  const std::string dump(
      "\x04\x18\x00\x00\x00"
      "\x05\x04\x03\x02\x01\x00\x00\x00"
      "\xD4\xC3\xB2\xA1"
      "\x0B\x0A\x0D\x0C"
      "\x01\x02\x03\x04\x05\x06\x07\x08",
      29);
  JournalFile journal;
  journal.write({header_of(JournalKind::run)});
  journal.append_forged(dump[0], std::vector<std::uint8_t>(dump.begin() + 5, dump.end()));
  ChangeEntry later = change(0x0102030405 + 3);
  later.fingerprint = 0x0BADBEEF;
  journal.append_forged(kNameOnlyChangesType, entries_bytes({later}, /*name_only=*/true));
  journal.append_forged(kCommitType, count_bytes(2));
  EXPECT_EQ(journal.bytes().substr(journal.record_starts().at(1), 29), dump);
  EXPECT_EQ(text_of(journal.read()),
            "header 1 1798027200 0 2049/78187493530 /srv/board /srv/bbs/USERS.BBS 2050/77\n"
            "change 4328719365 A1B2C3D4 - level 2571->3085 flags 01 02 03 04->05 06 07 08\n"
            "change 4328719368 0BADBEEF - level 10->30 flags 01 08 00 FF->81 08 00 FF\n"
            "committed 2\n");

  for (const std::uint8_t first : {kNameOnlyChangesType, kChangesType}) {
    SCOPED_TRACE(static_cast<int>(first));
    const bool name_only_first = first == kNameOnlyChangesType;
    JournalFile mixed;
    mixed.write({header_of(JournalKind::run)});
    mixed.append_forged(first, entries_bytes({change(1)}, name_only_first));
    mixed.append_forged(name_only_first ? kChangesType : kNameOnlyChangesType,
                        entries_bytes({change(2)}, !name_only_first));
    mixed.append_forged(kCommitType, count_bytes(2));
    const Reading reading = mixed.read();
    EXPECT_FALSE(reading.journal.committed);
    EXPECT_EQ(reading.changes.size(), 1U);
    EXPECT_EQ(reading.for_each_result.value_or(Failure{"no failure"}).text(), kNotAsWritten);
  }
}

// A journal as the versions before the note wrote it, byte for byte: a header, a log replaced,
// one change (name-only, as they wrote it), the commit mark. A run without a mass edit writes
// it so still, save the change, which carries its counts now (written_without_note()).
const std::string kJournalWithoutNote(
    "\x01\x54\x00\x00\x00\x51\x56\x4A\x4E\x4C\x1A\x02\x00\x01\xC0\xB7"
    "\x2B\x6B\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x08"
    "\x00\x00\x00\x00\x00\x00\x34\x12\x00\x00\x00\x00\x00\x00\x0A\x00"
    "\x00\x00\x2F\x73\x72\x76\x2F\x62\x6F\x61\x72\x64\x09\x00\x00\x00"
    "\x55\x53\x45\x52\x53\x2E\x42\x42\x53\x02\x08\x00\x00\x00\x00\x00"
    "\x00\x4D\x00\x00\x00\x00\x00\x00\x00\xA4\x54\x32\x49\x02\x11\x00"
    "\x00\x00\x01\x0C\x00\x00\x00\x71\x75\x6F\x72\x76\x69\x6E\x74\x2E"
    "\x6C\x6F\x67\xC3\xA6\xCE\xC6\x03\x36\x00\x00\x00\x00\x00\x00\x00"
    "\x01\x01\x08\x00\x00\x00\x00\x00\x00\xF5\x01\x00\x00\x00\x00\x00"
    "\x00\x3D\x00\x00\x00\x00\x00\x00\x00\x01\x01\x08\x00\x00\x00\x00"
    "\x00\x00\x92\x01\x00\x00\x00\x00\x00\x00\x3B\x00\x00\x00\x00\x00"
    "\x00\x00\x5F\x8B\x0D\x40\x04\x18\x00\x00\x00\x03\x00\x00\x00\x00"
    "\x00\x00\x00\xD4\xC3\xB2\xA1\x0A\x00\x1E\x00\x01\x00\x00\x00\x01"
    "\x04\x00\x00\xCE\xF1\x46\x60\x06\x08\x00\x00\x00\x01\x00\x00\x00"
    "\x00\x00\x00\x00\x3F\xEF\x37\x65",
    232);
const std::string kReadWithoutNote =
    "header 1 1798027200 0 2049/4660 /srv/board USERS.BBS 2050/77\n"
    "output 1 quorvint.log 2049/501/61 2049/402/59\n"
    "change 3 A1B2C3D4 - level 10->30 flags 01 00 00 00->01 04 00 00\n"
    "committed 1\n";
// As this version reads what it writes of the same.
const std::string kReadNowWithoutNote =
    "header 1 1798027200 0 2049/4660 /srv/board USERS.BBS 2050/77\n"
    "output 1 quorvint.log 2049/501/61 2049/402/59\n"
    "change 3 A1B2C3D4 0BADC0DE level 10->30 flags 01 00 00 00->01 04 00 00\n"
    "committed 1\n";

std::vector<Part> journal_without_note() {
  JournalHeader header = header_of(JournalKind::run);
  header.directory_inode = 0x1234;
  header.users_path = "USERS.BBS";
  ChangeEntry entry = change(3);
  entry.fingerprint = 0xA1B2C3D4;
  entry.counts = 0x0BADC0DE;
  entry.before.flags = {0x01, 0, 0, 0};
  entry.after.flags = {0x01, 0x04, 0, 0};
  return {header,
          output(OutputKind::replace, "quorvint.log", FileIdentity{0x0801, 501, 61},
                 FileIdentity{0x0801, 402, 59}),
          std::vector<ChangeEntry>{entry}, Commit{}};
}

TEST(JournalTest, AJournalOfAnEarlierVersionReadsAsItAlwaysDidWithoutANote) {
  JournalFile old;
  old.bytes() = kJournalWithoutNote;
  const Reading reading = old.read();
  EXPECT_EQ(text_of(reading), kReadWithoutNote);
  EXPECT_FALSE(reading.journal.note);
  JournalFile now;
  now.write(journal_without_note());
  EXPECT_TRUE(same_but_the_changes(now.bytes(), kJournalWithoutNote));
  EXPECT_EQ(text_of(now.read()), kReadNowWithoutNote);
}

// What this version writes of journal_without_note(), as a prefix to a journal with a note.
std::string written_without_note() {
  JournalFile journal;
  journal.write(journal_without_note());
  return journal.bytes();
}

// The note follows the commit mark as a record of its own: the count of words, then each word
// as a text. What comes before it, and what the changes read as, are the journal without it.
TEST(JournalTest, TheNoteOfAMassEditFollowsTheCommitMarkAndChangesNothingBeforeIt) {
  std::vector<Part> parts = journal_without_note();
  parts.back() = Commit{RunNote{.mass_edit = {"IF", "A1=1", "SL=30"}, .finished_first = {}}};
  JournalFile journal;
  journal.write(parts);
  const std::string without_note = written_without_note();
  ASSERT_TRUE(journal.bytes().starts_with(without_note));
  const std::string note = journal.bytes().substr(without_note.size());
  EXPECT_EQ(note.substr(0, 5 + 24), std::string("\x07\x18\x00\x00\x00\x03"
                                                "\x02\x00\x00\x00IF"
                                                "\x04\x00\x00\x00"
                                                "A1=1"
                                                "\x05\x00\x00\x00SL=30",
                                                29));
  EXPECT_EQ(note.size(), 5u + 24 + 4);  // and its checksum
  const Reading reading = journal.read();
  EXPECT_EQ(text_of(reading), kReadNowWithoutNote + "note IF A1=1 SL=30\n");

  // Torn anywhere, or with a byte changed, the note is gone and the journal is as committed.
  for (std::size_t size = without_note.size(); size < journal.bytes().size(); ++size) {
    SCOPED_TRACE(size);
    JournalFile cut = journal;
    cut.shrink_to(size);
    EXPECT_EQ(text_of(cut.read()), kReadNowWithoutNote);
    JournalFile changed = journal;
    changed.flip_byte(size);
    EXPECT_EQ(text_of(changed.read()), kReadNowWithoutNote);
  }
}

// A run that finished an interrupted run or undo first notes that journal's kind and times
// after the words, which a reader of the version before passes over: the words are as that
// version wrote them. With no words, the count is 0.
TEST(JournalTest, WhatARunFinishedFirstFollowsTheWordsOfItsNote) {
  const std::string words(
      "\x03\x02\x00\x00\x00IF\x04\x00\x00\x00"
      "A1=1\x05\x00\x00\x00SL=30",
      24);
  const std::string interrupted_undo(
      "\x02\xC0\xB7\x2B\x6B\x00\x00\x00\x00\xC0\x14\x29\x6B\x00\x00\x00\x00", 17);
  struct Case {
    const char* what;
    RunNote note;
    std::string payload;
    std::string read;
  };
  const InterruptedJournal undo{JournalKind::undo, 1797940800 + 86400, 1797940800 - 86400};
  const Case cases[] = {
      {"words and a finished undo",
       {.mass_edit = {"IF", "A1=1", "SL=30"}, .finished_first = undo},
       words + interrupted_undo,
       "note IF A1=1 SL=30 finished first 2 1798027200 1797854400\n"},
      {"a finished run alone",
       {.mass_edit = {}, .finished_first = InterruptedJournal{JournalKind::run, 1797940800, 0}},
       std::string("\x00\x01\x40\x66\x2A\x6B\x00\x00\x00\x00", 10) + std::string(8, '\0'),
       "note finished first 1 1797940800 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Part> parts = journal_without_note();
    parts.back() = Commit{c.note};
    JournalFile journal;
    journal.write(parts);
    const std::string without_note = written_without_note();
    ASSERT_TRUE(journal.bytes().starts_with(without_note));
    const std::string record = journal.bytes().substr(without_note.size());
    ASSERT_EQ(record.size(), 5 + c.payload.size() + 4);
    EXPECT_EQ(record[0], '\x07');
    EXPECT_TRUE(record.substr(5, c.payload.size()) == c.payload);
    EXPECT_EQ(text_of(journal.read()), kReadNowWithoutNote + c.read);
  }

  // What a later version may add after these: a kind this one does not know (0, none finished)
  // or fields after the times are passed over, and the words still read.
  for (const std::string& tail :
       {std::string(17, '\0'), interrupted_undo.substr(0, 9), interrupted_undo + "more"}) {
    JournalFile journal;
    std::vector<Part> parts = journal_without_note();
    journal.write(parts);
    const std::string payload = words + tail;
    journal.append_forged(7, std::vector<std::uint8_t>(payload.begin(), payload.end()));
    const std::string read = text_of(journal.read());
    EXPECT_EQ(read, kReadNowWithoutNote + (tail.size() > 17 ? "note IF A1=1 SL=30 finished first 2 "
                                                              "1798027200 1797854400\n"
                                                            : "note IF A1=1 SL=30\n"));
  }
}

TEST(JournalTest, ManyChangesFillChangesRecordsInTheirOrder) {
  JournalFile journal;
  const std::vector<ChangeEntry> written = changes(2 * kEntriesPerRecord + 452, 7, 2);
  journal.write({header_of(JournalKind::run), written, state_change(), Commit{}});
  const Reading reading = journal.read();
  EXPECT_TRUE(reading.journal.committed);
  EXPECT_EQ(reading.journal.change_count, written.size());
  EXPECT_EQ(reading.changes, written);
  EXPECT_EQ(reading.batch_sizes, (std::vector<std::size_t>{1024, 1024, 452}));
  // The state record comes after the changes that came before it.
  std::vector<int> types;
  for (const std::size_t start : journal.record_starts())
    types.push_back(journal.bytes()[start]);
  EXPECT_EQ(types, (std::vector<int>{1, 20, 20, 20, 5, 6}));
}

// ---- Torn and damaged journals ----------------------------------------------------------

// What a reading of a damaged journal may hold: no more than `whole` holds, in the same order,
// and never the commit mark.
void expect_no_more_than(const Reading& part, const Reading& whole) {
  EXPECT_FALSE(part.failure);
  EXPECT_FALSE(part.journal.committed);
  EXPECT_EQ(part.journal.change_count, 0u);
  if (part.journal.header) {
    EXPECT_EQ(part.journal.header->directory_path, "/srv/board");
  }
  ASSERT_LE(part.journal.outputs.size(), whole.journal.outputs.size());
  for (std::size_t i = 0; i < part.journal.outputs.size(); ++i) {
    const JournalOutput& got = part.journal.outputs[i];
    const JournalOutput& all = whole.journal.outputs[i];
    EXPECT_EQ(got.target, all.target);
    EXPECT_TRUE(!got.new_file || got.new_file == all.new_file);
    EXPECT_TRUE(!got.old_file || got.old_file == all.old_file);
  }
  EXPECT_TRUE(!part.journal.state || (part.journal.state->after == whole.journal.state->after));
  ASSERT_LE(part.changes.size(), whole.changes.size());
  EXPECT_TRUE(std::equal(part.changes.begin(), part.changes.end(), whole.changes.begin()));
  EXPECT_EQ(part.for_each_result.value_or(Failure{"no failure"}).text(), kNotAsWritten);
}

TEST(JournalTest, ACommittedJournalCutShortAtAnyByteIsUncommittedAndMakesUpNothing) {
  JournalFile whole;
  whole.write(nightly_run());
  const Reading all = whole.read();
  for (std::size_t size = 0; size < whole.bytes().size(); ++size) {
    SCOPED_TRACE(size);
    JournalFile cut = whole;
    cut.shrink_to(size);
    expect_no_more_than(cut.read(), all);
  }
}

// The same with many changes, cut at each record's ends, where one changes record is whole and
// the next is missing.
TEST(JournalTest, ManyChangesCutShortAtARecordsEndsHoldOnlyTheWholeRecords) {
  JournalFile whole;
  whole.write({header_of(JournalKind::run), changes(2 * kEntriesPerRecord + 10), Commit{}});
  const Reading all = whole.read();
  for (const std::size_t start : whole.record_starts()) {
    for (const std::size_t size : {std::max<std::size_t>(start, 1) - 1, start, start + 1}) {
      SCOPED_TRACE(size);
      JournalFile cut = whole;
      cut.shrink_to(size);
      const Reading reading = cut.read();
      expect_no_more_than(reading, all);
      ASSERT_LE(reading.batch_sizes.size(), all.batch_sizes.size());
      EXPECT_TRUE(std::equal(reading.batch_sizes.begin(), reading.batch_sizes.end(),
                             all.batch_sizes.begin()));
    }
  }
}

// A changed byte anywhere, in a record's type, length, payload or checksum, reads as the
// journal cut short where that record begins.
TEST(JournalTest, AChangedByteDropsItsRecordAndEverythingAfterIt) {
  JournalFile whole;
  whole.write(nightly_run());
  const std::vector<std::size_t> starts = whole.record_starts();
  std::size_t record = 0;
  for (std::size_t at = 0; at < whole.bytes().size(); ++at) {
    if (record + 1 < starts.size() && at == starts[record + 1]) ++record;
    SCOPED_TRACE(at);
    JournalFile changed = whole;
    changed.flip_byte(at);
    JournalFile cut = whole;
    cut.shrink_to(starts[record]);
    EXPECT_EQ(text_of(changed.read()), text_of(cut.read()));
  }
}

// A record that does not check out, before a commit mark that does, is no tail that a crash
// tore: it is damage to a committed journal, which is read as uncommitted and damaged, so that
// recovery neither finishes it nor throws it away. Cut short, the same journal is only torn.
TEST(JournalTest, ABadRecordBeforeAGoodCommitMarkIsDamageNotATornTail) {
  JournalFile journal;
  journal.write(nightly_run());
  const std::vector<std::size_t> starts = journal.record_starts();
  for (std::size_t record = 1; record + 1 < starts.size(); ++record) {
    SCOPED_TRACE(record);
    JournalFile damaged = journal;
    damaged.flip_byte(starts[record + 1] - 1);  // the record's checksum
    const Reading reading = damaged.read();
    EXPECT_FALSE(reading.journal.committed);
    EXPECT_TRUE(reading.journal.damaged);
    JournalFile torn = journal;
    torn.shrink_to(starts[record + 1] - 1);
    EXPECT_FALSE(torn.read().journal.damaged);
  }
  EXPECT_FALSE(journal.read().journal.damaged);
}

// The same byte changed with the checksum made right again is read: the checksum is what
// tells a damaged record, and nothing else of the reader stands in for it.
TEST(JournalTest, AChangedByteWithItsChecksumMadeRightIsRead) {
  JournalFile journal;
  journal.write(nightly_run());
  const std::size_t log_output = journal.record_starts().at(1);
  journal.bytes()[log_output + 5 + 1 + 4] = 'Q';  // the target's first letter
  journal.fix_checksum(log_output);
  const Reading reading = journal.read();
  EXPECT_TRUE(reading.journal.committed);
  EXPECT_EQ(reading.journal.outputs.at(0).target, "Quorvint.log");
}

// ---- Forged records: checksums that check out over fields no writer writes ---------------

struct Forgery {
  const char* what;
  std::uint8_t type;
  std::vector<std::uint8_t> payload;
  bool changes_refused;  // for_each_change() says the journal cannot be read as it was written
};

// A journal with a header and two changes, then the forged record, then a commit mark that
// counts the two changes and whatever the forged record would add if it were read.
TEST(JournalTest, AForgedRecordWithAValidChecksumReadsAsUncommitted) {
  const ChangeEntry nothing_changes = [] {
    ChangeEntry entry = change(20);
    entry.after.level = entry.before.level;
    entry.after.flags = entry.before.flags;
    return entry;
  }();
  std::vector<std::uint8_t> not_whole = entries_bytes({change(20)});
  not_whole.pop_back();
  std::vector<std::uint8_t> too_long = entries_bytes({change(20)});
  too_long.push_back(0);
  const Forgery forgeries[] = {
      {"a record of no type", 7, count_bytes(2), false},
      {"a record of type 0", 0, {}, false},
      {"a second header", kHeaderType, {}, false},
      {"an output of no kind", kOutputType, {4, 1, 0, 0, 0, 'X'}, false},
      {"an output without a target", kOutputType, {1, 0, 0, 0, 0}, false},
      {"the end of an output that was never named", 3, std::vector<std::uint8_t>(4 + 50, 0), false},
      {"the checksum of an output that was never named", kOutputChecksumType,
       std::vector<std::uint8_t>(8, 0), false},
      {"a state of the wrong size", kStateType, std::vector<std::uint8_t>(1024, 0), false},
      {"changes without an entry", kChangesType, {}, true},
      {"changes of a byte short of an entry", kChangesType, not_whole, true},
      {"changes of a byte more than an entry", kChangesType, too_long, true},
      {"an entry that changes nothing", kChangesType, entries_bytes({nothing_changes}), true},
      {"entries out of order", kChangesType, entries_bytes({change(30), change(25)}), true},
      {"an entry for a record twice", kChangesType, entries_bytes({change(30), change(30)}), true},
      {"an entry for a record of the changes before", kChangesType, entries_bytes({change(3)}),
       true},
      {"an entry before the changes before", kChangesType, entries_bytes({change(1)}), true},
      {"entries of the version before after this version's", kNameOnlyChangesType,
       entries_bytes({change(20)}, /*name_only=*/true), true},
  };
  for (const Forgery& forgery : forgeries) {
    SCOPED_TRACE(forgery.what);
    JournalFile journal;
    journal.write({header_of(JournalKind::run), std::vector<ChangeEntry>{change(0), change(3)},
                   state_change()});
    journal.append_forged(forgery.type, forgery.payload);
    const std::size_t forged_entries =
        forgery.type == kChangesType           ? forgery.payload.size() / kChangeEntrySize
        : forgery.type == kNameOnlyChangesType ? forgery.payload.size() / kNameOnlyChangeEntrySize
                                               : 0;
    journal.append_forged(kCommitType, count_bytes(2 + forged_entries));
    const Reading reading = journal.read();
    EXPECT_FALSE(reading.failure);
    EXPECT_FALSE(reading.journal.committed);
    EXPECT_EQ(reading.journal.change_count, 0u);
    EXPECT_EQ(reading.journal.outputs.size(), 0u);
    EXPECT_TRUE(reading.journal.state);
    if (forgery.changes_refused) {
      EXPECT_EQ(reading.changes, (std::vector<ChangeEntry>{change(0), change(3)}));
      EXPECT_EQ(reading.for_each_result.value_or(Failure{"no failure"}).text(), kNotAsWritten);
    }
  }
}

// Four changes in two changes records; only a commit mark that counts four commits them.
TEST(JournalTest, ACommitMarkThatCountsOtherThanTheChangesReadsAsUncommitted) {
  for (const std::uint64_t count : {0ull, 3ull, 4ull, 5ull, 1ull << 32 | 4}) {
    SCOPED_TRACE(count);
    JournalFile journal;
    journal.write({header_of(JournalKind::run), changes(3, 0), state_change()});
    journal.append_forged(kChangesType, entries_bytes({change(200)}));
    journal.append_forged(kCommitType, count_bytes(count));
    EXPECT_EQ(journal.read().journal.committed, count == 4);
  }
  JournalFile journal;
  journal.write({header_of(JournalKind::run), changes(2), state_change()});
  std::vector<std::uint8_t> longer = count_bytes(2);
  longer.push_back(0);
  journal.append_forged(kCommitType, longer);
  EXPECT_FALSE(journal.read().journal.committed);
}

TEST(JournalTest, AFileThatDoesNotBeginWithAHeaderReadsAsNoJournal) {
  const std::vector<std::vector<std::uint8_t>> headers = {
      {},                                        // empty
      {'Q', 'V', 'J', 'N', 'L', 0x1A, 1},        // an older form, cut short
      {'Q', 'V', 'J', 'N', 'L', 0x1A, 2, 0, 3},  // a kind there is not
  };
  for (const std::vector<std::uint8_t>& header : headers) {
    JournalFile journal;
    journal.append_forged(kHeaderType, header);
    journal.append_forged(kCommitType, count_bytes(0));
    const Reading reading = journal.read();
    EXPECT_FALSE(reading.failure);
    EXPECT_FALSE(reading.journal.header);
    EXPECT_FALSE(reading.journal.committed);
  }
  JournalFile changes_first;
  changes_first.append_forged(kChangesType, entries_bytes({change(1)}));
  EXPECT_EQ(text_of(changes_first.read()),
            "change 1 3C6EF372 0BD794D6 level 10->30 flags 01 01 00 FF->81 01 00 FF\n"
            "changes end: " +
                kNotAsWritten + "\n");
}

// ---- Reads that fail --------------------------------------------------------------------

TEST(JournalTest, AReadThatFailsIsAFailureWithTheSystemsReason) {
  JournalFile whole;
  whole.write({header_of(JournalKind::run), changes(2 * kEntriesPerRecord), Commit{}});
  for (const std::size_t at : {std::size_t{0}, whole.record_starts().at(2) + 100}) {
    SCOPED_TRACE(at);
    JournalFile journal = whole;
    journal.files().transfer_faults.push_back(
        {.call = FileCall::read_at, .path = kJournalFileName, .offset = at, .error = EIO});
    const Reading reading = journal.read(kLastRunFileName);
    ASSERT_TRUE(reading.failure);
    EXPECT_EQ(reading.failure->text(), "Unable to read QUORVINT.LST: Input/output error");
    EXPECT_EQ(reading.failure->path, kLastRunFileName);
    ASSERT_TRUE(reading.for_each_result);
    EXPECT_EQ(reading.for_each_result->text(), "Unable to read QUORVINT.LST: Input/output error");
    EXPECT_EQ(reading.changes.size(), at == 0 ? 0 : kEntriesPerRecord);
  }
}

TEST(JournalTest, ShortReadsReadTheWholeJournal) {
  JournalFile journal;
  journal.write(nightly_run());
  const std::string expected = text_of(journal.read());
  journal.files().max_transfer = 3;
  EXPECT_EQ(text_of(journal.read()), expected);
}

TEST(JournalTest, AFailureOfTheCallerStopsTheChangesAndIsReturned) {
  JournalFile journal;
  journal.write({header_of(JournalKind::run), changes(kEntriesPerRecord + 1), Commit{}});
  int error = 0;
  const FileHandle file = journal.files().open(kJournalFileName, OpenMode::read_only, &error);
  int batches = 0;
  const std::optional<Failure> failure =
      for_each_change(journal.files(), file, kJournalFileName,
                      [&](std::span<const ChangeEntry>) -> std::optional<Failure> {
                        ++batches;
                        return Failure{"Unable to write the users file", ENOSPC};
                      });
  journal.files().close(file);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "Unable to write the users file: No space left on device");
  EXPECT_EQ(batches, 1);
}

// ---- The writer -------------------------------------------------------------------------

// Writes `parts` after a header, expects the writer to refuse one of them, and every call after
// it to fail so; what reached the file reads as uncommitted.
void expect_refused(const std::vector<Part>& parts) {
  MemoryFileOps files;
  JournalWriter writer(files);
  ASSERT_FALSE(writer.create(header_of(JournalKind::run)));
  std::optional<Failure> refused;
  for (const Part& part : parts) {
    if (!refused) refused = write_part(writer, part);
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text(), "Unable to write QUORVINT.JNL: Invalid argument");
  EXPECT_EQ(refused->path, kJournalFileName);
  const std::optional<Failure> commit = writer.commit();
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->text(), refused->text());
  writer.close();
  JournalFile left;
  left.bytes() = files.files.at(kJournalFileName);
  EXPECT_FALSE(left.read().journal.committed);
}

// The writer refuses what no reader takes: entries out of order, or that change nothing, and an
// output without a target.
TEST(JournalTest, TheWriterRefusesWhatItsReaderWouldRefuse) {
  ChangeEntry nothing = change(9);
  nothing.after.level = nothing.before.level;
  nothing.after.flags = nothing.before.flags;
  const ChangeEntry last_record = change(std::numeric_limits<std::uint64_t>::max());
  const std::vector<std::pair<const char*, std::vector<Part>>> refusals = {
      {"the same record twice", {changes(2, 4, 0)}},
      {"an earlier record", {std::vector<ChangeEntry>{change(5), change(4)}}},
      {"a record before the last one's batch", {changes(kEntriesPerRecord, 10), changes(1, 0)}},
      {"a change of nothing", {std::vector<ChangeEntry>{nothing}}},
      {"a change without the counts it was decided on",
       {std::vector<ChangeEntry>{change(9).reversed().reversed()}}},
      {"a record after the last record number there is",
       {std::vector<ChangeEntry>{last_record, change(0)}}},
      {"an output without a target", {output(OutputKind::replace, "")}},
  };
  for (const auto& [what, parts] : refusals) {
    SCOPED_TRACE(what);
    expect_refused(parts);
  }
}

// Writes the nightly run over a disk that is full from byte `full_at` of the journal on, and
// expects the first failure to be the disk's, every call after it to fail so, and the bytes
// before `full_at` to read as uncommitted.
void expect_full_at(std::size_t full_at, const std::string& whole) {
  MemoryFileOps files;
  files.max_transfer = 7;
  files.transfer_faults.push_back(
      {.call = FileCall::write_at, .path = kJournalFileName, .offset = full_at, .error = ENOSPC});
  JournalWriter writer(files);
  std::optional<Failure> first;
  for (const Part& part : nightly_run()) {
    const std::optional<Failure> failure = write_part(writer, part);
    if (first) {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->text(), first->text());
    }
    if (!first) first = failure;
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text(), "Unable to write QUORVINT.JNL: No space left on device");
  for (const std::optional<Failure>& later :
       {writer.add_change(change(1000)), writer.add_output(output(OutputKind::replace, "X")),
        writer.finish_output(kNewLog, std::nullopt), writer.add_state_change(state_change()),
        writer.commit()}) {
    ASSERT_TRUE(later);
    EXPECT_EQ(later->text(), first->text());
  }
  writer.close();
  EXPECT_EQ(files.open_handles(), 0);
  JournalFile left;
  left.bytes() = files.files.at(kJournalFileName);
  EXPECT_EQ(left.bytes(), whole.substr(0, full_at));
  EXPECT_FALSE(left.read().journal.committed);
}

// A write that fails part way (the disk fills up) is the writer's failure from then on.
TEST(JournalTest, AfterAFailedWriteEveryCallFailsWithTheSameReason) {
  JournalFile whole;
  whole.write(nightly_run());
  const std::size_t size = whole.bytes().size();
  for (const std::size_t full_at : {std::size_t{0}, std::size_t{40}, size / 2, size - 1}) {
    SCOPED_TRACE(full_at);
    expect_full_at(full_at, whole.bytes());
  }
}

TEST(JournalTest, AFailedSyncIsTheWritersFailureToo) {
  MemoryFileOps files;
  files.fault = [](FileCall call, const std::string&) { return call == FileCall::sync ? EIO : 0; };
  JournalWriter writer(files);
  ASSERT_FALSE(writer.create(header_of(JournalKind::run)));
  const std::optional<Failure> failure = writer.add_output(output(OutputKind::replace, "X"));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "Unable to write QUORVINT.JNL: Input/output error");
  files.fault = nullptr;
  const std::optional<Failure> commit = writer.commit();
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->text(), failure->text());
}

TEST(JournalTest, AJournalThatIsThereAlreadyIsNeverWrittenOver) {
  MemoryFileOps files;
  files.files[kJournalFileName] = "an interrupted run's";
  JournalWriter writer(files);
  const std::optional<Failure> failure = writer.create(header_of(JournalKind::run));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "Unable to write QUORVINT.JNL: File exists");
  EXPECT_TRUE(writer.commit());
  EXPECT_EQ(files.files.at(kJournalFileName), "an interrupted run's");
}

// An output is durable when add_output() returns, before its file exists, and the commit mark
// when commit() returns; changes and states are not, until the commit mark is.
TEST(JournalTest, OutputsAndTheCommitMarkAreDurableWhenTheyReturn) {
  MemoryFileOps files;
  JournalWriter writer(files);
  ASSERT_FALSE(writer.create(header_of(JournalKind::run)));
  ASSERT_FALSE(writer.add_output(output(OutputKind::replace, "quorvint.log")));
  ASSERT_FALSE(writer.add_change(change(1)));
  const auto read_after_a_crash = [&] {
    JournalFile crashed;
    crashed.files() = files.crashed(CrashKind::lose_everything);
    return crashed.read().journal;
  };
  const Journal named = read_after_a_crash();
  ASSERT_TRUE(named.header);
  ASSERT_EQ(named.outputs.size(), 1u);
  EXPECT_EQ(named.outputs[0].target, "quorvint.log");
  ASSERT_FALSE(writer.commit());
  const Journal committed = read_after_a_crash();
  EXPECT_TRUE(committed.committed);
  EXPECT_EQ(committed.change_count, 1u);
}

// ---- The fuzz target's seeds ------------------------------------------------------------

// Writes fuzz/corpus/journal_fuzzer/ in the journal's current form; see fuzz/journal_fuzzer.cc.
TEST(JournalTest, DISABLED_WriteFuzzSeeds) {
  const char* directory = std::getenv("QV_JOURNAL_SEEDS");
  ASSERT_NE(directory, nullptr) << "set QV_JOURNAL_SEEDS to the corpus directory";
  const auto save = [&](const std::string& name, JournalFile& journal) {
    std::ofstream(std::string(directory) + "/" + name, std::ios::binary) << journal.bytes();
  };
  JournalFile full;
  full.write(nightly_run());
  save("full.jnl", full);
  JournalFile checksums;
  checksums.write(one_bulletin_and_one_change(0x1A2B3C4D));
  save("checksums.jnl", checksums);
  JournalFile torn = full;
  torn.shrink_to(full.bytes().size() - 3);
  save("torn_commit.jnl", torn);
  JournalFile undo;
  undo.write(
      {header_of(JournalKind::undo), output(OutputKind::restore, "quorvint.log", kNewLog, kOldLog),
       output(OutputKind::remove, "TOPG.BBS", FileIdentity{1, 2, 3}),
       std::vector<ChangeEntry>{change(4, 30, 10), change(9, 30, 10)}, state_change(), Commit{}});
  save("undo.jnl", undo);
  JournalFile many;
  many.write({header_of(JournalKind::run), changes(kEntriesPerRecord + 76, 0, 1), Commit{}});
  save("many_changes.jnl", many);
  JournalFile none;
  none.write({header_of(JournalKind::run), Commit{}});
  save("no_changes.jnl", none);
  JournalFile with_note;
  with_note.write({header_of(JournalKind::run), changes(3),
                   Commit{RunNote{.mass_edit = {"IF", "A1=1", "SL=30"}, .finished_first = {}}}});
  save("with_note.jnl", with_note);
  JournalFile uncommitted;
  uncommitted.write({header_of(JournalKind::run),
                     output(OutputKind::replace, "quorvint.log", kNewLog, kOldLog),
                     output(OutputKind::replace, "TOPA.BBS")});
  save("uncommitted.jnl", uncommitted);
  JournalFile empty_changes;
  empty_changes.write({header_of(JournalKind::run)});
  empty_changes.append_forged(kChangesType, {});
  empty_changes.append_forged(kCommitType, count_bytes(0));
  save("empty_changes.jnl", empty_changes);
  // Two changes records a byte apart from a record changed twice: the order across records.
  JournalFile two_records;
  two_records.write({header_of(JournalKind::run)});
  two_records.append_forged(kChangesType, entries_bytes({change(0), change(3)}));
  two_records.append_forged(kChangesType, entries_bytes({change(10), change(11)}));
  two_records.append_forged(kCommitType, count_bytes(4));
  save("two_changes_records.jnl", two_records);
  JournalFile out_of_order;
  out_of_order.write({header_of(JournalKind::run), changes(2, 10)});
  out_of_order.append_forged(kChangesType, entries_bytes({change(10)}));
  out_of_order.append_forged(kCommitType, count_bytes(3));
  save("out_of_order.jnl", out_of_order);
}

}  // namespace
}  // namespace qv
