#pragma once

// The automatic update: a user's new security level from the upload:download ratio and the
// ladder of levels, with a bonus for many messages per call, clamped to the ladder's ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/user_record.h"
#include "quorvint/config.h"

namespace qv {

// Why the auto-adjust gave a record its level; the run log prints them.
enum ReasonBits : std::uint8_t {
  kNotQualified = 1,  // the level is not on the ladder: the record was left alone
  kNoTransfers = 2,   // no uploads and no downloads: default_level
  kMsgCallBonus = 4,  // a message:call bonus was added
};

struct AdjustOutcome {
  std::int16_t level = 0;  // the level the record now has
  std::uint8_t reasons = 0;
  bool config_warning = false;      // the result was no ladder level; saved_level was kept
  std::int16_t rejected_level = 0;  // with config_warning: the level that was no ladder level
};

// How the auto-adjust reached its outcome, step by step, for quorvint --explain.
struct AdjustTrace {
  // The ladder's step, taken when the record has uploads or downloads: the transfer ratio, the
  // rung it took (counted from 0) and whether that is the last rung because no limit lies above
  // the ratio.
  double ratio = 0.0;
  std::size_t rung = 0;
  bool above_every_limit = false;
  // The message ratio, when neither messages nor calls are 0, and the rule that gave the bonus
  // (counted from 0), or -1.
  bool message_ratio_taken = false;
  double message_ratio = 0.0;
  int rule = -1;
  std::int16_t before_clamp = 0;  // the level after the ladder (or default) and the bonus
};

inline constexpr const char* kConfigWarning =
    " \xFE Warning: Error in Configuration file, continuing anyways...\n";

// The settings' ladder and message:call rules laid out for the walk, which asks them of every
// record: whether a level is on the ladder is one bit of a table of every 16-bit level (8 KiB),
// where a scan of the rungs costs a compare and a branch per rung; and the limits and bounds run
// on to a fixed length past the file's, so that the scans for a rung or a rule are unrolled
// and need no count. Build one per walk, not per record.
class LadderLookup {
 public:
  // Without rungs (a run that only edits) it answers nothing worth asking.
  explicit LadderLookup(const Settings& settings);

  bool is_ladder_level(std::int16_t level) const {
    const auto index = static_cast<std::uint16_t>(level);
    return ((on_ladder_[index >> 6] >> (index & 63U)) & 1U) != 0;
  }
  // The first rung, in the file's order, whose limit lies above the ratio; rung_count() when
  // none does. The ratio is a quotient of two counts and never NaN.
  std::size_t rung_for(double ratio) const {
    std::size_t rung = 0;
    for (; rung < kMaxLevels; ++rung) {
      if (limits_[rung] > ratio) break;
    }
    return rung;
  }
  std::size_t rung_count() const { return rung_count_; }
  // The level of rung_for()'s answer: that of the last rung when no limit lies above.
  std::int16_t level_of_rung(std::size_t rung) const { return rung_levels_[rung]; }
  // The first rule, in the file's order, whose bound the ratio exceeds; -1 for none.
  int rule_for(double ratio) const {
    int rule = 0;
    for (; rule < kMaxMsgCallRules; ++rule) {
      if (bounds_[static_cast<std::size_t>(rule)] < ratio) break;
    }
    return rule < rule_count_ ? rule : -1;
  }
  std::int16_t bonus_of_rule(int rule) const { return bonuses_[static_cast<std::size_t>(rule)]; }
  std::int16_t lowest() const { return lowest_; }
  std::int16_t highest() const { return highest_; }
  std::int16_t default_level() const { return default_level_; }
  bool ratio_in_kb() const { return ratio_in_kb_; }

 private:
  std::array<std::uint64_t, (1U << 16) / 64> on_ladder_{};
  // Past the file's rungs, limits no ratio reaches and the last rung's level; past its rules,
  // bounds every ratio exceeds.
  std::array<double, kMaxLevels> limits_{};
  std::array<std::int16_t, kMaxLevels + 1> rung_levels_{};
  std::array<double, kMaxMsgCallRules> bounds_{};
  std::array<std::int16_t, kMaxMsgCallRules> bonuses_{};
  std::size_t rung_count_ = 0;
  int rule_count_ = 0;
  std::int16_t lowest_ = 0;
  std::int16_t highest_ = 0;
  std::int16_t default_level_ = 0;
  bool ratio_in_kb_ = false;
};

namespace adjust_detail {

// A count of 0 divides as 0.001, so that no ratio is undefined.
inline double as_divisor(std::int16_t count) {
  return count == 0 ? 0.001 : static_cast<double>(count);
}

inline double transfer_ratio(const LadderLookup& ladder, const UserRecord& record) {
  if (ladder.ratio_in_kb()) return as_divisor(upload_kb(record)) / as_divisor(download_kb(record));
  return as_divisor(uploads(record)) / as_divisor(downloads(record));
}

// The first rule whose bound the message ratio exceeds, counted from 0; -1 for none, and when
// either count is 0.
inline int message_rule(const LadderLookup& ladder, const UserRecord& record, AdjustTrace* trace) {
  const std::int16_t messages = msgs(record);
  const std::int16_t call_count = calls(record);
  if (messages == 0 || call_count == 0) return -1;
  const double ratio = static_cast<double>(messages) / static_cast<double>(call_count);
  if (trace != nullptr) {
    trace->message_ratio_taken = true;
    trace->message_ratio = ratio;
  }
  return ladder.rule_for(ratio);
}

// Level arithmetic is 16-bit: past 32767 the sum wraps to a negative level.
inline std::int16_t add_16bit(std::int16_t level, std::int16_t bonus) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(level + bonus));
}

}  // namespace adjust_detail

// Sets the record's security_level to its adjusted value; the level it comes in with is the one
// kept on a configuration fault. With `trace`, says there how it got there. REQUIRES: the
// settings had level_count >= 1.
//
// The outcome is filled in where the caller keeps it: built in the callee and returned whole,
// its 2- and 1-byte fields were stored apart and reloaded as one word, a load the processor
// cannot forward from the stores, which cost the run a stall on every record.
// Inline, so that the walk's pass takes it in with no call and no frame of its own.
inline void adjust_security_level(const LadderLookup& ladder, UserRecord& record,
                                  AdjustOutcome& outcome, AdjustTrace* trace = nullptr) {
  outcome = AdjustOutcome{};
  const std::int16_t saved_level = security_level(record);
  outcome.level = saved_level;
  if (!ladder.is_ladder_level(saved_level)) {
    outcome.reasons = kNotQualified;
    return;
  }

  std::int16_t level;
  // No transfers is decided on the file counts, also when the ratio is taken in kilobytes.
  if (uploads(record) == 0 && downloads(record) == 0) {
    level = ladder.default_level();
    outcome.reasons |= kNoTransfers;
  } else {
    const double ratio = adjust_detail::transfer_ratio(ladder, record);
    const std::size_t rung = ladder.rung_for(ratio);
    level = ladder.level_of_rung(rung);
    if (trace != nullptr) {
      trace->ratio = ratio;
      trace->above_every_limit = rung >= ladder.rung_count();
      trace->rung = trace->above_every_limit ? ladder.rung_count() - 1 : rung;
    }
  }
  const int rule = adjust_detail::message_rule(ladder, record, trace);
  if (rule >= 0) {
    level = adjust_detail::add_16bit(level, ladder.bonus_of_rule(rule));
    outcome.reasons |= kMsgCallBonus;
  }
  if (trace != nullptr) {
    trace->rule = rule;
    trace->before_clamp = level;
  }

  // The clamp runs low end first, then high end, whatever order the ladder is in.
  if (level < ladder.lowest()) level = ladder.lowest();
  if (level > ladder.highest()) level = ladder.highest();
  // Only the default level and a bonus can lead off the ladder: a rung, clamped or not, is on
  // it. A result between two rungs is a fault of the configuration: the record keeps its level.
  const bool may_be_off_the_ladder = outcome.reasons != 0;
  if (may_be_off_the_ladder && !ladder.is_ladder_level(level)) {
    outcome.rejected_level = level;
    level = saved_level;
    outcome.config_warning = true;
  }
  set_security_level(record, level);
  outcome.level = level;
}

inline AdjustOutcome adjust_security_level(const Settings& settings, UserRecord& record,
                                           AdjustTrace* trace = nullptr) {
  AdjustOutcome outcome;
  adjust_security_level(LadderLookup(settings), record, outcome, trace);
  return outcome;
}

// A message:call bonus that leads off the ladder: a user at `from` who gets the bonus of rule
// `rule` comes out at `to`, which is no ladder level, so the record keeps its level and the run
// gives the configuration warning for it.
struct BonusOffTheLadder {
  int rule = 0;  // into msgcall_rules
  std::int16_t from = 0;
  bool from_default_level = false;  // `from` is the default level, which is no rung
  std::int16_t to = 0;

  friend bool operator==(const BonusOffTheLadder&, const BonusOffTheLadder&) = default;
};

// Every rule and level before the bonus that lead off the ladder, by rule in the file's order,
// then by level in the ladder's: only rules that some messages-per-call ratio takes, and only
// levels that some upload:download ratio, or no transfers, gives. Says before any run what the
// run says once per record. REQUIRES: settings.level_count >= 1.
std::vector<BonusOffTheLadder> bonuses_off_the_ladder(const Settings& settings);

}  // namespace qv
