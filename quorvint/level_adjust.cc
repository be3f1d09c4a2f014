#include "quorvint/level_adjust.h"

namespace qv {
namespace {

double as_divisor_safe(std::int16_t count) {
  return count == 0 ? 0.001 : count;
}

double transfer_ratio(const Settings& settings, const UserRecord& record) {
  if (settings.ratio_in_kb)
    return as_divisor_safe(upload_kb(record)) / as_divisor_safe(download_kb(record));
  return as_divisor_safe(uploads(record)) / as_divisor_safe(downloads(record));
}

std::int16_t ladder_level(const Settings& settings, double ratio) {
  for (int i = 0; i < settings.level_count; ++i) {
    if (settings.ratio_limits[i] > ratio) return settings.levels[i];
  }
  return settings.levels[settings.level_count - 1];
}

// The first rule, in file order, whose bound the message ratio exceeds.
const MsgCallRule* message_bonus_rule(const Settings& settings, const UserRecord& record) {
  const std::int16_t messages = msgs(record);
  const std::int16_t call_count = calls(record);
  if (messages == 0 || call_count == 0) return nullptr;
  const double ratio = static_cast<double>(messages) / static_cast<double>(call_count);
  for (int i = 0; i < settings.msgcall_rule_count; ++i) {
    if (settings.msgcall_rules[i].ratio_bound < ratio) return &settings.msgcall_rules[i];
  }
  return nullptr;
}

// Level arithmetic is 16-bit: past 32767 the sum wraps to a negative level.
std::int16_t add_16bit(std::int16_t level, std::int16_t bonus) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(level + bonus));
}

}  // namespace

AdjustOutcome adjust_security_level(const Settings& settings, UserRecord& record,
                                    std::int16_t saved_level) {
  AdjustOutcome outcome;
  if (!settings.is_ladder_level(security_level(record))) {
    outcome.reasons = kNotQualified;
    return outcome;
  }
  std::int16_t level;
  if (uploads(record) == 0 && downloads(record) == 0) {
    level = settings.default_level;
    outcome.reasons |= kNoTransfers;
  } else {
    level = ladder_level(settings, transfer_ratio(settings, record));
  }
  if (const MsgCallRule* rule = message_bonus_rule(settings, record)) {
    level = add_16bit(level, rule->bonus);
    outcome.reasons |= kMsgCallBonus;
  }
  const std::int16_t lowest = settings.levels[0];
  const std::int16_t highest = settings.levels[settings.level_count - 1];
  if (level < lowest) level = lowest;
  if (level > highest) level = highest;
  if (!settings.is_ladder_level(level)) {
    level = saved_level;
    outcome.config_warning = true;
  }
  set_security_level(record, level);
  return outcome;
}

}  // namespace qv
