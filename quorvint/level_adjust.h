#pragma once

// The automatic update: a user's new security level from the upload:download ratio and the
// ladder of levels, with a bonus for many messages per call, clamped to the ladder's ends.

#include <cstdint>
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

inline constexpr const char* kConfigWarning =
    " \xFE Warning: Error in Configuration file, continuing anyways...\n";

// Sets the record's security_level to its adjusted value; the level it comes in with is the one
// kept on a configuration fault. REQUIRES: settings.level_count >= 1.
//
// The outcome is filled in where the caller keeps it: built in the callee and returned whole,
// its 2- and 1-byte fields were stored apart and reloaded as one word, a load the processor
// cannot forward from the stores, which cost the run a stall on every record.
void adjust_security_level(const Settings& settings, UserRecord& record, AdjustOutcome& outcome);

inline AdjustOutcome adjust_security_level(const Settings& settings, UserRecord& record) {
  AdjustOutcome outcome;
  adjust_security_level(settings, record, outcome);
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
