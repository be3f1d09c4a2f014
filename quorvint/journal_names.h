#pragma once

// The names of a run's own files: its journal, the record of the last run it becomes, and the
// names a run's new files wait under and the files they replace are kept under. Nothing a
// configuration names may be one of them.

#include <string_view>

namespace qv {

inline constexpr const char* kJournalFileName = "QUORVINT.JNL";
inline constexpr const char* kLastRunFileName = "QUORVINT.LST";
// The files a run writes before they replace the log and the bulletins are named after their
// target with this suffix, in the target's own directory; the file they replace is kept under
// the second suffix until the next run replaces it, for an undo.
inline constexpr std::string_view kTemporarySuffix = ".qvtmp";
inline constexpr std::string_view kKeptOldSuffix = ".qvold";

}  // namespace qv
