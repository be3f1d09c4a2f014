#pragma once

// When a run made its decisions, as the bulletins' report box, the recovery of an interrupted
// run and the undo of the last one name it: "Www Mmm dd hh:mm:ss yyyy" with English names,
// whatever the process locale.

#include <cstdint>
#include <ctime>
#include <string>

namespace qv {

std::string date_text(const std::tm& time);

// The calendar time `run_time` (seconds) in local time, as date_text writes it.
std::string run_date_text(std::int64_t run_time);

}  // namespace qv
