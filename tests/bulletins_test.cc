// The two top-users bulletins as a run of the real program leaves them. The expected files
// under data/bulletins were made from the box definitions by make_expected.py there, for the
// users below; they are never taken from the program's own output.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

constexpr const char* kFakeTime = "2026-12-07 09:05:03";  // a Monday
constexpr char kFakeDay = 7;
const RunOptions kFakedClock{.fake_time = kFakeTime, .environment = {}};

std::string expected_file(const std::string& name) {
  const std::optional<std::string> bytes =
      read_file(std::string(QV_TEST_DATA_DIR) + "/bulletins/" + name);
  EXPECT_TRUE(bytes) << name;
  return bytes.value_or("");
}

// Ladder level 10 only: the users at 100 are not on it and keep their level, the lottery
// level 500 is held by Bob and Dan.
std::string config(const std::string& lottery_line, const std::string& top_line,
                   const std::string& default_level = "10") {
  return ConfigText{.lottery = lottery_line,
                    .top = top_line,
                    .default_level = default_level,
                    .levels = "10",
                    .ratios = "1.0"}
      .text();
}

const std::string kTopLine = "TOP TOPG.BBS TOPA.BBS";

// A state file whose last draw was today, so the run draws nothing.
std::string state_drawn_today() {
  return lottery_state_file(kFakeDay);
}

std::string small_users_file() {
  return make_users_file({
      {.name = "Ann Archer",
       .level = 100,
       .uploads = 3,
       .downloads = 10,
       .msgs = 5,
       .calls = 120,
       .upload_kb = 300,
       .download_kb = 1000},
      {.name = "Bob Baker", .level = 500, .calls = 7},
      {.name = "Carla Constance Featherstonehaugh-X",
       .level = 100,
       .uploads = -2,
       .downloads = 10,
       .msgs = 40,
       .calls = 7,
       .upload_kb = -5,
       .download_kb = 20},
      {.name = "Dan Dunn", .level = 500},
      {.name = "J\x81rgen \x99hman",
       .level = 100,
       .uploads = 5,
       .msgs = 32767,
       .calls = 1,
       .upload_kb = 32767},
  });
}

void prepare(const TempDir& dir, const std::string& users, const std::string& cfg) {
  dir.write("USERS.BBS", users);
  dir.write("QUORVINT.CFG", cfg);
  dir.write("QUORVINT.BBS", state_drawn_today());
}

// The screen after the banner of a run that changes nothing and writes the bulletins.
std::string run_tail(int records) {
  return kProcessing + auto_adjust_summary(0) + altered_summary(0, records) +
         " \xFE Generating Top Users bulletins\n" + kFinished;
}

TEST(BulletinsEndToEndTest, SmallRunWritesBothFilesWhole) {
  TempDir dir;
  prepare(dir, small_users_file(), config("LOTTERY 2 500", kTopLine));
  const RunResult run = run_program(quorvint_binary(), dir.path(), {}, kFakedClock);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.output.ends_with(run_tail(5))) << run.output;
  EXPECT_EQ(dir.read("TOPG.BBS"), expected_file("small_graphics.bbs"));
  EXPECT_EQ(dir.read("TOPA.BBS"), expected_file("small_ascii.bbs"));
}

TEST(BulletinsEndToEndTest, WithoutLotteryTheWinnersBoxIsMissing) {
  TempDir dir;
  prepare(dir, small_users_file(), config("LOTTERY OFF", kTopLine));
  const RunResult run = run_program(quorvint_binary(), dir.path(), {}, kFakedClock);
  EXPECT_EQ(run.status, 0);
  for (const auto& [written, expected] :
       {std::pair{"TOPG.BBS", "small_graphics.bbs"}, std::pair{"TOPA.BBS", "small_ascii.bbs"}}) {
    std::string boxes = expected_file(expected);
    boxes.erase(boxes.rfind('\f'));  // the winners box is the last one
    EXPECT_EQ(dir.read(written), boxes) << written;
  }
}

TEST(BulletinsEndToEndTest, EmptyUsersFileGivesZerosAndBoxesWithoutRows) {
  TempDir dir;
  prepare(dir, "", config("LOTTERY 2 500", kTopLine));
  const RunResult run = run_program(quorvint_binary(), dir.path(), {}, kFakedClock);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.output.ends_with(run_tail(0))) << run.output;
  EXPECT_EQ(dir.read("TOPG.BBS"), expected_file("empty_graphics.bbs"));
  EXPECT_EQ(dir.read("TOPA.BBS"), expected_file("empty_ascii.bbs"));
}

// The lines of the boxes, each without its form feed and line end: every line of the file that
// begins with the boxes' indent.
std::vector<std::string> box_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = file.find("\r\n"); end != std::string::npos;
       start = end + 2, end = file.find("\r\n", start)) {
    std::string line = file.substr(start, end - start);
    if (line.starts_with('\f')) line.erase(0, 1);
    if (line.starts_with(std::string(12, ' '))) lines.push_back(line);
  }
  return lines;
}

TEST(BulletinsEndToEndTest, TenThousandUsersAndFiveDigitCountsKeepTheBoxesSquare) {
  TempDir dir;
  // 10,000 users of five-digit counts, and a ten-character total: -32768 kilobytes each.
  const std::string user = make_record({.name = "Heavy",
                                        .level = 100,
                                        .uploads = 12345,
                                        .downloads = 1,
                                        .msgs = 32767,
                                        .calls = 10000,
                                        .upload_kb = -32768});
  std::string users;
  for (int i = 0; i < 10000; ++i)
    users += user;
  prepare(dir, users, config("LOTTERY OFF", kTopLine));
  const RunResult run = run_program(quorvint_binary(), dir.path(), {});
  EXPECT_EQ(run.status, 0);
  const std::string ascii = dir.read("TOPA.BBS").value_or("");
  const std::string graphics = dir.read("TOPG.BBS").value_or("");
  for (const std::string line : {
           "            |   Number of Users: 10000                           |\r\n",
           "            |     Total Uploads: 123450000                       |\r\n",
           "            |   Kbytes Uploaded: -327680000                      |\r\n",
           "            |  1.) Heavy                                 | 10000 |\r\n",
           "            |  1.) Heavy                                 | 32767 |\r\n",
       }) {
    EXPECT_NE(ascii.find(line), std::string::npos) << line;
  }
  EXPECT_NE(
      graphics.find("            \xBA   Number of Users: 10000                           \xBA\r\n"),
      std::string::npos);
  for (const std::string* file : {&ascii, &graphics}) {
    const std::vector<std::string> lines = box_lines(*file);
    EXPECT_EQ(lines.size(), 12u + 4 * (4 + 10));  // the report box, and four full lists
    for (const std::string& line : lines)
      EXPECT_EQ(line.size(), 12u + 54u) << line;
  }
}

TEST(BulletinsEndToEndTest, DrawingRunListsTodaysWinnerOnly) {
  TempDir dir;
  // No state file: the run draws. With two records only record 1 can be drawn; it is on the
  // ladder and wins, while yesterday's winner in record 0 goes back to the default level.
  dir.write("USERS.BBS", make_users_file({{.name = "Old Winner", .level = 500},
                                          {.name = "New Winner", .level = 10}}));
  dir.write("QUORVINT.CFG", config("LOTTERY 10 500", kTopLine));
  const RunResult run = run_program(quorvint_binary(), dir.path(), {}, kFakedClock);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find(" \xFE Drawing today's lottery winner(s):\n    New Winner\n"),
            std::string::npos)
      << run.output;
  const std::string winners_box =
      "\f            +- Quorvint 2.30 ----------------------------+-------+\r\n"
      "            | TODAY'S LOTTERY WINNERS                    | Times |\r\n"
      "            +--------------------------------------------+-------+\r\n"
      "            |  1.) New Winner                            | 1     |\r\n"
      "            +--------------------------------------------+-------+\r\n"
      "\r\n"
      "Press [Enter] to continue...\x01\r\n";
  const std::string ascii = dir.read("TOPA.BBS").value_or("");
  EXPECT_TRUE(ascii.ends_with(winners_box)) << ascii;
}

TEST(BulletinsEndToEndTest, TopOffWritesNoFileAndNoHeading) {
  TempDir dir;
  prepare(dir, small_users_file(), config("LOTTERY OFF", "TOP OFF"));
  const RunResult run = run_program(quorvint_binary(), dir.path(), {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.find("Generating Top Users bulletins"), std::string::npos);
  EXPECT_TRUE(run.output.ends_with(kProcessing + auto_adjust_summary(0) + altered_summary(0, 5) +
                                   kFinished))
      << run.output;
  EXPECT_FALSE(dir.exists("TOPG.BBS"));
  EXPECT_FALSE(dir.exists("TOPA.BBS"));
}

// A run that stops early leaves the board the bulletins of the last run that completed.
TEST(BulletinsEndToEndTest, EarlyEndLeavesYesterdaysBulletins) {
  struct Case {
    const char* what;
    std::string cfg;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"usage text", config("LOTTERY 2 500", kTopLine), {"IF"}},
      {"an unknown option", config("LOTTERY 2 500", kTopLine), {"--graphics"}},
      {"configuration error after the TOP line", config("LOTTERY 2 500", kTopLine, "0"), {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    prepare(dir, small_users_file(), c.cfg);
    dir.write("TOPG.BBS", "yesterday's graphics bulletin");
    dir.write("TOPA.BBS", "yesterday's ASCII bulletin");
    const RunResult run = run_program(quorvint_binary(), dir.path(), c.arguments);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.output.find("Generating"), std::string::npos) << c.what;
    EXPECT_EQ(dir.read("TOPG.BBS"), "yesterday's graphics bulletin") << c.what;
    EXPECT_EQ(dir.read("TOPA.BBS"), "yesterday's ASCII bulletin") << c.what;
    EXPECT_FALSE(dir.exists("TOPG.BBS.qvtmp") || dir.exists("TOPA.BBS.qvtmp")) << c.what;
    EXPECT_FALSE(dir.exists("QUORVINT.JNL")) << c.what;
  }
}

}  // namespace
}  // namespace qv::testing
