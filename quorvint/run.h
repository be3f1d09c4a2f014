#pragma once

// Everything one run of the level manager holds, from the banner to the closing line. The
// driver creates one Run; tests build their own.

#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "common/diagnostics.h"
#include "common/failure.h"
#include "common/file_ops.h"
#include "common/screen.h"
#include "quorvint/change_sink.h"
#include "quorvint/config.h"
#include "quorvint/level_moves.h"
#include "quorvint/lottery.h"
#include "quorvint/mass_edit.h"
#include "quorvint/pass_trace.h"
#include "quorvint/run_counters.h"
#include "quorvint/run_log.h"
#include "quorvint/top_lists.h"

namespace qv {

struct Run {
  Run(FileOps& file_ops, Screen& output) : files(file_ops), screen(output) {}

  FileOps& files;
  Screen& screen;
  Diagnostics* diagnostics = nullptr;  // none in tests that do not look

  Settings settings;
  ConfigFiles config_files;

  bool mass_edit_requested = false;
  EditRule edit_rule;

  LotteryState lottery_state;
  LotteryDraw lottery_draw;
  std::vector<LotteryWinner> winners;  // as the pass gave them the lottery level
  // The draw's numbers that gave no winner: as the pass met them, then, after the walk, in the
  // order of the draw with those the walk never reached.
  std::vector<DrawWithoutWinner> draws_without_winner;

  RunCounters counters;
  bool walked = false;  // every record went through the pass
  TopLists top_lists;
  RunLog run_log;

  std::int64_t run_time = 0;  // the calendar time, taken once before the draw
  std::tm local_run_time{};

  // Where the pass hands every record it changes; none in a test that only counts.
  ChangeSink* changes = nullptr;
  std::optional<Failure> change_failure;  // the first failure of `changes`, after which it rests
  // Where the pass counts the moves between levels of the changes it hands to `changes`, for
  // the report; none when no one reads them, as a first run's million counts cost time.
  LevelMoves* level_moves = nullptr;
  // Told each step the pass takes on a record, for quorvint --explain; none in a run.
  PassTrace* trace = nullptr;
};

}  // namespace qv
