#include "quorvint/undo.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/link_rule.h"
#include "quorvint/name_census.h"
#include "quorvint/record_check.h"
#include "quorvint/recovery.h"
#include "quorvint/run_date.h"

namespace qv {
namespace {

// The error number is 0 because no system call failed; the reason alone explains the stop.
Failure nothing_to_undo(std::string why) {
  return Failure{"Nothing to undo: " + std::move(why), 0, kLastRunFileName};
}

// No run's record to take back: none at all.
Failure no_run_to_undo() {
  return nothing_to_undo("there is no QUORVINT.LST, which each run and each undo leaves");
}

// The record of the undo that took the last run back: an undo is never taken back in turn.
Failure run_already_undone(const JournalHeader& undo) {
  return nothing_to_undo("QUORVINT.LST is the record of the undo of the run of " +
                         run_date_text(undo.undone_time) + ", and an undo is not taken back");
}

// The fingerprints of the users whose records the run changed and who are not in those records
// now: moved by a sort or a pack, renamed, or gone with the end of the file. Each of them may be
// in the record of another change of the run now, if it carries the same name. Held exactly up
// to a point, and past it as a filter of bits, which may take a fingerprint for one of them
// but never misses one.
class LostUsers {
 public:
  void add(std::uint32_t fingerprint) {
    if (bits_.empty() && exact_.size() < kMostExact) {
      exact_.push_back(fingerprint);
      return;
    }
    if (bits_.empty()) {
      bits_.assign(kBits / 64, 0);
      for (const std::uint32_t held : exact_)
        set(held);
      std::vector<std::uint32_t>().swap(exact_);
    }
    set(fingerprint);
  }
  void seal() { std::sort(exact_.begin(), exact_.end()); }
  bool has(std::uint32_t fingerprint) const {
    if (bits_.empty()) return std::binary_search(exact_.begin(), exact_.end(), fingerprint);
    const std::uint32_t bit = fingerprint % kBits;
    return (bits_[bit / 64] >> (bit % 64) & 1) != 0;
  }

 private:
  static constexpr std::size_t kMostExact = std::size_t{1} << 16;
  static constexpr std::uint32_t kBits = std::uint32_t{1} << 22;

  void set(std::uint32_t fingerprint) {
    const std::uint32_t bit = fingerprint % kBits;
    bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }

  std::vector<std::uint32_t> exact_;
  std::vector<std::uint64_t> bits_;
};

// The whole users file open as `users`, block by block, beside the last run's changes: each
// block read is handed to on_block(records) in file order, and each change to
// on_change(change, record, index) once the block that holds its record has been, with the
// record and its index in that block, or nullptr past the file's end. The plan of an undo walks
// the whole file, since the records that the run did not change may carry a name too.
template <typename OnBlock, typename OnChange>
std::optional<Failure> walk_with_changes(FileOps& ops, FileHandle users, const LastRun& last_run,
                                         OnBlock&& on_block, OnChange&& on_change) {
  std::vector<UserRecord> block(kRecordsPerBlock);
  std::uint64_t block_start = 0;
  std::size_t block_count = 0;
  bool file_ended = false;
  // Reads on until the block in hand holds the record at `position`, or the file ends.
  const auto reach = [&](std::uint64_t position) -> std::optional<Failure> {
    while (!file_ended && position - block_start >= block_count) {
      const std::uint64_t next = block_start + block_count;
      const IoResult got = read_fully_at(ops, users, block.data(), block.size() * kUserRecordSize,
                                         next * kUserRecordSize);
      if (got.error != 0) return Failure{"Unable to read the users file", got.error};
      block_start = next;
      block_count = got.bytes / kUserRecordSize;
      file_ended = block_count < block.size();
      if (block_count > 0) on_block(std::span<const UserRecord>(block.data(), block_count));
    }
    return std::nullopt;
  };
  auto failure =
      for_each_change(ops, last_run.file.handle(), kLastRunFileName,
                      [&](std::span<const ChangeEntry> batch) -> std::optional<Failure> {
                        for (const ChangeEntry& change : batch) {
                          if (auto failure = reach(change.record)) return failure;
                          const std::uint64_t at = change.record - block_start;
                          const bool held = change.record >= block_start && at < block_count;
                          if (auto failure = on_change(change, held ? &block[at] : nullptr,
                                                       static_cast<std::size_t>(at))) {
                            return failure;
                          }
                        }
                        return std::nullopt;
                      });
  if (failure) return failure;
  return reach(std::numeric_limits<std::uint64_t>::max());
}

// Whom the undo can tell apart. Callers change the counts by design after a run, so the undo
// knows the user of a record by the name field alone, and a record that carries the name and
// the values the run left may be another user of the same name: one the board holds twice, or
// one whose record the run changed and who has moved since. Such a record would get back values
// from before that were not its own, so it is left and named; so is one of a blank name.
//
// The plan walks the file twice (after a pass of the census's own, for a large file): the first
// walk takes the census's first look and notes the users the run changed who are not in their
// records now; the second takes its second look and plans each change.
std::optional<Failure> plan_records(const HeldBoard& board, const LastRun& last_run,
                                    FileHandle users, ChangeSink& sink, UndoPlan* plan) {
  if (last_run.journal.change_count == 0) return std::nullopt;
  FileOps& ops = board.files;
  NameCensus census;
  LostUsers lost;
  if (auto failure = census.begin(ops, users)) return failure;
  if (auto failure = walk_with_changes(
          ops, users, last_run, [&](std::span<const UserRecord> block) { census.look(block); },
          [&](const ChangeEntry& change, const UserRecord* record,
              std::size_t index) -> std::optional<Failure> {
            const bool in_place =
                record != nullptr &&
                (change.name_only ? name_only_fingerprint(*record)
                                  : user_fingerprint(census.key_at(index))) == change.fingerprint;
            if (!in_place) lost.add(change.fingerprint);
            return std::nullopt;
          })) {
    return failure;
  }
  lost.seal();
  if (auto failure = census.finish_first_walk(ops, users)) return failure;

  // `now_key` is the name key of `now`, which the census took.
  const auto take_back = [&](const ChangeEntry& entry, const UserRecord* now, std::uint64_t now_key,
                             bool name_shared) -> std::optional<Failure> {
    const ChangeEntry back = entry.reversed();
    RecordCheck check = now != nullptr ? check_record(back, *now, now_key)
                                       : RecordCheck{.standing = RecordStanding::past_end};
    // Also where nothing would be written: the values from before may be another user's.
    const bool passes =
        check.standing == RecordStanding::to_write || check.standing == RecordStanding::done;
    if (passes && (name_shared || has_blank_name(*now) || lost.has(entry.fingerprint))) {
      check.standing = RecordStanding::indistinct;
    }
    switch (check.standing) {
      case RecordStanding::to_write: {
        ++plan->records_to_restore;
        // Checked again when the undo's journal is carried out, maybe after it waited; in this
        // version's form, whatever the version of the run it takes back.
        ChangeEntry restore = back;
        restore.fingerprint = user_fingerprint(now_key);
        restore.name_only = false;
        restore.counts = counts_fingerprint(*now);
        return sink.add(restore, *now);
      }
      case RecordStanding::done:
        ++plan->records_as_before;
        return std::nullopt;
      default:
        ++plan->records_left;
        board.diagnostics.warning(
            left_record_text(back, check.standing, now != nullptr ? *now : UserRecord{},
                             JournalKind::undo),
            WarningKind::about_the_data);
        return std::nullopt;
    }
  };
  return walk_with_changes(
      ops, users, last_run, [&](std::span<const UserRecord> block) { census.look_again(block); },
      [&](const ChangeEntry& change, const UserRecord* record,
          std::size_t index) -> std::optional<Failure> {
        if (record == nullptr) return take_back(change, nullptr, 0, false);
        return take_back(change, record, census.key_at(index), census.shared_at(index));
      });
}

void leave_file(Diagnostics& diagnostics, UndoPlan* plan, const std::string& target,
                const std::string& warning) {
  plan->files_left.push_back(target);
  diagnostics.warning(warning, WarningKind::about_the_data);
}

// What becomes of one file the run replaced: it goes back to the kept old file, or, when the
// run created it, goes away; either only while it is still the run's file.
std::optional<Failure> plan_output(const HeldBoard& board, const JournalOutput& output,
                                   UndoPlan* plan) {
  FileOps& ops = board.files;
  Diagnostics& diagnostics = board.diagnostics;
  if (output.kind != OutputKind::replace || !output.new_file) return std::nullopt;
  if (auto refused = check_links_on_path(ops, output.target)) {
    // Only a link that the rule refuses is the file's own; a look that failed is the undo's.
    if (refused->error != 0) {
      return Failure{"Unable to examine " + output.target, refused->error, output.target};
    }
    leave_file(
        diagnostics, plan, output.target,
        output.target + " cannot be put back: " + refused->text() + "; it was left as it is");
    return std::nullopt;
  }
  FileInfo target;
  const int target_error = ops.stat_path(output.target, &target, /*follow_links=*/false);
  if (target_error != 0 && !names_nothing(target_error)) {
    return Failure{"Unable to examine " + output.target, target_error, output.target};
  }
  if (target_error == 0) {
    TargetStanding standing = TargetStanding::runs_file;
    if (auto failure = check_target(ops, output, target, &standing)) return failure;
    if (standing != TargetStanding::runs_file) {
      leave_file(diagnostics, plan, output.target, left_target_text(output, standing));
      return std::nullopt;
    }
  }
  if (!output.old_file) {
    if (target_error == 0) {
      plan->outputs.push_back(
          {OutputKind::remove, output.target, output.new_file, std::nullopt, output.new_checksum});
    }
    return std::nullopt;
  }
  FileInfo kept;
  const int kept_error = ops.stat_path(output.kept_old(), &kept, /*follow_links=*/false);
  if (names_nothing(kept_error) ||
      (kept_error == 0 && !is_kept_old_file(output, kept, ops.effective_user()))) {
    leave_file(diagnostics, plan, output.target,
               output.target + " cannot be put back: " + output.kept_old() +
                   " is not the file the run replaced; it was left as it is");
    return std::nullopt;
  }
  if (kept_error != 0) {
    return Failure{"Unable to examine " + output.kept_old(), kept_error, output.kept_old()};
  }
  plan->outputs.push_back(
      {OutputKind::restore, output.target, output.new_file, output.old_file, output.new_checksum});
  return std::nullopt;
}

std::optional<Failure> plan_state(const HeldBoard& board, const Journal& last_run, UndoPlan* plan) {
  if (!last_run.state) return std::nullopt;
  LotteryImage now{};
  if (auto failure = board.state_file.current_image(&now)) return failure;
  if (now == last_run.state->before) return std::nullopt;
  if (now != last_run.state->after) {
    plan->state_left = true;
    board.diagnostics.warning("QUORVINT.BBS was changed since the run; it was left as it is",
                              WarningKind::about_the_data);
    return std::nullopt;
  }
  plan->state = StateChange{last_run.state->after, last_run.state->before};
  return std::nullopt;
}

}  // namespace

std::optional<Failure> open_last_run(FileOps& ops, LastRun* last_run) {
  int error = 0;
  last_run->file =
      OpenFile(ops, open_regular_file(ops, kLastRunFileName, OpenMode::read_only, &error));
  if (!last_run->file.is_open()) {
    if (error == ENOENT) return no_run_to_undo();
    return Failure{"Unable to open QUORVINT.LST", error, kLastRunFileName};
  }
  if (auto untrusted =
          check_trusted_file(ops, last_run->file.handle(), kLastRunFileName, kJournalRole)) {
    return untrusted;
  }
  if (auto failure =
          read_journal(ops, last_run->file.handle(), kLastRunFileName, &last_run->journal)) {
    return failure;
  }
  const Journal& journal = last_run->journal;
  if (!journal.committed || !journal.header) {
    return nothing_to_undo("QUORVINT.LST is not the record of a run that quorvint wrote");
  }
  if (journal.header->kind == JournalKind::undo) return run_already_undone(*journal.header);
  return check_journal_directory(ops, *journal.header, kLastRunFileName);
}

std::optional<Failure> plan_undo(const HeldBoard& board, const LastRun& last_run, FileHandle users,
                                 ChangeSink& sink, UndoPlan* plan) {
  *plan = UndoPlan{};
  if (auto failure = plan_records(board, last_run, users, sink, plan)) return failure;
  if (auto failure = plan_state(board, last_run.journal, plan)) return failure;
  for (const JournalOutput& output : last_run.journal.outputs) {
    if (auto failure = plan_output(board, output, plan)) return failure;
  }
  return std::nullopt;
}

std::optional<Failure> UndoJournal::begin(const LastRun& last_run, std::int64_t decided_at) {
  const JournalHeader& run = *last_run.journal.header;
  JournalHeader header;
  FileInfo users;
  users.device = run.users_device;
  users.inode = run.users_inode;
  if (auto failure = journal_header_here(ops_, JournalKind::undo, run.users_path, users, &header)) {
    return failure;
  }
  header.run_time = decided_at;
  header.undone_time = run.run_time;
  return journal_.create(header);
}

std::optional<Failure> UndoJournal::add(const ChangeEntry& entry, const UserRecord&) {
  return journal_.add_change(entry);
}

std::optional<Failure> UndoJournal::write_commit_mark(const UndoPlan& plan, const RunNote* note,
                                                      CommittedJournal* committed) {
  // Until the mark the undo can still stop with nothing changed; after it, a name that is not
  // the run's would be left, or stop the commit half done.
  if (auto refused = check_names_to_act_on(ops_, JournalKind::undo, plan.outputs)) return refused;
  for (const JournalOutput& output : plan.outputs) {
    if (auto failure = journal_.add_output(output)) return failure;
    if (auto failure =
            journal_.finish_output(output.new_file, output.old_file, output.new_checksum)) {
      return failure;
    }
  }
  if (plan.state) {
    if (auto failure = journal_.add_state_change(*plan.state)) return failure;
  }
  return journal_.write_commit_mark(committed, note);
}

}  // namespace qv
