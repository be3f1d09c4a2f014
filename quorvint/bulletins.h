#pragma once

// The two top-users bulletins the board shows its callers: a report box with the run's date,
// the number of users and the transfer totals, then one box per top list. The graphics file is
// drawn with code page 437 box characters, the ASCII file with "+", "-" and "|".

#include <ctime>
#include <span>
#include <string>

#include "common/screen.h"
#include "quorvint/config.h"
#include "quorvint/run_counters.h"
#include "quorvint/text_file.h"
#include "quorvint/top_lists.h"

namespace qv {

// run_time as "Www Mmm dd hh:mm:ss yyyy" with English names, whatever the process locale.
std::string bulletin_date_text(const std::tm& run_time);

// What the bulletins report on.
struct BulletinReport {
  const std::tm& run_time;
  const RunCounters& counters;
  const TopLists& lists;
  bool lottery_enabled = false;  // the winners box is written only with a lottery
};

// Prints the heading line, writes the report box and the list boxes to each file in its format
// (files[format] by BulletinFormat) and closes the files.
void write_bulletins(Screen& screen, std::span<TextFile, kBulletinFormats> files,
                     const BulletinReport& report);

}  // namespace qv
