// The report of a run that finishes an interrupted one: what the interrupted run's commit
// changed, and what the run's own changed, each against the users file's bytes. A board in
// memory whose first run committed and then failed at its first write to the users file leaves
// a journal that the next run must finish.

#include "quorvint/report.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/commit_board.h"
#include "tests/support/memory_file_ops.h"

namespace qv::testing {
namespace {

using Json = nlohmann::json;

std::size_t records_differing(const std::string& one, const std::string& other) {
  std::size_t differ = 0;
  for (std::size_t at = 0; at + kBoardRecord <= one.size(); at += kBoardRecord)
    differ += one.compare(at, kBoardRecord, other, at, kBoardRecord) != 0;
  return differ;
}

Json report_in(MemoryFileOps& files) {
  return Json::parse(files.files.at("r.json"), nullptr, /*allow_exceptions=*/false);
}

TEST(RunReportTest, TheRunThatFinishesAnInterruptedOneCountsItsChangesApartFromItsOwn) {
  const MemoryFileOps interrupted = committed_but_not_carried_out();
  const std::string before = interrupted.files.at(kBoardUsersPath);

  // A bad command line stops the run right after it finished the interrupted one.
  MemoryFileOps stopped = interrupted;
  ASSERT_EQ(run_in_memory(stopped, {"--report=r.json", "IF"}).status, 1);
  const std::string finished = stopped.files.at(kBoardUsersPath);
  const Json stopped_report = report_in(stopped);
  ASSERT_TRUE(stopped_report.is_object());
  EXPECT_EQ(stopped_report["interrupted_run"]["outcome"], "finished");
  EXPECT_EQ(stopped_report["interrupted_run"]["records_changed"],
            records_differing(before, finished));
  EXPECT_EQ(stopped_report["interrupted_run"]["records_left"], 0);
  EXPECT_TRUE(stopped_report["records_changed"].is_null());

  // A run that goes on: the interrupted run's changes, then its own on top of them.
  MemoryFileOps ran = interrupted;
  ASSERT_EQ(run_in_memory(ran, {"--report=r.json", "IF", "C3=1", "SL=30"}).status, 0);
  const Json report = report_in(ran);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["exit_status"], 0);
  EXPECT_EQ(report["interrupted_run"]["records_changed"], records_differing(before, finished));
  EXPECT_EQ(report["records_changed"], records_differing(finished, ran.files.at(kBoardUsersPath)));
  EXPECT_GT(report["records_changed"].get<int>(), 0);
}

// The draw's numbers that gave no winner, after the winners: a record the walk met gives its name
// and stored level, one past the end of the users file gives neither.
TEST(RunReportTest, TheLotteryNamesEachDrawWithoutAWinnerAndWhy) {
  RunReport report;
  report.lottery = ReportedLottery{};
  report.lottery->winners_configured = 5;
  report.lottery->numbers_drawn = 3;
  report.lottery->draws_without_winner = {
      {.draw = 1,
       .record = 9,
       .reason = NoWinReason::off_the_ladder,
       .name = "B\x94rje",
       .level = -1,
       .reset = true},
      {.draw = 3, .record = 11, .reason = NoWinReason::past_the_end, .name = "", .level = 0},
  };
  const std::string text = report_json(report);
  EXPECT_NE(text.find(R"("winners":[],"lottery":{)"), std::string::npos) << text;
  EXPECT_EQ(Json::parse(text)["lottery"], Json::parse(R"({
      "winners_configured": 5, "numbers_drawn": 3, "draws_without_winner": [
        {"draw": 1, "record": 9, "name": "B\u00f6rje", "level": 65535, "reset": true,
         "reason": "off the ladder"},
        {"draw": 3, "record": 11, "name": null, "level": null, "reset": false,
         "reason": "past the end"}]})"));
  EXPECT_NE(report_json(RunReport{}).find(R"("lottery":null)"), std::string::npos);
}

}  // namespace
}  // namespace qv::testing
