#pragma once

// The record of a run that will commit its decision: QUORVINT.JNL, and the new log and
// bulletins under their temporary names beside their targets. Until the commit mark is written
// it owns all of them, and takes them all back (the journal first) when the run stops; from the
// commit mark on they are the commit's, and nothing removes them.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/failure.h"
#include "common/file_ops.h"
#include "quorvint/decision_record.h"
#include "quorvint/journal.h"
#include "quorvint/output_file.h"
#include "quorvint/pending_journal.h"

namespace qv {

class JournalRecord final : public DecisionRecord {
 public:
  explicit JournalRecord(FileOps& ops) : ops_(ops), journal_(ops) {}
  JournalRecord(const JournalRecord&) = delete;
  JournalRecord& operator=(const JournalRecord&) = delete;
  ~JournalRecord() override;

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
  // the files it names belong to the commit, and *committed holds what carrying it out needs.
  std::optional<Failure> write_commit_mark(CommittedJournal* committed);

  std::uint64_t change_count() const { return journal_.change_count(); }

 private:
  FileOps& ops_;
  PendingJournal journal_;
  // The log and the two bulletins, in the order the run creates them.
  std::array<OutputFile, 1 + kBulletinFormats> files_;
  std::size_t files_used_ = 0;
  std::optional<RunNote> note_;
};

}  // namespace qv
