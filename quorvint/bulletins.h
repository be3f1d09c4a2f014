#pragma once

// The two top-users bulletins the board shows its callers: a report box with the run's date,
// the number of users and the transfer totals, then one box per top list. The graphics file is
// drawn with code page 437 box characters, the ASCII file with "+", "-" and "|".

#include <ctime>
#include <string>
#include <string_view>

#include "quorvint/config.h"
#include "quorvint/run_counters.h"
#include "quorvint/top_lists.h"

namespace qv {

// What the bulletins report on.
struct BulletinReport {
  const std::tm& run_time;
  const RunCounters& counters;
  const TopLists& lists;
  bool lottery_enabled = false;  // the winners box is written only with a lottery
};

// The screen line of the run's bulletin phase.
inline constexpr std::string_view kBulletinsHeading = " \xFE Generating Top Users bulletins";

// The whole bulletin in one format: the report box, then the list boxes (the winners box only
// with a lottery). Every newline is "\n"; the file stores it as CR LF.
std::string bulletin_text(BulletinFormat format, const BulletinReport& report);

}  // namespace qv
