#pragma once

// A board of three users with a journal written by hand, held as a run holds it: for the unit
// tests that call the commit, the recovery and the undo's plan themselves, with each change,
// file and image of QUORVINT.BBS that the case needs and nothing else.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/file_ops.h"
#include "common/little_endian.h"
#include "common/users_file.h"
#include "quorvint/change_sink.h"
#include "quorvint/commit.h"
#include "quorvint/held_board.h"
#include "quorvint/journal.h"
#include "quorvint/pending_journal.h"
#include "quorvint/state_file.h"
#include "tests/support/expected_texts.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/memory_run.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {

inline const std::string kHandUsersPath = "USERS.BBS";

// The three users as the run read them, and as it decided to leave them: Ann from level 10 to
// 30, Bob from 20 and flag A1 to 40 and flags A1 A2, Cy from 30 to 50.
inline const std::vector<UserSpec> kUsersRead = {
    {.name = "Ann", .level = 10},
    {.name = "Bob", .level = 20, .flags = {0x01, 0, 0, 0}},
    {.name = "Cy", .level = 30}};
inline const std::vector<UserSpec> kUsersDecided = {
    {.name = "Ann", .level = 30},
    {.name = "Bob", .level = 40, .flags = {0x03, 0, 0, 0}},
    {.name = "Cy", .level = 50}};

// The change of record `record` from `before` to `after`, as the record pass makes it.
inline ChangeEntry change_of(std::int64_t record, const UserSpec& before, const UserSpec& after) {
  return change_between(record, LevelAndFlags::of(record_of(before)), record_of(after));
}

// The run's three changes.
inline std::vector<ChangeEntry> decided_changes() {
  std::vector<ChangeEntry> changes;
  for (std::size_t i = 0; i < kUsersRead.size(); ++i)
    changes.push_back(change_of(static_cast<std::int64_t>(i), kUsersRead[i], kUsersDecided[i]));
  return changes;
}

// The board before the run: its users file, QUORVINT.BBS as the draw of the 22nd left it and
// yesterday's log, all of it durable.
inline MemoryFileOps three_user_board() {
  MemoryFileOps files;
  files.files[kHandUsersPath] = make_users_file(kUsersRead);
  files.files["QUORVINT.BBS"] = lottery_state_file(22);
  files.files["quorvint.log"] = "yesterday's log\r\n";
  files.make_everything_durable();
  return files;
}

inline LotteryImage lottery_image(int day) {
  const std::string bytes = lottery_state_file(day);
  LotteryImage image{};
  for (std::size_t i = 0; i < image.size() && i < bytes.size(); ++i)
    image[i] = static_cast<std::uint8_t>(bytes[i]);
  return image;
}

inline std::optional<FileIdentity> identity_of(MemoryFileOps& files, const std::string& path) {
  FileInfo info;
  if (files.stat_path(path, &info, /*follow_links=*/false) != 0) return std::nullopt;
  return FileIdentity::of(info);
}

// What a journal written by hand holds.
struct HandJournal {
  JournalKind kind = JournalKind::run;
  std::vector<ChangeEntry> changes = {};
  // each with the identities and the checksum it is finished with
  std::vector<JournalOutput> outputs = {};
  std::optional<StateChange> state = {};
  bool committed = true;
};

// Writes `journal` as QUORVINT.JNL, made in the board's directory for its users file, dated
// kMemoryRunTime (an undo's undoing the run of a day before), and makes it durable.
inline void write_hand_journal(MemoryFileOps& files, const HandJournal& journal) {
  FileInfo users;
  ASSERT_EQ(files.stat_path(kHandUsersPath, &users, /*follow_links=*/true), 0);
  JournalHeader header;
  ASSERT_EQ(journal_header_here(files, journal.kind, kHandUsersPath, users, &header), std::nullopt);
  header.run_time = kMemoryRunTime;
  if (journal.kind == JournalKind::undo) header.undone_time = kMemoryRunTime - 86400;
  JournalWriter writer(files);
  ASSERT_EQ(writer.create(header), std::nullopt);
  for (const JournalOutput& output : journal.outputs) {
    ASSERT_EQ(writer.add_output(output), std::nullopt);
    ASSERT_EQ(writer.finish_output(output.new_file, output.old_file, output.new_checksum),
              std::nullopt);
  }
  for (const ChangeEntry& change : journal.changes)
    ASSERT_EQ(writer.add_change(change), std::nullopt);
  if (journal.state) {
    ASSERT_EQ(writer.add_state_change(*journal.state), std::nullopt);
  }
  if (journal.committed) {
    ASSERT_EQ(writer.commit(), std::nullopt);
  }
  writer.close();
  files.make_everything_durable();
}

// The journal `journal` (its bytes) as the version before would have written it of the users
// file `users_read`: each changes record of type 20 as one of type 4, its entries with the
// user's fingerprint as that version took it and without the fingerprint of their counts (the
// 4 bytes after the user's), its checksum made again.
inline std::string as_written_by_the_version_before(const std::string& journal,
                                                    const std::string& users_read) {
  constexpr std::size_t kHead = 5;
  std::string old;
  for (std::size_t at = 0; at + kHead <= journal.size();) {
    const auto* head = reinterpret_cast<const std::uint8_t*>(journal.data() + at);
    const std::size_t length = static_cast<std::size_t>(load_little_endian(head + 1, 4));
    std::string payload = journal.substr(at + kHead, length);
    std::string record = journal.substr(at, kHead + length + 4);
    if (head[0] == 20) {
      std::string entries;
      for (std::size_t entry = 0; entry < payload.size(); entry += kChangeEntrySize) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data() + entry);
        const std::size_t record = static_cast<std::size_t>(load_little_endian(bytes, 8));
        std::string fingerprint;
        append_little_endian(fingerprint,
                             name_only_fingerprint(record_from(
                                 users_read.substr(record * kUserRecordSize, kUserRecordSize))),
                             4);
        entries += payload.substr(entry, 8) + fingerprint +
                   payload.substr(entry + 16, kChangeEntrySize - 16);
      }
      std::vector<std::uint8_t> bytes = {4};
      append_little_endian(bytes, entries.size(), 4);
      bytes.insert(bytes.end(), entries.begin(), entries.end());
      append_little_endian(bytes, crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())), 4);
      record.assign(bytes.begin(), bytes.end());
    }
    old += record;
    at += kHead + length + 4;
  }
  return old;
}

// A journal open and read back, as the recovery finds QUORVINT.JNL.
struct JournalOnDisk {
  OpenFile file;
  Journal journal;

  CommittedJournal committed() const { return {.file = file.handle(), .journal = journal}; }
};

inline JournalOnDisk read_back(MemoryFileOps& files, const std::string& name = kJournalFileName) {
  JournalOnDisk read;
  int error = 0;
  read.file = OpenFile(files, files.open(name, OpenMode::read_only, &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(read_journal(files, read.file.handle(), name, &read.journal), std::nullopt);
  return read;
}

// The board as a run holds it: QUORVINT.BBS open and locked, the users file open for its commit,
// and the screen and standard error caught.
class BoardInHand {
 public:
  explicit BoardInHand(MemoryFileOps& files) : files_(files), memory_(files), state_file_(files) {
    EXPECT_EQ(state_file_.open(memory_.screen(), kChangeTheBoard), std::nullopt);
    EXPECT_EQ(users_.open(files, kHandUsersPath, OpenMode::read_write), std::nullopt);
  }

  HeldBoard held() {
    return {
        .files = files_,
        .screen = memory_.screen(),
        .diagnostics = memory_.diagnostics(),
        .state_file = state_file_,
        .lock_users_file = [](UsersFile& users, const std::string& path) -> std::optional<Failure> {
          if (users.lock(LockMode::exclusive, /*wait=*/false) == 0) return std::nullopt;
          return Failure{"Unable to lock " + path};
        }};
  }
  CommitBoard for_commit() {
    return {.users = users_.handle(), .state = &state_file_, .diagnostics = &memory_.diagnostics()};
  }
  FileHandle users() const { return users_.handle(); }

  std::string screen() { return memory_.screen_text(); }
  const std::string& diagnostics() const { return memory_.diagnostics_text(); }

 private:
  MemoryFileOps& files_;
  MemoryPlatform memory_;
  StateFile state_file_;
  UsersFile users_;
};

}  // namespace qv::testing
