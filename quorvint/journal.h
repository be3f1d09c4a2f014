#pragma once

// QUORVINT.JNL, a run's intent: everything the run will change, written and made durable
// before anything the board or the sysop can see is touched. It names the directory it was
// written in, the users file the run read, the files that replace the log and the bulletins,
// the image of QUORVINT.BBS before and after, and, for every record the run changes, what the
// record held and what it is to hold. A commit mark, written last, decides the run: a journal
// without one is thrown away (nothing had been changed), and one with it is carried out, again
// and again if need be, until it is complete. A carried-out run's journal is kept as
// QUORVINT.LST, which holds what an undo needs; an undo writes a journal of its own. After the
// commit mark a journal may hold a note of what the run was asked and what it finished first,
// for quorvint --last; it decides nothing, and a reader that does not know it stops before it.
//
// The file is a sequence of records, each made of a type byte, a little-endian 32-bit length,
// the payload and a CRC-32 (zlib's) of the three. Reading stops at the first record that does
// not check out, so a tail torn by a crash is never taken for data. Every number is
// little-endian; a text is its 32-bit length and its bytes. The CRC-32 of a new file's bytes
// has a record of its own, after the file's identity: a journal written before the program
// kept it has none, and its files are known by their identity alone. The changes go in records
// of type 20, whose entries carry the fingerprint of the counts; the version before wrote them
// in records of type 4, without it, and such a journal (left by a run interrupted across an
// upgrade) is still read and carried out, its records checked by the user's name alone. One
// journal holds changes of one type only.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/file_ops.h"
#include "common/user_record.h"
#include "quorvint/journal_names.h"
#include "quorvint/lottery.h"

namespace qv {

// What QUORVINT.JNL and QUORVINT.LST are to the run, for the trust rule (check_trusted_file).
// The .qvtmp and .qvold files a journal names are not judged by that rule, which would refuse
// the run's own (a .qvtmp takes its target's mode and, as root, its owner; a .qvold is a second
// name of the old file), but by the identity the journal recorded of them (commit.h).
inline constexpr FileRole kJournalRole{"quorvint", "a journal"};

// The key of a record's name: a 64-bit hash (xxHash's XXH3) of its name field, the length byte
// and the 35 bytes after it.
std::uint64_t name_key(const UserRecord& record);

// The fingerprint of a record's user: the low 32 bits of its name key. A record that no longer
// carries it holds another user.
inline std::uint32_t user_fingerprint(std::uint64_t name_key) {
  return static_cast<std::uint32_t>(name_key);
}
inline std::uint32_t user_fingerprint(const UserRecord& record) {
  return user_fingerprint(name_key(record));
}

// The fingerprint as the version before took it: XXH32 of the name field.
std::uint32_t name_only_fingerprint(const UserRecord& record);

// The fingerprint of the rest of what a run decides a record's level and flags from, besides
// the level and the flags themselves: the low 32 bits of xxHash's XXH3 (64 bits) of its
// messages, calls, uploads, downloads and kilobytes up and down: bytes 128 to 143 with the four
// between the messages and the calls (an opaque pair, and the level) taken as 0. Two records of one
// name whose counts differ may get different levels, so a change is only written into a record
// whose counts are still those the run decided on. The level and the flags are checked as they are,
// value by value, since a change writes them.
std::uint32_t counts_fingerprint(const UserRecord& record);

// The bytes of a record that a run may change: its security level and its four flag sets.
struct LevelAndFlags {
  std::uint16_t level = 0;
  FlagSets flags{};

  // As `record` holds them now.
  static LevelAndFlags of(const UserRecord& record) {
    return {get_field_unsigned(record, Field::security_level), flag_sets(record)};
  }
  bool operator==(const LevelAndFlags&) const = default;
};

// One changed record, as fixed bytes in the journal: its number (8), the fingerprint of its
// user (4), the fingerprint of its counts (4), the level before and after (2 and 2), the four
// flag sets before and after (4 and 4). Nothing else of a record is ever written, and only bytes
// whose before and after differ.
struct ChangeEntry {
  std::uint64_t record = 0;  // counted from 0
  std::uint32_t fingerprint = 0;
  // An entry of a journal of the version before, which named the user by the name alone: its
  // fingerprint is name_only_fingerprint's, and it has no counts.
  bool name_only = false;
  // The counts the change was decided on. None in a journal of the version before, whose
  // entries name only the user, and in the entry that takes a run's change back, since callers
  // change counts by design after a run.
  std::optional<std::uint32_t> counts;
  LevelAndFlags before;
  LevelAndFlags after;

  bool changes_anything() const { return before != after; }
  // The entry that takes the change back, from what the run left to what it read.
  ChangeEntry reversed() const {
    return {record, fingerprint, name_only, std::nullopt, after, before};
  }
  // The fingerprint of the user of `record` in this entry's form.
  std::uint32_t fingerprint_of(const UserRecord& now) const {
    return name_only ? name_only_fingerprint(now) : user_fingerprint(now);
  }
  bool operator==(const ChangeEntry&) const = default;
};
inline constexpr std::size_t kChangeEntrySize = 28;
// An entry as the version before wrote it: no fingerprint of the counts.
inline constexpr std::size_t kNameOnlyChangeEntrySize = 24;

// The one codec of change entries: appends the entry's kChangeEntrySize bytes to `out`, as the
// journal holds them (an entry without counts as counts 0); and reads them back from the start of
// `bytes`, which holds at least as many.
void append_change_entry(std::vector<std::uint8_t>& out, const ChangeEntry& entry);
ChangeEntry read_change_entry(std::span<const std::uint8_t> bytes);

enum class JournalKind : std::uint8_t {
  run = 1,   // a run of the level manager
  undo = 2,  // the undo of the last run
};

struct JournalHeader {
  JournalKind kind = JournalKind::run;
  std::int64_t run_time = 0;     // when the run made its decisions
  std::int64_t undone_time = 0;  // for an undo: when the run it takes back made its decisions
  // The directory the journal was written in: it belongs to that board and no other.
  std::uint64_t directory_device = 0;
  std::uint64_t directory_inode = 0;
  std::string directory_path;
  std::string users_path;  // the users file as the run opened it
  std::uint64_t users_device = 0;
  std::uint64_t users_inode = 0;
};

// What becomes of one of the board's other files at the commit. The names the commit acts on
// all follow from `target`: the run's new file is `target` + ".qvtmp", the file it replaces is
// kept as `target` + ".qvold".
enum class OutputKind : std::uint8_t {
  replace = 1,  // the run's new file takes the target's place, the old one is kept
  restore = 2,  // an undo puts the kept old file back in the target's place
  remove = 3,   // an undo removes a target that the run it takes back had created
};

struct JournalOutput {
  OutputKind kind = OutputKind::replace;
  std::string target;
  // replace: the new file, once written and synced; restore and remove: the run's file that is
  // now the target, and that must still be.
  std::optional<FileIdentity> new_file;
  // replace: the file replaced, when there was one; restore: the kept old file.
  std::optional<FileIdentity> old_file;
  // The CRC-32 of the bytes the run wrote into new_file, which the file must still hold for an
  // undo to put it away; unknown in a journal of a version that did not keep it.
  std::optional<std::uint32_t> new_checksum;

  std::string temporary() const { return target + std::string(kTemporarySuffix); }
  std::string kept_old() const { return target + std::string(kKeptOldSuffix); }
};

// QUORVINT.BBS before and after the run; only a run that draws changes it.
struct StateChange {
  LotteryImage before{};
  LotteryImage after{};
};

// A journal that a run or undo broken off after its commit mark left, as the next run found it
// and finished it before its own work.
struct InterruptedJournal {
  JournalKind kind = JournalKind::run;
  std::int64_t run_time = 0;
  std::int64_t undone_time = 0;  // for an undo

  bool operator==(const InterruptedJournal&) const = default;
};

// What a run or an undo was asked beyond QUORVINT.CFG, and what it did first: the mass edit, and
// the interrupted run or undo it finished before its own work. It tells the sysop what the run
// did; nothing is carried out from it. One with nothing to note writes none, so its journal is
// what it always was; a run with a mass edit and nothing finished writes the note as the version
// before wrote it, the words alone.
struct RunNote {
  std::vector<std::string> mass_edit;  // the words of the command line, upper-cased
  std::optional<InterruptedJournal> finished_first;

  bool empty() const { return mass_edit.empty() && !finished_first; }
  bool operator==(const RunNote&) const = default;
};

// Writes a journal. Every failure says "Unable to write QUORVINT.JNL" and the system's reason.
class JournalWriter {
 public:
  explicit JournalWriter(FileOps& ops) : ops_(ops) {}
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;
  ~JournalWriter();

  // Creates the journal, which must not exist yet, readable and writable by this user alone
  // (mode 0600), and writes its header.
  std::optional<Failure> create(const JournalHeader& header);
  // Called before the new file exists, and durable when it returns, so that a run broken off
  // later leaves no file the next run does not know of. REQUIRES: the output names a target.
  std::optional<Failure> add_output(const JournalOutput& output);
  // For the output added last: what it is now that it is written (replace), or what the
  // commit must find (restore, remove), with the CRC-32 of the new file's bytes when known.
  std::optional<Failure> finish_output(std::optional<FileIdentity> new_file,
                                       std::optional<FileIdentity> old_file,
                                       std::optional<std::uint32_t> new_checksum = std::nullopt);
  // REQUIRES: entries come in the order of their records, each changes something and carries
  // its counts (and so is of this version).
  std::optional<Failure> add_change(const ChangeEntry& entry);
  std::optional<Failure> add_state_change(const StateChange& state);
  // Writes the commit mark, and after it `note` when there is one, and makes the journal and
  // its name durable: from here on the run's outcome is decided.
  std::optional<Failure> commit(const RunNote* note = nullptr);

  std::uint64_t change_count() const { return change_count_; }
  const std::vector<JournalOutput>& outputs() const { return outputs_; }
  FileHandle handle() const { return file_; }
  // Closes the journal; whether it stays is the caller's decision.
  void close();

 private:
  std::optional<Failure> write_record(std::uint8_t type, std::span<const std::uint8_t> payload);
  std::optional<Failure> flush_changes();
  std::optional<Failure> flush();
  std::optional<Failure> failed(int error);

  FileOps& ops_;
  FileHandle file_ = kNoFile;
  int error_ = 0;  // the first write that failed: every later call fails with it
  bool name_durable_ = false;
  std::uint64_t written_ = 0;  // bytes of records so far, flushed or not
  std::uint64_t change_count_ = 0;
  std::optional<std::uint64_t> last_record_;  // the next entry must be for a later record
  std::vector<JournalOutput> outputs_;
  std::vector<std::uint8_t> buffer_;   // records not yet written to the file
  std::vector<std::uint8_t> pending_;  // entries not yet in a record
};

// What a journal on disk holds, as far as its records check out.
struct Journal {
  std::optional<JournalHeader> header;
  std::vector<JournalOutput> outputs;
  std::optional<StateChange> state;
  std::uint64_t change_count = 0;
  bool committed = false;
  // Not committed as read, yet a good commit mark lies beyond a record that does not check out:
  // pages lost to a crash while the commit was synced, or damage to a committed journal.
  bool damaged = false;
  // The note after the commit mark; none in a journal of an older version, or of a run or undo
  // that had nothing to note.
  std::optional<RunNote> note;
};

// Reads the journal open as `file` (`name` for messages: QUORVINT.JNL or QUORVINT.LST). Fails
// only when a read fails; a torn or foreign file reads as a journal without its commit mark.
std::optional<Failure> read_journal(FileOps& ops, FileHandle file, std::string_view name,
                                    Journal* journal);

// Hands the change entries of the committed journal open as `file` to `apply`, in the order
// they were written, a batch at a time; stops at the first failure of `apply` and returns it,
// or fails when a read fails or the journal is not as its writer wrote it.
std::optional<Failure> for_each_change(
    FileOps& ops, FileHandle file, std::string_view name,
    const std::function<std::optional<Failure>(std::span<const ChangeEntry>)>& apply);

}  // namespace qv
