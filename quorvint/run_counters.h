#pragma once

#include <array>
#include <cstdint>

#include "quorvint/config.h"

namespace qv {

// Run-wide counts, all zero at the start of a run. Counts over records are 64-bit so that a
// board of any size gets true figures; the totals are sums of 16-bit fields widened with their
// sign, kept in 32 bits.
struct RunCounters {
  std::int64_t records_seen = 0;
  std::int64_t records_altered = 0;
  std::int64_t auto_adjust_changes = 0;
  std::int64_t mass_edit_matches = 0;
  std::array<std::int64_t, kMaxLevels> level_histogram{};
  std::int32_t total_uploads = 0;
  std::int32_t total_downloads = 0;
  std::int32_t total_upload_kb = 0;
  std::int32_t total_download_kb = 0;
};

}  // namespace qv
