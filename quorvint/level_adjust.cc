#include "quorvint/level_adjust.h"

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
std::int16_t ladder_level(const Settings& settings, double ratio) {
  for (const Rung& rung : settings.rungs()) {
    if (rung.ratio_limit > ratio) return rung.level;
  }
  return settings.rungs().back().level;
}

// The first rule, in the file's order, whose bound the message ratio exceeds; none when either
// count is 0.
const MsgCallRule* message_rule(const Settings& settings, const UserRecord& record) {
  const std::int16_t messages = msgs(record);
  const std::int16_t call_count = calls(record);
  if (messages == 0 || call_count == 0) return nullptr;
  const double ratio = static_cast<double>(messages) / static_cast<double>(call_count);
  for (int i = 0; i < settings.msgcall_rule_count; ++i) {
    const MsgCallRule& rule = settings.msgcall_rules[static_cast<std::size_t>(i)];
    if (rule.ratio_bound < ratio) return &rule;
  }
  return nullptr;
}

// Level arithmetic is 16-bit: past 32767 the sum wraps to a negative level.
std::int16_t add_16bit(std::int16_t level, std::int16_t bonus) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(level + bonus));
}

}  // namespace

void adjust_security_level(const Settings& settings, UserRecord& record, AdjustOutcome& outcome) {
  outcome = AdjustOutcome{};
  const std::int16_t saved_level = security_level(record);
  outcome.level = saved_level;
  if (!settings.is_ladder_level(saved_level)) {
    outcome.reasons = kNotQualified;
    return;
  }

  std::int16_t level;
  // No transfers is decided on the file counts, also when the ratio is taken in kilobytes.
  if (uploads(record) == 0 && downloads(record) == 0) {
    level = settings.default_level;
    outcome.reasons |= kNoTransfers;
  } else {
    level = ladder_level(settings, transfer_ratio(settings, record));
  }
  if (const MsgCallRule* rule = message_rule(settings, record)) {
    level = add_16bit(level, rule->bonus);
    outcome.reasons |= kMsgCallBonus;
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
}

}  // namespace qv
