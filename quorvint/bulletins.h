#pragma once

// The two top-users bulletins the board shows its callers: a report box with the run's date,
// the number of users and the transfer totals, then one box per top list. The graphics file is
// drawn with code page 437 box characters, the ASCII file with "+", "-" and "|".

#include <ctime>
#include <string>

#include "common/screen.h"
#include "quorvint/run_counters.h"
#include "quorvint/text_file.h"
#include "quorvint/top_lists.h"

namespace qv {

// run_time as "Www Mmm dd hh:mm:ss yyyy" with English names, whatever the process locale.
std::string bulletin_date_text(const std::tm& run_time);

// Prints the heading line, writes the report box and the list boxes to both files (the
// winners box only when the lottery is configured) and closes both files.
void write_bulletins(Screen& screen, TextFile& graphics_file, TextFile& ascii_file,
                     const std::tm& run_time, const RunCounters& counters, const TopLists& lists,
                     bool lottery_enabled);

}  // namespace qv
