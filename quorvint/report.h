#pragma once

// quorvint --report=FILE: what became of one run, as a JSON object for monitors and web front
// ends. It is written after the run, under a temporary name beside FILE that is then renamed
// over it, as the bulletins are, so a reader never sees half of one. A report that cannot be
// written is said on standard error and changes nothing else: not the board, not the exit
// status. The screen, the log and the bulletins stay exactly as the system makes them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/file_ops.h"
#include "common/screen.h"
#include "quorvint/level_moves.h"
#include "quorvint/lottery.h"
#include "quorvint/output_file.h"
#include "quorvint/run_counters.h"

namespace qv {

struct ReportedWarning {
  std::string text;  // as standard error says it, after "quorvint: warning: "
  int line = 0;      // the line of QUORVINT.CFG it is about, or 0
};

// The day's draw that this run made, once the walk has met every number of it.
struct ReportedLottery {
  int winners_configured = 0;
  int numbers_drawn = 0;
  std::vector<DrawWithoutWinner> draws_without_winner;  // in the order of the draw
};

struct RunReport {
  std::string mode = "run";  // "run", "dry run", "undo" or "undo dry run"
  std::int64_t started = 0;  // the calendar time the run began
  double seconds = 0;        // how long it took
  int exit_status = 0;
  // What became of the board, as standard error says it; "complete" for a complete run.
  std::string board;
  std::optional<Failure> failure;
  // The screen's counts, once the run has walked the users file.
  std::optional<RunCounters> counts;
  bool auto_adjust = false;
  bool mass_edit = false;
  // What the commit changed in the users file, and left as the board or the sysop changed it.
  std::optional<std::uint64_t> records_changed;
  std::optional<std::uint64_t> records_left;
  // The moves between levels that the run decided, once it has walked the users file.
  std::optional<std::vector<LevelMove>> level_moves;
  std::vector<LotteryWinner> winners;
  std::optional<ReportedLottery> lottery;
  std::vector<ReportedWarning> warnings;
  std::vector<std::string> files_written;
  // The interrupted run dealt with first: "finished" or "discarded", and which run it was;
  // for one finished, what its commit changed in the users file and left.
  std::optional<std::string> interrupted_outcome;
  std::string interrupted_run;
  std::optional<std::uint64_t> interrupted_records_changed;
  std::optional<std::uint64_t> interrupted_records_left;
};

// The report as one JSON object on one line, in UTF-8 (names converted from code page 437).
std::string report_json(const RunReport& report);

// Writes the report to `path`, which must be a file this run may replace and none of
// `protected_files`.
std::optional<Failure> write_report(FileOps& ops, const std::string& path,
                                    const ProtectedFiles& protected_files, const RunReport& report);

// Standard error as the report hears it: every line goes on to `next`, and each warning is
// kept.
class WarningLog final : public OutputSink {
 public:
  explicit WarningLog(OutputSink& next) : next_(next) {}
  int emit(std::string_view bytes) override;
  const std::vector<ReportedWarning>& warnings() const { return warnings_; }

 private:
  OutputSink& next_;
  std::string pending_;  // a line not yet ended
  std::vector<ReportedWarning> warnings_;
};

}  // namespace qv
