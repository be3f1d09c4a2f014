#include "quorvint/level_adjust.h"

#include <algorithm>
#include <limits>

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

// The clamp runs low end first, then high end, whatever order the ladder is in.
std::int16_t clamped_to_the_ladder(const Settings& settings, std::int16_t level) {
  const std::int16_t lowest = settings.rungs().front().level;
  const std::int16_t highest = settings.rungs().back().level;
  if (level < lowest) level = lowest;
  if (level > highest) level = highest;
  return level;
}

// Some ratio takes the rung when one lies at or above every limit before it and below its own;
// the last rung also takes every ratio at or above all the limits.
bool rung_is_reached(const Settings& settings, std::size_t index) {
  const std::span<const Rung> rungs = settings.rungs();
  if (index + 1 == rungs.size()) return true;
  double highest_before = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < index; ++i)
    highest_before = std::max(highest_before, rungs[i].ratio_limit);
  return highest_before < rungs[index].ratio_limit;
}

// Some messages-per-call ratio takes the rule when one lies above its bound and at or below
// every bound before it. No ratio is above 32768: -32768 messages in -1 calls.
bool rule_is_reached(const Settings& settings, int index) {
  double lowest_before = 32768.0;
  for (int i = 0; i < index; ++i) {
    lowest_before =
        std::min(lowest_before, settings.msgcall_rules[static_cast<std::size_t>(i)].ratio_bound);
  }
  return settings.msgcall_rules[static_cast<std::size_t>(index)].ratio_bound < lowest_before;
}

// The levels a record can have before the bonus: each rung that some ratio gives, then the
// default level of a record without transfers.
std::vector<std::int16_t> levels_before_the_bonus(const Settings& settings) {
  std::vector<std::int16_t> levels;
  const auto add = [&levels](std::int16_t level) {
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) levels.push_back(level);
  };
  for (std::size_t i = 0; i < settings.rungs().size(); ++i) {
    if (rung_is_reached(settings, i)) add(settings.rungs()[i].level);
  }
  add(settings.default_level);
  return levels;
}

}  // namespace

std::vector<BonusOffTheLadder> bonuses_off_the_ladder(const Settings& settings) {
  std::vector<BonusOffTheLadder> found;
  const std::vector<std::int16_t> starts = levels_before_the_bonus(settings);
  for (int rule = 0; rule < settings.msgcall_rule_count; ++rule) {
    if (!rule_is_reached(settings, rule)) continue;
    const std::int16_t bonus = settings.msgcall_rules[static_cast<std::size_t>(rule)].bonus;
    for (const std::int16_t from : starts) {
      const std::int16_t to = clamped_to_the_ladder(settings, add_16bit(from, bonus));
      if (settings.is_ladder_level(to)) continue;
      found.push_back({.rule = rule,
                       .from = from,
                       .from_default_level = !settings.is_ladder_level(from),
                       .to = to});
    }
  }
  return found;
}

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

  level = clamped_to_the_ladder(settings, level);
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
