#include "quorvint/last_run.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "common/text_builder.h"
#include "quorvint/dry_run.h"
#include "quorvint/level_moves.h"
#include "quorvint/mass_edit.h"
#include "quorvint/record_check.h"
#include "quorvint/recovery.h"
#include "quorvint/run_date.h"

namespace qv {
namespace {

constexpr std::size_t kFlushSize = 64 * 1024;

// Opens `path` for reading only, as a regular file; 0 or an errno value.
int open_to_read(FileOps& ops, const std::string& path, OpenFile* file) {
  int error = 0;
  *file = OpenFile(ops, open_regular_file(ops, path, OpenMode::read_only, &error));
  return file->is_open() ? 0 : error;
}

// There is no last run to show; the screen says so in two words, standard error why.
Failure nothing_to_show(const std::string& why) {
  Failure failure{"Nothing to show: " + why, 0, kLastRunFileName};
  failure.screen_text = "Nothing to show\n";
  return failure;
}

// Opens QUORVINT.LST, if it can be trusted, and reads it: a committed run or undo of this
// directory's board.
std::optional<Failure> read_last_run(FileOps& ops, OpenFile& file, Journal* journal) {
  if (const int error = open_to_read(ops, kLastRunFileName, &file)) {
    if (error == ENOENT) {
      return nothing_to_show("there is no QUORVINT.LST, which each run and each undo leaves");
    }
    return Failure{"Unable to open QUORVINT.LST", error, kLastRunFileName};
  }
  if (auto failure = check_trusted_file(ops, file.handle(), kLastRunFileName, kJournalRole)) {
    return failure;
  }
  if (auto failure = read_journal(ops, file.handle(), kLastRunFileName, journal)) return failure;
  if (!journal->committed || !journal->header) {
    return nothing_to_show("QUORVINT.LST is not the record of a run or undo that quorvint wrote");
  }
  return check_journal_directory(ops, *journal->header, kLastRunFileName);
}

// What --last says, and where: the text on the screen; with --json the records as data, and
// the lines for people on standard error.
class LastRunOutput {
 public:
  LastRunOutput(Platform& platform, Diagnostics& diagnostics, bool as_json)
      : screen_(platform.screen),
        data_(as_json ? platform.data : nullptr),
        diagnostics_(diagnostics) {}

  void say(std::string_view line) {
    if (data_ != nullptr) {
      diagnostics_.note(line);
    } else {
      screen_.put_line(line);
    }
  }

  std::optional<Failure> change(const ChangeEntry& entry, std::optional<std::string_view> name) {
    moves_.count(entry);
    if (data_ != nullptr) {
      forms_.append_json(pending_, entry, name);
    } else {
      ChangeForms::append_line(pending_, entry, name);
    }
    return pending_.size() >= kFlushSize ? flush() : std::nullopt;
  }

  // The table of moves, after the last record.
  std::optional<Failure> finish() {
    if (auto failure = flush()) return failure;
    for (const LevelMove& move : moves_.in_order()) {
      if (data_ != nullptr) {
        diagnostics_.note(level_move_text(move));
      } else {
        screen_.put("    " + level_move_text(move) + "\n");
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<Failure> flush() {
    if (data_ == nullptr) {
      screen_.put(pending_);
      pending_.clear();
      return std::nullopt;
    }
    const int error = data_->emit(pending_);
    pending_.clear();
    if (error != 0) return Failure{"cannot write to standard output", error};
    return std::nullopt;
  }

  Screen& screen_;
  OutputSink* data_;
  Diagnostics& diagnostics_;
  ChangeForms forms_;
  LevelMoves moves_;
  std::string pending_;
};

// "records changed: 9 (levels 7, flags 4)"; an undo's changes are records restored.
std::string records_changed_text(FileOps& ops, FileHandle journal_file, const Journal& journal) {
  std::uint64_t levels = 0;
  std::uint64_t flags = 0;
  for_each_change(ops, journal_file, kLastRunFileName,
                  [&](std::span<const ChangeEntry> batch) -> std::optional<Failure> {
                    for (const ChangeEntry& entry : batch) {
                      levels += entry.before.level != entry.after.level;
                      flags += entry.before.flags != entry.after.flags;
                    }
                    return std::nullopt;
                  });
  std::string text;
  TextBuilder(text)
      .text(journal.header->kind == JournalKind::undo ? "records restored: " : "records changed: ")
      .number(static_cast<std::int64_t>(journal.change_count))
      .text(" (levels ")
      .number(static_cast<std::int64_t>(levels))
      .text(", flags ")
      .number(static_cast<std::int64_t>(flags))
      .text(")");
  return text;
}

std::string kind_text(const Journal& journal) {
  const JournalHeader& header = *journal.header;
  std::string text = header.kind == JournalKind::undo
                         ? "kind: undo of the run of " + run_date_text(header.undone_time)
                         : std::string("kind: run");
  if (journal.note && journal.note->finished_first) {
    text += " (it first finished " + interrupted_run_text(*journal.note->finished_first) + ")";
  }
  return text;
}

std::string mass_edit_text(const Journal& journal) {
  if (!journal.note || journal.note->mass_edit.empty()) return "mass edit: none recorded";
  std::string text = "mass edit:";
  for (const std::string& word : journal.note->mass_edit)
    text += " " + word;
  return text;
}

// An undo writes back the image its run read, which had not drawn that day; nothing else of
// QUORVINT.BBS is the undo's to say.
std::string state_text(const Journal& journal) {
  if (journal.header->kind == JournalKind::undo) {
    return journal.state ? "QUORVINT.BBS: restored: the next run draws the lottery again"
                         : "QUORVINT.BBS: unchanged";
  }
  if (!journal.state) return "QUORVINT.BBS: unchanged: the lottery did not draw";
  LotteryState after;
  after.image = journal.state->after;
  std::string text;
  TextBuilder(text)
      .text("QUORVINT.BBS: replaced: the lottery drew on day ")
      .number(after.last_draw_day());
  return text;
}

// What became of one log or bulletin, or nothing for a run's file that was never written.
std::optional<std::string> output_text(const JournalOutput& output) {
  switch (output.kind) {
    case OutputKind::replace:
      if (!output.new_file) return std::nullopt;
      return output.old_file ? "file replaced: " + output.target + ", the one before kept as " +
                                   output.kept_old()
                             : "file created: " + output.target;
    case OutputKind::restore:
      return "file put back: " + output.target + ", from " + output.kept_old();
    case OutputKind::remove:
      return "file removed: " + output.target + ", which the run had created";
  }
  return std::nullopt;
}

// What the record says of the run or undo, before its records.
void say_heading(LastRunOutput& out, FileOps& ops, FileHandle journal_file,
                 const Journal& journal) {
  out.say("last run: " + run_date_text(journal.header->run_time));
  out.say(kind_text(journal));
  // An undo is given no mass edit: it takes back the run's.
  if (journal.header->kind == JournalKind::run) out.say(mass_edit_text(journal));
  out.say(records_changed_text(ops, journal_file, journal));
  out.say(state_text(journal));
  for (const JournalOutput& output : journal.outputs) {
    if (auto text = output_text(output)) out.say(*text);
  }
}

// The name of the record's user, as the users file has it now, while the record still carries
// the fingerprint of the user the change was decided for.
std::optional<std::string_view> name_now(const ChangeEntry& entry, const UserRecord* now) {
  if (now == nullptr || entry.fingerprint_of(*now) != entry.fingerprint) return std::nullopt;
  return user_display_name(*now);
}

std::optional<Failure> list_changes(FileOps& ops, FileHandle journal_file, FileHandle users,
                                    LastRunOutput& out) {
  return for_each_change(ops, journal_file, kLastRunFileName,
                         [&](std::span<const ChangeEntry> batch) {
                           const auto visit = [&](const ChangeEntry& entry, const UserRecord* now) {
                             return out.change(entry, name_now(entry, now));
                           };
                           if (users != kNoFile)
                             return for_each_record_now(ops, users, batch, visit);
                           for (const ChangeEntry& entry : batch) {
                             if (auto failure = visit(entry, nullptr)) return failure;
                           }
                           return std::optional<Failure>();
                         });
}

int stopped(Platform& platform, Diagnostics& diagnostics, bool as_json, const Failure& failure) {
  if (!as_json && !failure.screen_text.empty()) platform.screen.put(failure.screen_text);
  diagnostics.note(failure.text());
  standard_output_failed(platform.screen, diagnostics);
  return kExitStopped;
}

}  // namespace

std::optional<RunNote> run_note(std::span<const std::string> words,
                                const std::optional<InterruptedJournal>& finished_first) {
  RunNote note;
  note.mass_edit.assign(words.begin(), words.end());
  upper_case_arguments(note.mass_edit);
  note.finished_first = finished_first;
  if (note.empty()) return std::nullopt;
  return note;
}

int show_last_run(Platform& platform, Diagnostics& diagnostics, bool as_json) {
  FileOps& ops = platform.files;
  FileInfo interrupted;
  if (ops.stat_path(kJournalFileName, &interrupted, /*follow_links=*/false) == 0) {
    diagnostics.note(
        "QUORVINT.JNL holds a run or undo that was broken off, which the next run finishes or "
        "discards; QUORVINT.LST is the run before it");
  }
  OpenFile last_run;
  Journal journal;
  if (auto failure = read_last_run(ops, last_run, &journal)) {
    return stopped(platform, diagnostics, as_json, *failure);
  }

  LastRunOutput out(platform, diagnostics, as_json);
  say_heading(out, ops, last_run.handle(), journal);
  OpenFile users;
  const std::string& users_path = journal.header->users_path;
  if (const int error = open_to_read(ops, users_path, &users)) {
    diagnostics.note(with_reason("cannot open the users file " + users_path, error) +
                     "; no user's name is known");
  }
  std::optional<Failure> failure = list_changes(ops, last_run.handle(), users.handle(), out);
  if (!failure) failure = out.finish();
  if (failure) return stopped(platform, diagnostics, as_json, *failure);
  return standard_output_failed(platform.screen, diagnostics) ? kExitStopped : kExitSuccess;
}

}  // namespace qv
