#pragma once

// The record of a run that will commit its decision: QUORVINT.JNL, and the new log and
// bulletins under their temporary names beside their targets. Until the commit mark is written
// it owns all of them, and takes them all back (the journal first) when the run stops; from the
// commit mark on they are the commit's, and nothing removes them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/file_ops.h"
#include "quorvint/commit.h"
#include "quorvint/decision_record.h"
#include "quorvint/journal.h"
#include "quorvint/output_file.h"
#include "quorvint/state_file.h"

namespace qv {

class JournalRecord final : public DecisionRecord {
 public:
  // `state_file` is the run's, open and locked: the commit writes the new image into it.
  JournalRecord(FileOps& ops, StateFile& state_file)
      : ops_(ops), state_file_(state_file), journal_(ops) {}
  JournalRecord(const JournalRecord&) = delete;
  JournalRecord& operator=(const JournalRecord&) = delete;
  ~JournalRecord() override { take_back(); }

  BoardAccess access() const override { return kChangeTheBoard; }
  std::optional<Failure> begin(const ConfigFiles& files, std::int64_t decided_at) override;
  std::optional<Failure> name_output(const OutputTarget& target) override;
  std::optional<Failure> create_output(const OutputTarget& target, TextFile** text) override;
  std::optional<Failure> finish_output() override;
  std::optional<Failure> end(const std::optional<StateChange>& state_change) override;
  std::optional<Failure> add(const ChangeEntry& entry, const UserRecord& after) override;

  // What the run was asked and counted, written after the commit mark for quorvint --last.
  void set_note(RunNote note) { note_ = std::move(note); }
  // Writes the commit mark and makes it durable: the commit point. On success the journal and
  // the files it names belong to the commit.
  std::optional<Failure> write_commit_mark();

  bool committed() const { return committed_; }
  std::uint64_t change_count() const { return journal_.change_count(); }
  // What carrying out the commit needs; `diagnostics` names what it leaves as it is.
  CommitWork commit_work(Diagnostics* diagnostics) const;

 private:
  // Removes the journal, then the temporary files, unless the commit mark was written.
  void take_back();

  FileOps& ops_;
  StateFile& state_file_;
  JournalWriter journal_;
  FileHandle users_file_ = kNoFile;
  std::string users_path_;
  bool created_ = false;
  bool committed_ = false;
  // The log and the two bulletins, in the order the run creates them.
  std::array<OutputFile, 1 + kBulletinFormats> files_;
  std::size_t files_used_ = 0;
  std::optional<StateChange> state_change_;
  std::optional<RunNote> note_;
};

// The header of a journal written now, in the current directory, for the users file `files`
// holds; the failure says the directory could not be examined.
std::optional<Failure> journal_header_here(FileOps& ops, JournalKind kind,
                                           const std::string& users_path,
                                           const FileInfo& users_identity, JournalHeader* header);

}  // namespace qv
