#pragma once

// What the bulletins show besides the totals: four top-ten lists ranked by one counter each,
// and the list of today's lottery winners.

#include <array>
#include <cstdint>
#include <string_view>

#include "common/user_record.h"
#include "quorvint/config.h"
#include "quorvint/run_counters.h"

namespace qv {

inline constexpr int kTopListRows = 10;

enum TopListIndex : int {
  kTopCallers = 0,
  kTopMessageWriters = 1,
  kTopUploaders = 2,
  kTopDownloaders = 3,
  kLotteryWinners = 4,
};

struct TopList {
  int count = 0;
  std::array<std::array<char, kMaxNameLength>, kTopListRows> names{};
  std::array<std::uint8_t, kTopListRows> name_lengths{};
  std::array<std::int16_t, kTopListRows> values{};

  std::string_view name(int row) const {
    return {names[static_cast<std::size_t>(row)].data(),
            name_lengths[static_cast<std::size_t>(row)]};
  }
};

struct TopLists {
  std::array<TopList, 5> lists;
};

// Ranked insert: values below 1 never enter; a newcomer never passes an equal value, so equal
// values keep file order; a full list drops its last row for a newcomer that beats it.
void top_list_insert(TopList& list, std::string_view name, std::int16_t value);

// Adds the record's transfer counts to the totals and offers it to lists 0 to 3.
void gather_top_statistics(TopLists& lists, RunCounters& counters, const UserRecord& record);

// Lists a holder of the lottery level, in file order, while fewer than ten are listed.
void winners_list_append(TopLists& lists, const Settings& settings, const UserRecord& record);

}  // namespace qv
