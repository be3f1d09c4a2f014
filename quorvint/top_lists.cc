#include "quorvint/top_lists.h"

#include <algorithm>
#include <cstring>

namespace qv {
namespace {

void set_row(TopList& list, int row, std::string_view name, std::int16_t value) {
  const auto r = static_cast<std::size_t>(row);
  const std::size_t length = std::min(name.size(), kMaxNameLength);
  std::memcpy(list.names[r].data(), name.data(), length);
  list.name_lengths[r] = static_cast<std::uint8_t>(length);
  list.values[r] = value;
}

void move_row(TopList& list, int from, int to) {
  const auto f = static_cast<std::size_t>(from);
  const auto t = static_cast<std::size_t>(to);
  list.names[t] = list.names[f];
  list.name_lengths[t] = list.name_lengths[f];
  list.values[t] = list.values[f];
}

// Sums of 16-bit fields wrap in 32 bits, never overflow into undefined behaviour.
void add_to_total(std::int32_t& total, std::int16_t value) {
  total = static_cast<std::int32_t>(static_cast<std::uint32_t>(total) +
                                    static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
}

// Whether top_list_insert takes the value: a full list only takes one that beats its last row.
bool enters(const TopList& list, std::int16_t value) {
  if (value < 1) return false;
  return list.count < kTopListRows || value > list.values[kTopListRows - 1];
}

}  // namespace

void top_list_insert(TopList& list, std::string_view name, std::int16_t value) {
  if (!enters(list, value)) return;
  int row = 0;
  while (row < list.count && list.values[static_cast<std::size_t>(row)] >= value)
    ++row;
  const int last = std::min(list.count, kTopListRows - 1);
  for (int j = last; j > row; --j)
    move_row(list, j - 1, j);
  set_row(list, row, name, value);
  if (list.count < kTopListRows) ++list.count;
}

void gather_top_statistics(TopLists& lists, RunCounters& counters, const UserRecord& record) {
  add_to_total(counters.total_downloads, downloads(record));
  add_to_total(counters.total_uploads, uploads(record));
  add_to_total(counters.total_upload_kb, upload_kb(record));
  add_to_total(counters.total_download_kb, download_kb(record));
  const std::int16_t values[4] = {calls(record), msgs(record), uploads(record), downloads(record)};
  const TopListIndex ranked[4] = {kTopCallers, kTopMessageWriters, kTopUploaders, kTopDownloaders};
  // Once the lists have filled, nearly every record is turned away: its name is only made for
  // a list that takes it.
  bool any = false;
  for (int i = 0; i < 4; ++i)
    any = any || enters(lists.lists[ranked[i]], values[i]);
  if (!any) return;
  const std::string_view name = user_display_name(record);
  for (int i = 0; i < 4; ++i)
    top_list_insert(lists.lists[ranked[i]], name, values[i]);
}

void winners_list_append(TopLists& lists, const Settings& settings, const UserRecord& record) {
  TopList& winners = lists.lists[kLotteryWinners];
  if (security_level(record) != settings.lottery_level || winners.count == kTopListRows) return;
  set_row(winners, winners.count++, user_display_name(record), 1);
}

}  // namespace qv
