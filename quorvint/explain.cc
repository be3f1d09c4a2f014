/*
 * Shows what a run made now would do to chosen users, and why, without writing to the board.
 * explain_users() loads the board as a run reads it, finds the records asked for and sends each
 * through record_pass() with a trace attached. The trace copies the record after each step, and
 * the text and JSON builders work from these copies and the record before and after. decide() has
 * to come before either builder, because they read step results that only the pass fills in. One
 * Board serves all the records and is not changed between them.
 */
#include "quorvint/explain.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/cp437.h"
#include "common/diagnostics.h"
#include "common/text_builder.h"
#include "common/users_file.h"
#include "quorvint/config.h"
#include "quorvint/level_adjust.h"
#include "quorvint/lottery.h"
#include "quorvint/mass_edit.h"
#include "quorvint/pass_trace.h"
#include "quorvint/record_check.h"
#include "quorvint/record_pass.h"
#include "quorvint/run.h"
#include "quorvint/run_log.h"
#include "quorvint/state_file.h"

namespace qv {
namespace {

using Json = nlohmann::ordered_json;

// What every record's explanation shares: the board as a run now finds it.
struct Board {
  Settings settings;
  ConfigFiles files;
  bool mass_edit_requested = false;
  EditRule edit_rule;
  std::string edit_text;  // "IF L20 SL=20"
  // 0 is shown as no draw made yet.
  std::int16_t last_draw_day = 0;
  // Today's draw as a run now makes it, without its winners, which are random: a record gets
  // what a record the draw does not pick gets.
  LotteryDraw draw;
  // Taken from the draw before its winner_count is set to 0, so the explanations must use this
  // number and not the draw's own.
  int numbers_drawn = 0;  // how many records the draw picks
};

// What the record pass told of one record.
class Steps final : public PassTrace {
 public:
  // Each of these calls copies the record as it stands at that moment, since the pass goes on
  // changing the same record afterwards.
  void lottery(const LotteryAction& action, const UserRecord& record) override {
    lottery_action = action;
    after_lottery = record;
  }
  void mass_edit(bool matched, const UserRecord& record) override {
    edit_matched = matched;
    after_edit = record;
  }
  void auto_adjust(const AdjustOutcome& outcome, const UserRecord& record) override {
    adjust_outcome = outcome;
    after_adjust = record;
  }

  std::optional<LotteryAction> lottery_action;
  // The three copies stay empty for a step the pass did not report, which is how steps_done() and
  // seen_by_adjust() know to leave it out.
  std::optional<UserRecord> after_lottery;
  bool edit_matched = false;
  std::optional<UserRecord> after_edit;
  std::optional<AdjustOutcome> adjust_outcome;
  std::optional<UserRecord> after_adjust;
};

// One record as it is, and as the run's pass leaves it.
struct Explained {
  std::int64_t position = 0;  // counted from 0
  UserRecord before;
  // Starts as a copy of `before` in decide(), and the pass then changes it in place.
  UserRecord after;
  Steps steps;
};

// The shortest text that reads back as the same double: the ratio exactly as computed.
std::string exact(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 are enough and to_chars
  // cannot run out of room. It writes no terminating zero, hence the length from result.ptr.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string flags_shown(const FlagSets& flags) {
  return flags_text(flags);
}

std::string flag_name(const FlagBit& flag) {
  // Counts from the lowest bit, which is 1. For set_index 1 and mask 0x04 the shifts give 4, 2 and
  // 1, so the digit is 3 and the name is "B3". The bound of 8 ends the loop whatever the mask
  // holds.
  int digit = 1;
  while (digit < 8 && (flag.mask >> (digit - 1)) != 1)
    ++digit;
  return std::string(1, static_cast<char>('A' + flag.set_index)) + static_cast<char>('0' + digit);
}

bool flag_is_set(const UserRecord& record, const FlagBit& flag) {
  return (flag_set(record, flag.set_index) & flag.mask) != 0;
}

std::string ladder_levels(const Settings& settings) {
  std::string text;
  TextBuilder out(text);
  for (const Rung& rung : settings.rungs()) {
    // The builder appends to `text` itself, so an empty `text` marks the first rung, which takes
    // no space before it.
    if (!text.empty()) out.byte(' ');
    out.number(rung.level);
  }
  return text;
}

// ---- Reading the board as a run reads it ------------------------------------------------

// QUORVINT.BBS as a run reads it, for the day of the last draw: a missing or empty file is a
// new one, which no day equals. Opened for reading only, and not locked.
std::optional<Failure> read_state(FileOps& ops, LotteryState* state, ProtectedFiles* run_files) {
  *state = new_lottery_state();
  int error = 0;
  const FileHandle file =
      open_regular_file(ops, kLotteryStateFileName, OpenMode::read_only, &error);
  if (file == kNoFile) {
    // The state was set to a new one above, so a missing file needs nothing more and is no
    // failure.
    if (error == ENOENT) return std::nullopt;
    if (error == EINVAL || error == EISDIR) {
      return Failure{"QUORVINT.BBS is not a regular file", 0, kLotteryStateFileName};
    }
    return Failure{"Unable to open QUORVINT.BBS", error, kLotteryStateFileName};
  }
  // Zeroed first, so that a file shorter than the image leaves zeros and not stray bytes behind
  // what was read.
  LotteryImage image{};
  const IoResult got = read_fully_at(ops, file, image.data(), image.size(), 0);
  FileInfo info;
  // This needs the open handle, so it comes before the close. What it finds goes to read_config()
  // as part of the request.
  if (ops.stat(file, &info, &error)) run_files->push_back({info, kLotteryStateFileName});
  // Closed before the result of the read is looked at, so that no way out leaves the file open.
  ops.close(file);
  if (got.error != 0) return Failure{"Unable to read QUORVINT.BBS", got.error};
  // An empty file keeps the new state, and does not replace it with an image of zeros.
  if (got.bytes > 0) state->image = image;
  return std::nullopt;
}

std::optional<Failure> read_board(Platform& platform, Diagnostics& diagnostics,
                                  std::span<const std::string> words, Board* board) {
  LotteryState state;
  ConfigRequest request;
  // The state file comes first, because its entry in run_files has to be in the request when
  // read_config() gets it.
  if (auto failure = read_state(platform.files, &state, &request.run_files)) return failure;
  board->last_draw_day = state.last_draw_day();
  request.access = kOnlyReadTheBoard;
  request.diagnostics = &diagnostics;
  request.environment = platform.environment;
  if (auto failure = read_config(platform.files, request, board->settings, board->files)) {
    return failure;
  }
  if (auto failure =
          read_mass_edit(words, diagnostics, &board->edit_rule, &board->mass_edit_requested)) {
    return failure;
  }
  // The lottery alone is not enough to go on: with NOAUTO and no mass edit this stops even when
  // the lottery is enabled.
  if (!board->settings.auto_adjust && !board->mass_edit_requested) {
    Failure failure = Failure::in_what_the_sysop_wrote("Nothing to do!");
    failure.detail = "QUORVINT.CFG says NOAUTO, and the command line holds no mass edit";
    return failure;
  }
  // Puts the words back together with one space between them, for display only: "if", "l20" and
  // "sl=20" become "IF L20 SL=20". The rule itself was already parsed from the words as given.
  for (const std::string& word : words) {
    if (!board->edit_text.empty()) board->edit_text += ' ';
    board->edit_text += word;
  }
  upper_case_ascii(board->edit_text);

  int count_error = 0;
  // The users file is counted only when the lottery needs the number. Otherwise the count is 0 and
  // count_error stays 0.
  const std::int64_t record_count = board->settings.lottery_enabled
                                        ? board->files.users_file.count_user_records(&count_error)
                                        : 0;
  if (count_error != 0) return Failure{"Unable to read the users file", count_error};
  // One reading of the clock gives both the day of the month and the seed, so the two cannot fall
  // on different sides of midnight.
  const std::int64_t now = platform.clock();
  const auto seconds = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // draw_lottery() wants a screen, and what it prints there is no part of an explanation, so it is
  // thrown away.
  DiscardSink nowhere;
  Screen quiet(nowhere, /*line_buffered=*/false);
  board->draw = draw_lottery({.settings = board->settings,
                              .day_of_month = local.tm_mday,
                              .seed_time = static_cast<std::uint64_t>(now),
                              .record_count = record_count},
                             state, quiet);
  // The order matters: the count is saved for the wording, then set to 0 so that the pass finds no
  // winners. drawn_this_run is left alone, so a draw that is due still shows as due.
  board->numbers_drawn = board->draw.winner_count;
  board->draw.winner_count = 0;
  return std::nullopt;
}

// The records WHO names, in file order.
std::optional<Failure> find_records(Board& board, FileOps& ops, const WhoToExplain& who,
                                    std::vector<Explained>* found) {
  UsersFile& users = board.files.users_file;
  const std::string& path = board.files.users_file_path;
  if (who.record) {
    const std::int64_t count = users.count_user_records();
    // Only the upper end needs a check here, since parse_who() refuses numbers below 1.
    if (*who.record > count) {
      return Failure{path + " holds " + counted(count, "record") + ": there is no record " +
                         std::to_string(*who.record),
                     0, path};
    }
    Explained& one = found->emplace_back();
    // The user counts from 1 and the file from 0: record 12 has position 11 and starts at 11 *
    // kUserRecordSize.
    one.position = *who.record - 1;
    const IoResult got =
        read_fully_at(ops, users.handle(), one.before.bytes.data(), kUserRecordSize,
                      static_cast<std::uint64_t>(one.position) * kUserRecordSize);
    // A read that ends early without an error of its own is reported as EIO, so that half a record
    // is never explained.
    if (got.error != 0 || got.bytes != kUserRecordSize) {
      return Failure{"Unable to read record " + std::to_string(*who.record) + " of the users file",
                     got.error != 0 ? got.error : EIO, path};
    }
    return std::nullopt;
  }
  const WalkResult walk = users.walk([&](const UserRecord& record, std::int64_t position) {
    // The walk goes on after a match, so a name that several records share gives an explanation
    // for each of them. Case is ignored for ASCII letters only.
    if (equals_ignoring_ascii_case(user_display_name(record), who.name)) {
      Explained& one = found->emplace_back();
      one.position = position;
      one.before = record;
    }
  });
  users.release_block();
  // Looked at before the empty result, because a walk that broke off may not have reached the
  // user, and "No user is named" would then be wrong.
  if (walk.error != 0) {
    return Failure{
        "Unable to read record " + std::to_string(walk.failed_record) + " of the users file",
        walk.error, path};
  }
  if (found->empty()) return Failure{"No user is named " + qv::quoted(who.name) + " in " + path};
  return std::nullopt;
}

// The run's own pass over the record, with nothing of it written anywhere.
void decide(const Board& board, FileOps& ops, Explained& record) {
  DiscardSink nowhere;
  Screen quiet(nowhere, /*line_buffered=*/false);
  // A new Run for each record, so that nothing the pass keeps in it carries over from one
  // explanation to the next.
  Run run(ops, quiet);
  run.settings = board.settings;
  run.mass_edit_requested = board.mass_edit_requested;
  run.edit_rule = board.edit_rule;
  run.lottery_draw = board.draw;
  // The pass writes through this pointer into the record's own steps, so the record must stay
  // where it is until record_pass() returns.
  run.trace = &record.steps;
  record.after = record.before;
  record_pass(run, record.after, record.position);
}

// ---- What each step did, in words -------------------------------------------------------

std::int16_t level_after_lottery(const Explained& record) {
  // Without a report from the lottery the level is still the one the record came with.
  return security_level(record.steps.after_lottery.value_or(record.before));
}

// The record as the auto-adjust takes it: after the lottery and the mass edit.
const UserRecord& seen_by_adjust(const Explained& record) {
  // The latest copy wins, so the order of these tests is the reverse of the order of the steps.
  if (record.steps.after_edit) return *record.steps.after_edit;
  if (record.steps.after_lottery) return *record.steps.after_lottery;
  return record.before;
}

bool holds_lottery_level(const Board& board, const Explained& record) {
  // Asks about the record as it was before the pass, because a due draw may already have taken the
  // level away in the later copies.
  return board.settings.lottery_enabled &&
         security_level(record.before) == board.settings.lottery_level;
}

// Whether the draw may pick the record: from the second record on, when it draws at all; and
// whether the pick would win, with the record's level after the reset on the ladder.
bool may_be_drawn(const Board& board, const Explained& record) {
  // Uses numbers_drawn because the draw's winner_count is 0 by now and would make every answer
  // false.
  return board.draw.drawn_this_run && board.numbers_drawn > 0 && record.position > 0 &&
         board.settings.is_ladder_level(level_after_lottery(record));
}

std::string lottery_line(const Board& board, const Explained& record) {
  const Settings& settings = board.settings;
  if (!settings.lottery_enabled) return "lottery: off";
  std::string text;
  TextBuilder out(text);
  const std::int16_t day = board.last_draw_day;
  out.text(board.draw.drawn_this_run ? "lottery: a draw is due today" : "lottery: no draw today");
  if (day == 0) {
    out.text(" (none was made yet)");
  } else {
    out.text(" (the last was on day ").number(day).text(")");
  }
  // Without a draw nobody is reset and nobody can win, so a holder keeps the level and the line
  // ends here.
  if (!board.draw.drawn_this_run) {
    if (holds_lottery_level(board, record)) {
      out.text("; the user keeps the lottery level ").number(settings.lottery_level);
    }
    return text;
  }
  if (holds_lottery_level(board, record)) {
    out.text("; level ").number(settings.lottery_level);
    out.text(" goes back to the default level ").number(settings.default_level);
  }
  // The first reason that applies is the one given. By the third test a draw is due, it picks
  // someone and the record is not the first, so a false may_be_drawn() can only mean a level off
  // the ladder.
  if (board.numbers_drawn == 0) {
    out.text("; too few records to draw any");
  } else if (record.position == 0) {
    out.text("; record 1 is never drawn");
  } else if (!may_be_drawn(board, record)) {
    out.text("; level ").number(level_after_lottery(record));
    out.text(" is off the ladder, so a draw would not win");
  } else {
    // With 3 picks among 500 records and a lottery level of 50 this reads "3 of records 2 to 500
    // win level 50 at random".
    out.text("; ").number(board.numbers_drawn).text(" of records 2 to ");
    out.number(board.draw.record_count).text(" win level ").number(settings.lottery_level);
    out.text(" at random: shown here not drawn");
  }
  return text;
}

// "the level 10 is less than 20", or what keeps the condition from holding.
std::string condition_text(const EditRule& rule, const UserRecord& seen, bool matched) {
  std::string text;
  TextBuilder out(text);
  // A flag condition is told by the flag's actual state, so it reads the same whether or not the
  // rule matched.
  if (rule.condition_kind == ConditionKind::flag) {
    out.text("flag ").text(flag_name(rule.condition_flag));
    out.text(flag_is_set(seen, rule.condition_flag) ? " is set" : " is clear");
    return text;
  }
  out.text("the level ").number(security_level(seen)).text(matched ? " is " : " is not ");
  switch (rule.condition_kind) {
    case ConditionKind::level_less:
      out.text("less than ");
      break;
    case ConditionKind::level_greater:
      out.text("greater than ");
      break;
    // The other kinds add no words of comparison, which leaves "the level 20 is 20" or "the level
    // 10 is not 20".
    default:
      break;
  }
  out.number(rule.condition_value);
  return text;
}

std::string action_text(const EditRule& rule) {
  std::string text;
  TextBuilder out(text);
  // action_value has two uses: the new level for this kind, and for a flag 1 to set it and
  // anything else to clear it.
  if (rule.action_kind == ActionKind::set_level) {
    out.text("the level becomes ").number(rule.action_value);
  } else {
    out.text("flag ").text(flag_name(rule.action_flag));
    out.text(rule.action_value == 1 ? " is set" : " is cleared");
  }
  return text;
}

std::string mass_edit_line(const Board& board, const Explained& record) {
  if (!board.mass_edit_requested) return "mass edit: none given";
  // Rebuilds the record the condition was tested on: the original with the level the lottery left.
  // after_edit cannot serve, since it already holds the result of the edit, and a matched rule
  // would be explained by the level it set.
  UserRecord seen = record.before;
  set_security_level(seen, level_after_lottery(record));
  const bool matched = record.steps.edit_matched;
  std::string text = "mass edit " + board.edit_text + ": ";
  text += matched ? "matches, " : "does not match: ";
  text += condition_text(board.edit_rule, seen, matched);
  // The whole line then reads like "matches, the level 10 is less than 20: the level becomes 30"
  // after the rule's own text.
  if (matched) text += ": " + action_text(board.edit_rule);
  return text;
}

std::string count_text(std::int16_t count, std::string_view noun) {
  return counted(count, noun);
}

// A count as the division takes it: 0 counts as 0.001.
std::string divisor_text(std::int16_t count, std::string_view noun) {
  // KB stays the same for any number, so it does not go through counted() as the nouns do.
  std::string text = noun == "KB" ? std::to_string(count) + " KB" : count_text(count, noun);
  if (count == 0) text += " (taken as 0.001)";
  return text;
}

std::vector<std::string> adjust_lines(const Board& board, const Explained& record) {
  const Settings& settings = board.settings;
  std::vector<std::string> lines;
  // Has to return before adjust_outcome is read below, because the optional is filled only when
  // the auto-adjust reports.
  if (!settings.auto_adjust) {
    lines.push_back("auto-adjust: off (NOAUTO)");
    return lines;
  }
  const AdjustOutcome& outcome = *record.steps.adjust_outcome;
  const AdjustTrace& trace = record.steps.adjust;
  const UserRecord& seen = seen_by_adjust(record);
  const std::int16_t saved = security_level(seen);
  const std::string ladder = "(" + ladder_levels(settings) + ")";
  // A level off the ladder ends the explanation here: no ratio, rung or bonus lines follow.
  if (outcome.reasons & kNotQualified) {
    lines.push_back("ladder: level " + std::to_string(saved) + " is not on it " + ladder +
                    ", so the auto-adjust leaves it");
    return lines;
  }
  lines.push_back("ladder: level " + std::to_string(saved) + " is on it " + ladder);
  // Here no rung is looked up, so trace.ratio and trace.rung are left out. The message bonus is
  // still explained below, starting from the default level.
  if (outcome.reasons & kNoTransfers) {
    lines.push_back("ratio: no uploads and no downloads: the default level " +
                    std::to_string(settings.default_level));
  } else {
    std::string ratio = "ratio: ";
    if (settings.ratio_in_kb) {
      ratio += divisor_text(upload_kb(seen), "KB") + " up / " +
               divisor_text(download_kb(seen), "KB") + " down";
    } else {
      ratio +=
          divisor_text(uploads(seen), "upload") + " / " + divisor_text(downloads(seen), "download");
    }
    ratio += " = " + exact(trace.ratio) + (settings.ratio_in_kb ? " (RATIO K)" : " (RATIO TIMES)");
    lines.push_back(ratio);
    // trace.rung counts from 0 and the text from 1, so index 2 of 5 levels shows as "rung: 3 of
    // 5".
    const Rung& rung = settings.ladder[trace.rung];
    std::string rung_text = "rung: " + std::to_string(trace.rung + 1) + " of " +
                            std::to_string(settings.level_count) + ", level " +
                            std::to_string(rung.level) + ": ";
    // When the ratio reaches past every limit the last rung is used although its limit is not
    // above the ratio, so the limit is not named.
    rung_text += trace.above_every_limit ? "no limit lies above the ratio, so the last rung"
                                         : "the first whose limit, " + exact(rung.ratio_limit) +
                                               ", lies above the ratio";
    lines.push_back(rung_text);
  }
  std::string bonus = "message bonus: ";
  // Messages are tested first, so a user with neither messages nor calls is told "no messages".
  if (!trace.message_ratio_taken) {
    bonus += msgs(seen) == 0 ? "none: no messages" : "none: no calls";
  } else {
    const std::string ratio = count_text(msgs(seen), "message") + " / " +
                              count_text(calls(seen), "call") + " = " + exact(trace.message_ratio);
    // A negative index means that no rule applied. The bounds are then listed, so that the sysop
    // can see how far the ratio fell short.
    if (trace.rule < 0) {
      bonus += "none: " + ratio;
      if (settings.msgcall_rule_count == 0) {
        bonus += ", and there is no rule";
      } else {
        bonus += ", above none of the bounds";
        for (int i = 0; i < settings.msgcall_rule_count; ++i)
          bonus += " " + exact(settings.msgcall_rules[static_cast<std::size_t>(i)].ratio_bound);
      }
    } else {
      const MsgCallRule& rule = settings.msgcall_rules[static_cast<std::size_t>(trace.rule)];
      // to_string() writes a minus but no plus, so the plus is added for a positive bonus: "+10",
      // "-10" and "0".
      bonus += (rule.bonus > 0 ? "+" : "") + std::to_string(rule.bonus) + ": " + ratio +
               ", above " + exact(rule.ratio_bound) + ", the bound of rule " +
               std::to_string(trace.rule + 1);
    }
  }
  lines.push_back(bonus);
  // Relies on the rungs standing in rising order, with the lowest level in front and the highest
  // at the back.
  const std::int16_t lowest = settings.rungs().front().level;
  const std::int16_t highest = settings.rungs().back().level;
  // With a warning the user keeps the old level, so outcome.level is not what the clamp gave.
  // rejected_level is.
  const std::int16_t clamped = outcome.config_warning ? outcome.rejected_level : outcome.level;
  // Told only when the clamp changed something. On a ladder from 10 to 40, a level of 50 gives
  // "clamp: 50 is above the highest level 40: 40".
  if (trace.before_clamp != clamped) {
    lines.push_back("clamp: " + std::to_string(trace.before_clamp) +
                    (trace.before_clamp < lowest
                         ? " is below the lowest level " + std::to_string(lowest)
                         : " is above the highest level " + std::to_string(highest)) +
                    ": " + std::to_string(clamped));
  }
  if (outcome.config_warning) {
    lines.push_back("not a ladder level: " + std::to_string(outcome.rejected_level) +
                    "; the user keeps level " + std::to_string(saved) +
                    ", and the screen warns of an error in the configuration");
  }
  return lines;
}

// One step of the pass that may change the record, and the record as it left it.
struct StepDone {
  const char* name;
  // Points into the Steps of the Explained record, so a StepDone must not outlive that record or
  // be kept while it is moved.
  const UserRecord* after;
};

std::vector<StepDone> steps_done(const Explained& record) {
  std::vector<StepDone> steps;
  const Steps& s = record.steps;
  // In the order of the pass, which outcome_line() needs because it compares each step with the
  // one before.
  if (s.after_lottery) steps.push_back({"lottery", &*s.after_lottery});
  if (s.after_edit) steps.push_back({"mass edit", &*s.after_edit});
  if (s.after_adjust) steps.push_back({"auto-adjust", &*s.after_adjust});
  return steps;
}

// "a run now: level 99 -> 20 (lottery) -> 40 (auto-adjust), flags 01 00 00 00 -> 01 00 04 00
// (mass edit)": each change in the order the run makes it.
std::string outcome_line(const Explained& record) {
  std::string text = "a run now: level " + std::to_string(security_level(record.before));
  std::string flags = flags_shown(flag_sets(record.before));
  const UserRecord* last = &record.before;
  bool level_moved = false;
  bool flags_moved = false;
  // Level and flags grow side by side in two strings and are joined at the end. Each step is
  // compared with the step before and not with the original, so a change that a later step undoes
  // still shows, as in "level 20 -> 30 (mass edit) -> 20 (auto-adjust)".
  for (const StepDone& step : steps_done(record)) {
    if (security_level(*step.after) != security_level(*last)) {
      text += " -> " + std::to_string(security_level(*step.after)) + " (" + step.name + ")";
      level_moved = true;
    }
    if (flag_sets(*step.after) != flag_sets(*last)) {
      flags += " -> " + flags_shown(flag_sets(*step.after)) + " (" + step.name + ")";
      flags_moved = true;
    }
    last = step.after;
  }
  if (!level_moved) text += " as it is";
  text += ", flags " + flags + (flags_moved ? "" : " as they are");
  return text;
}

// The log's reasons, one mark each: "[UL:DL=9:3]", "[MSG:CALL not used]".
std::vector<std::string> reason_marks(const Board& board, const Explained& record) {
  std::vector<std::string> marks;
  // The reasons come from the auto-adjust, so there are no marks when it did not run.
  if (!record.steps.adjust_outcome) return marks;
  const std::string text =
      log_reason_text(board.settings, record.after, record.steps.adjust_outcome->reasons);
  // Cuts after each closing bracket and skips the spaces between: "[UL:DL=9:3] [MSG:CALL not
  // used]" gives two marks. Anything after the last bracket is dropped.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find(']', at);
    if (end == std::string::npos) break;
    marks.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
    while (at < text.size() && text[at] == ' ')
      ++at;
  }
  return marks;
}

std::string explanation_text(const Board& board, const Explained& record) {
  std::string text;
  TextBuilder out(text);
  out.text("record ").number(record.position + 1).text(" (");
  out.text(user_display_name(record.before)).text("): level ");
  out.number(security_level(record.before)).text(", flags ");
  out.text(flags_shown(flag_sets(record.before))).byte('\n');
  const UserRecord& r = record.before;
  // The lines are gathered first and indented together at the end, in the order in which the pass
  // takes its steps.
  std::vector<std::string> lines = {
      "counts: " + count_text(uploads(r), "upload") + ", " + count_text(downloads(r), "download") +
          ", " + std::to_string(upload_kb(r)) + " KB up, " + std::to_string(download_kb(r)) +
          " KB down, " + count_text(msgs(r), "message") + ", " + count_text(calls(r), "call"),
      lottery_line(board, record), mass_edit_line(board, record)};
  for (std::string& line : adjust_lines(board, record))
    lines.push_back(std::move(line));
  lines.push_back(outcome_line(record));
  const std::vector<std::string> marks = reason_marks(board, record);
  if (!marks.empty()) {
    std::string reasons = "log reasons:";
    for (const std::string& mark : marks)
      reasons += " " + mark;
    lines.push_back(reasons);
  }
  for (const std::string& line : lines)
    out.text("  ").text(line).byte('\n');
  return text;
}

// ---- The same as data -------------------------------------------------------------------

Json stored(std::int16_t level) {
  // Goes through the unsigned type, so a level of -1 appears as 65535, the form that the dry run's
  // JSON uses too.
  return static_cast<std::uint16_t>(level);
}

Json lottery_json(const Board& board, const Explained& record) {
  // A null stands for a lottery that is off, so a reader can tell it from one that is on and did
  // nothing.
  if (!board.settings.lottery_enabled) return nullptr;
  const bool holds = holds_lottery_level(board, record);
  return {{"draw_due", board.draw.drawn_this_run},
          {"last_draw_day", board.last_draw_day},
          {"holds_lottery_level", holds},
          {"back_to_default", holds && board.draw.drawn_this_run},
          {"may_be_drawn", may_be_drawn(board, record)},
          {"level", stored(level_after_lottery(record))}};
}

Json mass_edit_json(const Board& board, const Explained& record) {
  if (!board.mass_edit_requested) return nullptr;
  // Relies on the pass reporting a requested mass edit whether or not the rule matched. Without a
  // match `matches` is false and the level and flags are those the step left.
  const UserRecord& after = *record.steps.after_edit;
  return {{"rule", board.edit_text},
          {"matches", record.steps.edit_matched},
          {"level", stored(security_level(after))},
          {"flags", flag_names(flag_sets(after))}};
}

Json adjust_json(const Board& board, const Explained& record) {
  const Settings& settings = board.settings;
  if (!settings.auto_adjust) return nullptr;
  const AdjustOutcome& outcome = *record.steps.adjust_outcome;
  const AdjustTrace& trace = record.steps.adjust;
  const bool qualified = (outcome.reasons & kNotQualified) == 0;
  // The ratio and the rung mean something only when the ladder was searched. In the other cases
  // they become null, so that unused values of the trace do not pass for results.
  const bool ladder_used = qualified && (outcome.reasons & kNoTransfers) == 0;
  Json json;
  json["on_the_ladder"] = qualified;
  json["no_transfers"] = (outcome.reasons & kNoTransfers) != 0;
  json["ratio"] = ladder_used ? Json(trace.ratio) : Json(nullptr);
  json["rung"] = ladder_used ? Json(trace.rung + 1) : Json(nullptr);
  // Also null for a ratio above every limit, where the last rung was taken without a limit above
  // it.
  json["limit_above"] = ladder_used && !trace.above_every_limit
                            ? Json(settings.ladder[trace.rung].ratio_limit)
                            : Json(nullptr);
  // Depends on the level being on the ladder but not on transfers, since the message bonus is
  // worked out for a user without transfers too.
  json["message_ratio"] =
      qualified && trace.message_ratio_taken ? Json(trace.message_ratio) : Json(nullptr);
  json["rule"] = qualified && trace.rule >= 0 ? Json(trace.rule + 1) : Json(nullptr);
  json["bonus"] = qualified && trace.rule >= 0
                      ? Json(settings.msgcall_rules[static_cast<std::size_t>(trace.rule)].bonus)
                      : Json(nullptr);
  json["config_warning"] = outcome.config_warning;
  json["level"] = stored(outcome.level);
  return json;
}

Json explanation_json(const Board& board, const Explained& record) {
  const UserRecord& r = record.before;
  Json json;
  // Counted from 0 here, while the text counts from 1: record 12 of the text is 11 in the data.
  json["record"] = record.position;
  json["name"] = utf8_of_cp437(user_display_name(r));
  json["level"] = stored(security_level(r));
  json["flags"] = flag_names(flag_sets(r));
  json["next_level"] = stored(security_level(record.after));
  json["next_flags"] = flag_names(flag_sets(record.after));
  json["reasons"] = reason_marks(board, record);
  json["counts"] = {{"uploads", uploads(r)},     {"downloads", downloads(r)},
                    {"upload_kb", upload_kb(r)}, {"download_kb", download_kb(r)},
                    {"msgs", msgs(r)},           {"calls", calls(r)}};
  json["lottery"] = lottery_json(board, record);
  json["mass_edit"] = mass_edit_json(board, record);
  json["auto_adjust"] = adjust_json(board, record);
  // Made an array before the loop, so that a record without any step gives [] and not null.
  json["steps"] = Json::array();
  for (const StepDone& step : steps_done(record)) {
    json["steps"].push_back({{"step", step.name},
                             {"level", stored(security_level(*step.after))},
                             {"flags", flag_names(flag_sets(*step.after))}});
  }
  return json;
}

int stopped(Diagnostics& diagnostics, const Failure& failure) {
  // The detail goes out first, so that the failure itself is the last line the user sees.
  if (!failure.detail.empty()) diagnostics.note(failure.detail);
  diagnostics.note(failure.text());
  return kExitStopped;
}

}  // namespace

std::optional<WhoToExplain> parse_who(std::string_view who) {
  if (who.empty()) return std::nullopt;
  WhoToExplain parsed;
  // "#12" asks for record 12. A lone "#" or "#12a" is taken as a name, so such users can still be
  // found.
  const bool number = who.size() > 1 && who[0] == '#' &&
                      who.find_first_not_of("0123456789", 1) == std::string_view::npos;
  if (!number) {
    parsed.name = std::string(who);
    return parsed;
  }
  std::int64_t record = 0;
  const auto result = std::from_chars(who.data() + 1, who.data() + who.size(), record);
  // Digits too large for 64 bits and "#0" are refused and not looked up as names. Leading zeros do
  // no harm: "#007" is record 7.
  if (result.ec != std::errc{} || record < 1) return std::nullopt;
  parsed.record = record;
  return parsed;
}

int explain_users(Platform& platform, Diagnostics& diagnostics, const ExplainRequest& request) {
  Board board;
  if (auto failure = read_board(platform, diagnostics, request.words, &board)) {
    return stopped(diagnostics, *failure);
  }
  std::vector<Explained> records;
  if (auto failure = find_records(board, platform.files, request.who, &records)) {
    return stopped(diagnostics, *failure);
  }
  // Stays null when JSON was not asked for, and a null here is what selects the text form below.
  OutputSink* data = request.as_json ? platform.data : nullptr;
  std::string text;
  for (Explained& record : records) {
    // Fills in the steps and the record afterwards, which both forms below read.
    decide(board, platform.files, record);
    if (data != nullptr) {
      // dump() would throw on bytes that are not UTF-8, and the mass edit's text comes from the
      // command line as typed. Such bytes are replaced, so the line is still written. The -1 keeps
      // each object on one line.
      text += explanation_json(board, record).dump(-1, ' ', false, Json::error_handler_t::replace);
      text += '\n';
    } else {
      // A blank line goes between two explanations but not before the first.
      if (&record != &records.front()) text += '\n';
      text += explanation_text(board, record);
    }
  }
  if (data != nullptr) {
    // The text of all the records is sent in one piece, after the last of them has been worked
    // out.
    if (const int error = data->emit(text)) {
      return stopped(diagnostics, Failure{"cannot write to standard output", error});
    }
    return kExitSuccess;
  }
  platform.screen.put(text);
  // Asked only after the text was put on the screen, so that a failure to write it turns into the
  // exit code.
  return standard_output_failed(platform.screen, diagnostics) ? kExitStopped : kExitSuccess;
}

}  // namespace qv
