#include "quorvint/level_adjust.h"

#include <span>

namespace qv {
namespace {

// A count of 0 divides as 0.001, so that no ratio is undefined.
double as_divisor(std::int16_t count) {
  return count == 0 ? 0.001 : static_cast<double>(count);
}

double transfer_ratio(const Settings& settings, const UserRecord& record) {
  if (settings.ratio_in_kb) return as_divisor(upload_kb(record)) / as_divisor(download_kb(record));
  return as_divisor(uploads(record)) / as_divisor(downloads(record));
}

// The first rung, in the file's order, whose limit lies above the ratio; a ratio equal to a
// limit does not take that rung. Above every limit, the last rung.
std::size_t ladder_rung(const Settings& settings, double ratio, bool* above_every_limit) {
  const std::span<const Rung> rungs = settings.rungs();
  for (std::size_t i = 0; i < rungs.size(); ++i) {
    if (rungs[i].ratio_limit > ratio) return i;
  }
  *above_every_limit = true;
  return rungs.size() - 1;
}

// The first rule, in the file's order, whose bound the message ratio exceeds, counted from 0;
// -1 for none, and when either count is 0.
int message_rule(const Settings& settings, const UserRecord& record, AdjustTrace* trace) {
  const std::int16_t messages = msgs(record);
  const std::int16_t call_count = calls(record);
  if (messages == 0 || call_count == 0) return -1;
  const double ratio = static_cast<double>(messages) / static_cast<double>(call_count);
  if (trace != nullptr) {
    trace->message_ratio_taken = true;
    trace->message_ratio = ratio;
  }
  for (int i = 0; i < settings.msgcall_rule_count; ++i) {
    if (settings.msgcall_rules[static_cast<std::size_t>(i)].ratio_bound < ratio) return i;
  }
  return -1;
}

// Level arithmetic is 16-bit: past 32767 the sum wraps to a negative level.
std::int16_t add_16bit(std::int16_t level, std::int16_t bonus) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(level + bonus));
}

}  // namespace

AdjustOutcome adjust_security_level(const Settings& settings, UserRecord& record,
                                    AdjustTrace* trace) {
  AdjustOutcome outcome;
  const std::int16_t saved_level = security_level(record);
  outcome.level = saved_level;
  if (!settings.is_ladder_level(saved_level)) {
    outcome.reasons = kNotQualified;
    return outcome;
  }

  std::int16_t level;
  // No transfers is decided on the file counts, also when the ratio is taken in kilobytes.
  if (uploads(record) == 0 && downloads(record) == 0) {
    level = settings.default_level;
    outcome.reasons |= kNoTransfers;
  } else {
    const double ratio = transfer_ratio(settings, record);
    bool above_every_limit = false;
    const std::size_t rung = ladder_rung(settings, ratio, &above_every_limit);
    level = settings.ladder[rung].level;
    if (trace != nullptr) {
      trace->ratio = ratio;
      trace->rung = rung;
      trace->above_every_limit = above_every_limit;
    }
  }
  const int rule = message_rule(settings, record, trace);
  if (rule >= 0) {
    level = add_16bit(level, settings.msgcall_rules[static_cast<std::size_t>(rule)].bonus);
    outcome.reasons |= kMsgCallBonus;
  }
  if (trace != nullptr) {
    trace->rule = rule;
    trace->before_clamp = level;
  }

  // The clamp runs low end first, then high end, whatever order the ladder is in.
  const std::int16_t lowest = settings.rungs().front().level;
  const std::int16_t highest = settings.rungs().back().level;
  if (level < lowest) level = lowest;
  if (level > highest) level = highest;
  // Only the default level and a bonus can lead off the ladder: a rung, clamped or not, is on
  // it. A result between two rungs is a fault of the configuration: the record keeps its level.
  const bool may_be_off_the_ladder = outcome.reasons != 0;
  if (may_be_off_the_ladder && !settings.is_ladder_level(level)) {
    outcome.rejected_level = level;
    level = saved_level;
    outcome.config_warning = true;
  }
  set_security_level(record, level);
  outcome.level = level;
  return outcome;
}

}  // namespace qv
