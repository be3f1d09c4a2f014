#include "quorvint/undo.h"

#include <algorithm>
#include <cerrno>

#include "quorvint/name_census.h"
#include "quorvint/record_check.h"
#include "quorvint/recovery.h"

namespace qv {
namespace {

Failure nothing_to_undo(std::string why) {
  return Failure{"Nothing to undo: " + std::move(why), 0, kLastRunFileName};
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

// Whom the undo can tell apart. Callers change the counts by design after a run, so the undo
// knows the user of a record by the name field alone, and a record that carries the name and
// the values the run left may be another user of the same name: one the board holds twice, or
// one whose record the run changed and who has moved since. Such a record would get back values
// from before that were not its own, so it is left and named; so is one of a blank name.
struct TellingApart {
  NameCensus census;
  LostUsers lost;

  std::optional<Failure> take(FileOps& ops, FileHandle users, const LastRun& last_run) {
    if (last_run.journal.change_count == 0) return std::nullopt;
    if (auto failure = census.take(ops, users)) return failure;
    const auto note = [&](const ChangeEntry& entry,
                          const UserRecord* now) -> std::optional<Failure> {
      if (now == nullptr || name_fingerprint(*now) != entry.fingerprint)
        lost.add(entry.fingerprint);
      return std::nullopt;
    };
    auto failure = for_each_change(ops, last_run.file.handle(), kLastRunFileName,
                                   [&](std::span<const ChangeEntry> batch) {
                                     return for_each_record_now(ops, users, batch, note);
                                   });
    lost.seal();
    return failure;
  }

  // REQUIRES: `now` carries the fingerprint of `entry`.
  bool can_tell(const ChangeEntry& entry, const UserRecord& now) const {
    return !has_blank_name(now) && !census.shared(now) && !lost.has(entry.fingerprint);
  }
};

std::optional<Failure> plan_records(const HeldBoard& board, const LastRun& last_run,
                                    FileHandle users, ChangeSink& sink, UndoPlan* plan) {
  TellingApart users_known;
  if (auto failure = users_known.take(board.files, users, last_run)) return failure;
  const auto take_back = [&](const ChangeEntry& entry,
                             const UserRecord* now) -> std::optional<Failure> {
    const ChangeEntry back = entry.reversed();
    RecordCheck check = now != nullptr ? check_record(back, *now)
                                       : RecordCheck{.standing = RecordStanding::past_end};
    // Also where nothing would be written: the values from before may be another user's.
    const bool passes =
        check.standing == RecordStanding::to_write || check.standing == RecordStanding::done;
    if (passes && !users_known.can_tell(entry, *now)) check.standing = RecordStanding::indistinct;
    switch (check.standing) {
      case RecordStanding::to_write: {
        ++plan->records_to_restore;
        // Checked again when the undo's journal is carried out, maybe after it waited.
        ChangeEntry restore = back;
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
  return for_each_change(board.files, last_run.file.handle(), kLastRunFileName,
                         [&](std::span<const ChangeEntry> batch) {
                           return for_each_record_now(board.files, users, batch, take_back);
                         });
}

void leave_file(Diagnostics& diagnostics, UndoPlan* plan, const std::string& target,
                const std::string& why) {
  plan->files_left.push_back(target);
  diagnostics.warning(target + " " + why + "; it was left as it is", WarningKind::about_the_data);
}

// What becomes of one file the run replaced: it goes back to the kept old file, or, when the
// run created it, goes away; either only while it is still the run's file.
std::optional<Failure> plan_output(const HeldBoard& board, const JournalOutput& output,
                                   UndoPlan* plan) {
  FileOps& ops = board.files;
  Diagnostics& diagnostics = board.diagnostics;
  if (output.kind != OutputKind::replace || !output.new_file) return std::nullopt;
  FileInfo target;
  const int target_error = ops.stat_path(output.target, &target, /*follow_links=*/false);
  if (target_error != 0 && !names_nothing(target_error)) {
    return Failure{"Unable to examine " + output.target, target_error, output.target};
  }
  if (target_error == 0 && !output.new_file->is(target)) {
    leave_file(diagnostics, plan, output.target, "was replaced since the run wrote it");
    return std::nullopt;
  }
  if (!output.old_file) {
    if (target_error == 0)
      plan->outputs.push_back({OutputKind::remove, output.target, output.new_file, std::nullopt});
    return std::nullopt;
  }
  FileInfo kept;
  const int kept_error = ops.stat_path(output.kept_old(), &kept, /*follow_links=*/false);
  if (names_nothing(kept_error) ||
      (kept_error == 0 && (!kept.is_regular || kept.size != output.old_file->size))) {
    leave_file(diagnostics, plan, output.target,
               "cannot be put back: " + output.kept_old() + " is not the file the run replaced");
    return std::nullopt;
  }
  if (kept_error != 0) {
    return Failure{"Unable to examine " + output.kept_old(), kept_error, output.kept_old()};
  }
  plan->outputs.push_back({OutputKind::restore, output.target, output.new_file, output.old_file});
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
    if (error == ENOENT) {
      return nothing_to_undo(
          "there is no QUORVINT.LST, which each run leaves and each undo takes "
          "away");
    }
    return Failure{"Unable to open QUORVINT.LST", error, kLastRunFileName};
  }
  if (auto failure =
          read_journal(ops, last_run->file.handle(), kLastRunFileName, &last_run->journal)) {
    return failure;
  }
  const Journal& journal = last_run->journal;
  if (!journal.committed || !journal.header || journal.header->kind != JournalKind::run) {
    return nothing_to_undo("QUORVINT.LST is not the record of a run that quorvint wrote");
  }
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

std::optional<Failure> UndoJournal::write_commit_mark(const UndoPlan& plan,
                                                      CommittedJournal* committed) {
  for (const JournalOutput& output : plan.outputs) {
    if (auto failure = journal_.add_output(output)) return failure;
    if (auto failure = journal_.finish_output(output.new_file, output.old_file)) return failure;
  }
  if (plan.state) {
    if (auto failure = journal_.add_state_change(*plan.state)) return failure;
  }
  return journal_.write_commit_mark(committed);
}

}  // namespace qv
