#pragma once

// QUORVINT.JNL, the run's intent: everything the run will change, written and made durable
// before anything the board or the sysop can see is touched. It lists the users file the run
// read, the files the run prepared to put in place of the log and the bulletins, the new image
// of QUORVINT.BBS and, for every record the run changes, its new level and flags. A commit
// mark, written last, decides the run: a journal without one is thrown away (nothing had been
// changed), and one with it is carried out, again and again if need be, until it is complete.
//
// The file is a sequence of records, each made of a type byte, a little-endian 32-bit length,
// the payload and a 64-bit checksum over the three. Reading stops at the first record that
// does not check out, so a tail torn by a crash is never taken for data.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file_ops.h"
#include "quorvint/lottery.h"

namespace qv {

inline constexpr const char* kJournalFileName = "QUORVINT.JNL";
// The files a run writes before they replace the log and the bulletins are named after their
// target with this suffix, in the target's own directory.
inline constexpr std::string_view kTemporarySuffix = ".qvtmp";

// What a run does to one record: its new level, and the bits of its flag sets that it sets or
// clears. Nothing else of the record is ever written.
struct RecordChange {
  std::uint64_t record = 0;  // counted from 0
  bool level_changed = false;
  std::uint16_t level = 0;                     // the new security level, as stored
  std::array<std::uint8_t, 4> flags{};         // the new flag sets A to D
  std::array<std::uint8_t, 4> flag_changes{};  // the bits of each flag set that changed
};

inline bool changes_anything(const RecordChange& change) {
  if (change.level_changed) return true;
  for (const std::uint8_t bits : change.flag_changes) {
    if (bits != 0) return true;
  }
  return false;
}

// The checksum that ends every record of a journal, over its type, length and payload. Not a
// cryptographic hash: it tells a record that was written whole from one that was torn, lost or
// never ours, eight bytes at a time.
std::uint64_t journal_checksum(std::span<const std::uint8_t> bytes);

// Appends the bytes of a record that a change writes, in ascending order.
void append_patches(const RecordChange& change, std::vector<BytePatch>& patches);

struct JournalHeader {
  std::int64_t run_time = 0;  // when the run made its decisions
  std::string users_path;     // the users file as the run opened it
  std::uint64_t users_device = 0;
  std::uint64_t users_inode = 0;
  std::uint64_t users_length = 0;  // when the run read it
};

// A file that the run wrote in full under `temporary` and that replaces `target` on commit.
struct JournalOutput {
  std::string temporary;
  std::string target;
  std::optional<std::uint64_t> finished_size;  // set once the file was written and synced
};

// Writes a journal. Every call returns 0 or the errno value of the write that failed.
class JournalWriter {
 public:
  explicit JournalWriter(FileOps& ops) : ops_(ops) {}
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;
  ~JournalWriter();

  // Creates the journal, which must not exist yet, and writes its header.
  int create(const JournalHeader& header);
  // Called before the temporary file is created, and durable when it returns, so that a run
  // broken off later leaves no file the next run does not know of.
  int add_output(const std::string& temporary, const std::string& target);
  int finish_output(std::size_t index, std::uint64_t size);
  // REQUIRES: the change changes something, and changes come in the order of their records
  // (EINVAL otherwise).
  int add_change(const RecordChange& change);
  int add_state_image(const LotteryImage& image);
  // Writes the commit mark and makes the journal and its name durable: from here on the run's
  // outcome is decided.
  int commit();

  std::uint64_t change_count() const { return change_count_; }
  const std::vector<JournalOutput>& outputs() const { return outputs_; }
  FileHandle handle() const { return file_; }
  // Closes the journal; whether it stays is the caller's decision.
  int close();

 private:
  int write_record(std::uint8_t type, std::span<const std::uint8_t> payload);
  int flush_changes();
  int flush();

  FileOps& ops_;
  FileHandle file_ = kNoFile;
  int error_ = 0;
  bool name_durable_ = false;
  std::uint64_t written_ = 0;  // bytes of records so far, flushed or not
  std::uint64_t change_count_ = 0;
  std::vector<JournalOutput> outputs_;
  std::vector<std::uint8_t> buffer_;           // records not yet written to the file
  std::vector<std::uint8_t> pending_changes_;  // changes not yet in a record
  std::size_t pending_count_ = 0;
  std::uint64_t pending_next_ = 0;  // the record after the last pending change
};

// What a journal on disk holds, as far as its records check out.
struct Journal {
  std::optional<JournalHeader> header;
  std::vector<JournalOutput> outputs;
  std::optional<LotteryImage> state_image;
  std::uint64_t change_count = 0;
  bool committed = false;
};

// Reads the journal open as `file`; 0, or the errno value of a read that failed. A torn or
// foreign file is no error: it reads as a journal without its commit mark.
int read_journal(FileOps& ops, FileHandle file, Journal* journal);

// Hands the changes of the journal open as `file` to `apply`, in the order they were written,
// a batch at a time; stops at the first failure of `apply` and returns it, or fails when a
// read fails or the journal is not as its writer wrote it.
std::optional<Failure> for_each_change(
    FileOps& ops, FileHandle file,
    const std::function<std::optional<Failure>(std::span<const RecordChange>)>& apply);

}  // namespace qv
