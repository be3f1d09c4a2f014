#pragma once

// quorvint --explain=WHO: why a run now would give a user the level it gives, and nothing
// changed. It reads QUORVINT.CFG, QUORVINT.BBS and the users file as a run reads them, and the
// mass edit of its command line as a run does, then hands each record asked for to the run's
// own record pass with a trace (pass_trace.h), and shows what each step did:
//
//   record 3 (Brandt Osei): level 20, flags 00 00 00 00
//     counts: 1 upload, 40 downloads, 90 KB up, 5200 KB down, 2 messages, 60 calls
//     lottery: no draw today (the last was on day 23)
//     mass edit: none given
//     ladder: level 20 is on it (10 20 30 40)
//     ratio: 1 upload / 40 downloads = 0.025 (RATIO TIMES)
//     rung: 1 of 4, level 10: the first whose limit, 0.25, lies above the ratio
//     message bonus: none: 2 messages / 60 calls = 0.03333333333333333, above none of
//       the bounds 4 2 (one line on the screen)
//     a run now: level 20 -> 10 (auto-adjust), flags 00 00 00 00 as they are
//     log reasons: [UL:DL=1:40] [MSG:CALL not used]
//
// A record that the lottery may draw today gets what a record that is not drawn gets, and the
// lottery's line says so: the draw is random. The record pass needs no other record than the
// one it is given; the draw needs only the number of records, which is taken from the file.
// Nothing is written, and no lock is taken, so a run never waits for it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "quorvint/platform.h"

namespace qv {

// Whom --explain=WHO asks about: the record counted from 1 ("#12"), or every user of a name,
// whatever its case.
struct WhoToExplain {
  std::optional<std::int64_t> record;  // counted from 1
  std::string name;
};

// None when WHO names nobody: empty, or "#0".
std::optional<WhoToExplain> parse_who(std::string_view who);

struct ExplainRequest {
  WhoToExplain who;
  std::span<const std::string> words;  // the mass edit, as a run takes it, or none
  bool as_json = false;
};

// Explains each record asked for on the screen or, with `as_json`, as one JSON object per line
// on platform.data; returns the exit status: 0, or 1 when a run would stop before its first
// record, or nobody is found.
int explain_users(Platform& platform, Diagnostics& diagnostics, const ExplainRequest& request);

}  // namespace qv
