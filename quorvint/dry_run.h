#pragma once

// What a dry run shows after its usual screen: one line for each record the real run would
// change, with its number, name, and level and flags before and after, then one line for each
// distinct move between levels, then a line saying that nothing was written. The list waits in a
// file without a name, each change in the journal's own form beside the user's name, so a board
// of any size costs no more memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_ops.h"
#include "common/screen.h"
#include "quorvint/decision_record.h"
#include "quorvint/level_moves.h"

namespace qv {

// The two forms in which a dry run shows a change, which quorvint --last shows too. `name` is
// the user's, in code page 437, or none when it is not known.
class ChangeForms {
 public:
  ChangeForms();
  ChangeForms(const ChangeForms&) = delete;
  ChangeForms& operator=(const ChangeForms&) = delete;
  ~ChangeForms();

  // "    record 12 (Ann Smith): level 10 -> 30, flags 01 00 00 00 -> 01 04 00 00" and a line
  // end: the record counted from 1, the level (signed, as the system reckons it) and the flags
  // each only when they change; "(name not known)" without a name.
  static void append_line(std::string& out, const ChangeEntry& change,
                          std::optional<std::string_view> name);
  // One object of JSON Lines and its line end: {"record", "name", "level_before",
  // "level_after", "flags_before", "flags_after"}, the record counted from 0, the name in UTF-8
  // or null, the levels unsigned and the flags as the mass edit names them ("A1 C3"), as
  // mirelund --json shows them.
  void append_json(std::string& out, const ChangeEntry& change,
                   std::optional<std::string_view> name);

 private:
  struct Object;  // the JSON object, made once and filled again for every change
  std::unique_ptr<Object> object_;
};

// The record of a dry run: it opens the board only to read it, keeps no files, and lists the
// changes. Where the run could not write its journal, it stops as the run would.
class DryRunList final : public DecisionRecord {
 public:
  explicit DryRunList(FileOps& ops) : ops_(ops) {}
  DryRunList(const DryRunList&) = delete;
  DryRunList& operator=(const DryRunList&) = delete;
  ~DryRunList() override;

  BoardAccess access() const override { return kOnlyReadTheBoard; }
  std::optional<Failure> begin(const ConfigFiles& files, std::int64_t decided_at) override;
  std::optional<Failure> name_output(const OutputTarget&) override { return std::nullopt; }
  std::optional<Failure> create_output(const OutputTarget&, TextFile** text) override {
    *text = nullptr;
    return std::nullopt;
  }
  std::optional<Failure> finish_output() override { return std::nullopt; }
  std::optional<Failure> end(const std::optional<StateChange>&) override { return std::nullopt; }
  std::optional<Failure> add(const ChangeEntry& entry, const UserRecord& after) override;

  // Prints the list, the moves between levels and the closing line.
  std::optional<Failure> print(Screen& screen);
  // Writes the list as JSON Lines to `out`, standard output as it is: one object per record,
  // as ChangeForms::append_json writes it.
  std::optional<Failure> print_json(OutputSink& out);
  // The moves between levels of the entries listed so far.
  const LevelMoves& level_moves() const { return level_moves_; }

 private:
  std::optional<Failure> flush();
  // Hands each entry of the list, as stored, to `take`.
  template <typename Take>
  std::optional<Failure> for_each_entry(Take&& take);

  FileOps& ops_;
  FileHandle file_ = kNoFile;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t stored_ = 0;
  LevelMoves level_moves_;
};

}  // namespace qv
