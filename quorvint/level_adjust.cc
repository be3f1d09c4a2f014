#include "quorvint/level_adjust.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {
namespace {

// This runs for every record of the file, and the users' levels and counts come in no order a
// branch predictor could learn. So every ladder entry and every rule is compared at once, into
// a bit mask, and the first match in file order is taken from the mask; both ratios are
// computed for every record and the results chosen afterwards. The outcome is exactly that
// of scanning in file order and stopping at the first match.

// A count of 0 divides as 0.001, so that no ratio is undefined.
double as_divisor_safe(std::int16_t count) {
  const double choices[2] = {static_cast<double>(count), 0.001};
  return choices[count == 0];
}

double transfer_ratio(const Settings& settings, const UserRecord& record) {
  if (settings.ratio_in_kb)
    return as_divisor_safe(upload_kb(record)) / as_divisor_safe(download_kb(record));
  return as_divisor_safe(uploads(record)) / as_divisor_safe(downloads(record));
}

#if defined(__SSE2__)

static_assert(kMaxLevels == 10, "two overlapping 8-entry loads cover the ladder");

unsigned first_entries(int count) {
  return (1u << count) - 1;
}

bool on_ladder(const Settings& settings, std::int16_t level) {
  __m128i low;   // entries 0 to 7
  __m128i high;  // entries 2 to 9
  std::memcpy(&low, settings.levels.data(), sizeof low);
  std::memcpy(&high, settings.levels.data() + 2, sizeof high);
  const __m128i wanted = _mm_set1_epi16(level);
  // Two mask bits per 16-bit entry; entries 8 and 9 are the top four bits of the second mask.
  const auto low_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(low, wanted)));
  const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(high, wanted)));
  const unsigned entry_bits = low_bits | ((high_bits >> 12) << 16);
  return (entry_bits & first_entries(2 * settings.level_count)) != 0;
}

// Bit i is set when ratio_limits[i] lies above the ratio.
unsigned limits_above(const Settings& settings, double ratio) {
  const __m128d wanted = _mm_set1_pd(ratio);
  unsigned mask = 0;
  for (int i = 0; i < kMaxLevels; i += 2) {
    const __m128d limits = _mm_loadu_pd(settings.ratio_limits.data() + i);
    mask |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmpgt_pd(limits, wanted))) << i;
  }
  return mask & first_entries(settings.level_count);
}

#else

bool on_ladder(const Settings& settings, std::int16_t level) {
  return settings.is_ladder_level(level);
}

unsigned limits_above(const Settings& settings, double ratio) {
  unsigned mask = 0;
  for (int i = 0; i < settings.level_count; ++i) {
    mask |= static_cast<unsigned>(settings.ratio_limits[i] > ratio) << i;
  }
  return mask;
}

#endif

// The first limit above the ratio gives the rung; above every limit, the top rung.
std::int16_t ladder_level(const Settings& settings, double ratio) {
  const unsigned above = limits_above(settings, ratio);
  const int rung = above != 0 ? std::countr_zero(above) : settings.level_count - 1;
  return settings.levels[rung];
}

// Bit i is set when the message ratio exceeds the bound of rule i.
unsigned rules_below(const Settings& settings, double ratio) {
  unsigned mask = 0;
  for (int i = 0; i < settings.msgcall_rule_count; ++i) {
    mask |= static_cast<unsigned>(settings.msgcall_rules[i].ratio_bound < ratio) << i;
  }
  return mask;
}

// The bonus of the first rule, in file order, whose bound the message ratio exceeds; 0 when no
// rule applies or either count is 0.
std::int16_t message_bonus(const Settings& settings, const UserRecord& record, bool* applies) {
  const std::int16_t messages = msgs(record);
  const std::int16_t call_count = calls(record);
  const double ratio = static_cast<double>(messages) / as_divisor_safe(call_count);
  unsigned rules = rules_below(settings, ratio);
  rules &= -static_cast<unsigned>((messages != 0) & (call_count != 0));
  *applies = rules != 0;
  const int rule = std::min(std::countr_zero(rules), kMaxMsgCallRules - 1);
  return *applies ? settings.msgcall_rules[rule].bonus : std::int16_t{0};
}

// Level arithmetic is 16-bit: past 32767 the sum wraps to a negative level.
std::int16_t add_16bit(std::int16_t level, std::int16_t bonus) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(level + bonus));
}

}  // namespace

AdjustOutcome adjust_security_level(const Settings& settings, UserRecord& record,
                                    std::int16_t saved_level) {
  AdjustOutcome outcome;
  if (!on_ladder(settings, security_level(record))) {
    outcome.reasons = kNotQualified;
    return outcome;
  }
  const bool no_uploads = uploads(record) == 0;
  const bool no_downloads = downloads(record) == 0;
  const bool no_transfers = no_uploads & no_downloads;
  const std::int16_t by_ratio = ladder_level(settings, transfer_ratio(settings, record));
  bool bonus_applies = false;
  const std::int16_t bonus = message_bonus(settings, record, &bonus_applies);
  std::int16_t level = add_16bit(no_transfers ? settings.default_level : by_ratio, bonus);
  outcome.reasons = static_cast<std::uint8_t>((no_transfers ? kNoTransfers : 0) |
                                              (bonus_applies ? kMsgCallBonus : 0));
  const std::int16_t lowest = settings.levels[0];
  const std::int16_t highest = settings.levels[settings.level_count - 1];
  if (level < lowest) level = lowest;
  if (level > highest) level = highest;
  if (!on_ladder(settings, level)) {
    level = saved_level;
    outcome.config_warning = true;
  }
  set_security_level(record, level);
  return outcome;
}

}  // namespace qv
