#include "quorvint/level_adjust.h"

#include <algorithm>
#include <limits>
#include <span>

namespace qv {
namespace {

using adjust_detail::add_16bit;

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

LadderLookup::LadderLookup(const Settings& settings)
    : rung_count_(static_cast<std::size_t>(settings.level_count)),
      rule_count_(settings.msgcall_rule_count),
      lowest_(settings.level_count > 0 ? settings.rungs().front().level : std::int16_t{0}),
      highest_(settings.level_count > 0 ? settings.rungs().back().level : std::int16_t{0}),
      default_level_(settings.default_level),
      ratio_in_kb_(settings.ratio_in_kb) {
  limits_.fill(std::numeric_limits<double>::infinity());
  rung_levels_.fill(highest_);
  for (std::size_t i = 0; i < rung_count_; ++i) {
    const Rung& rung = settings.ladder[i];
    const auto index = static_cast<std::uint16_t>(rung.level);
    on_ladder_[index >> 6] |= std::uint64_t{1} << (index & 63U);
    limits_[i] = rung.ratio_limit;
    rung_levels_[i] = rung.level;
  }
  bounds_.fill(-std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < static_cast<std::size_t>(rule_count_); ++i) {
    bounds_[i] = settings.msgcall_rules[i].ratio_bound;
    bonuses_[i] = settings.msgcall_rules[i].bonus;
  }
}

}  // namespace qv
