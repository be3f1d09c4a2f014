// The ratio lister run for real: banner, usage, open errors and the listing itself, compared
// byte for byte, with the users file left exactly as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

const std::string kListerBanner =
    "Mirelund ver. 2.31 \xFE Ratio listing for Remote Access compatible user files.\n"
    "                   \xFE Program to display summary of user's ratios.\n\n";

const std::string kHeader =
    "                                 Access\n"
    "User Name                        Level   Upload:Download Ratio  [Msgs:Calls]\n" +
    std::string(32, '\xC4') + " " + std::string(7, '\xC4') + " " + std::string(35, '\xC4') + "\n";

const std::string kClosingRule = std::string(76, '\xC4') + "\n";

const std::string kUsage = "Format: MIRELUND <USERS.BBS>\n\n";

RunResult list(const TempDir& dir, const std::vector<std::string>& arguments) {
  return run_program(mirelund_binary(), dir.path(), arguments);
}

TEST(MirelundTest, WrongArgumentCountPrintsUsage) {
  TempDir dir;
  dir.write("USERS.BBS", make_users_file({{.name = "Ann", .level = 10}}));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"USERS.BBS", "USERS.BBS"}}) {
    const RunResult run = list(dir, arguments);
    EXPECT_EQ(run.status, 1) << arguments.size() << " arguments";
    EXPECT_EQ(run.output, kListerBanner + kUsage) << arguments.size() << " arguments";
  }
}

TEST(MirelundTest, UnopenablePathIsReportedWithoutLineEnd) {
  TempDir dir;
  std::filesystem::create_directory(dir.file_path("BOARD"));
  // The path is printed as it was passed, conversion characters and all.
  for (const std::string& path :
       {std::string("missing %s %n.BBS"), std::string("users.bbs"), dir.file_path("BOARD")}) {
    const RunResult run = list(dir, {path});
    EXPECT_EQ(run.status, 1) << path;
    EXPECT_EQ(run.output, kListerBanner + "ERROR - Unable to open user file: " + path) << path;
  }
}

TEST(MirelundTest, EmptyUsersFileListsNoRows) {
  TempDir dir;
  dir.write("USERS.BBS", "");
  const RunResult run = list(dir, {"USERS.BBS"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, kListerBanner + kHeader + kClosingRule);
}

TEST(MirelundTest, ListsEveryRecordAndLeavesTheFileAlone) {
  TempDir dir;
  const std::string users = make_users_file({
      {.name = "Sysop Prime",
       .level = 40000,
       .uploads = 3,
       .downloads = 12,
       .msgs = 120,
       .calls = 45},
      {.name = "Heavy Uploader",
       .level = 100,
       .uploads = static_cast<std::int16_t>(-25536),
       .downloads = 7,
       .msgs = 0,
       .calls = 1},
      {.name = "Abcdefghij Klmnopqrst Uvwxyzabc",
       .level = 20,
       .uploads = 32767,
       .downloads = -1,
       .msgs = -32768,
       .calls = 32767},
      {.name = "Abcdefghij Klmnopqrst Uvwxyzabcdefg", .level = 65535, .msgs = 9, .calls = 10},
      {.name = "J\x94rgen", .level = 5, .uploads = 1, .downloads = 2, .msgs = 3, .calls = 4},
  });
  dir.write("Users.Bbs", users);
  const RunResult run = list(dir, {"Users.Bbs"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            kListerBanner + kHeader +
                "Sysop Prime                     40000        3:12       [120:45]\n"
                "Heavy Uploader                  100      -25536:7        [0:1]\n"
                "Abcdefghij Klmnopqrst Uvwxyzabc 20       32767:-1       [-32768:32767]\n"
                "Abcdefghij Klmnopqrst Uvwxyzabcdefg 65535        0:0        [9:10]\n"
                "J\x94rgen                          5            1:2        [3:4]\n" +
                kClosingRule);
  EXPECT_EQ(dir.read("Users.Bbs"), users);
}

TEST(MirelundTest, PartialRecordAtTheEndIsReportedNotListed) {
  TempDir dir;
  const std::string users =
      make_users_file({{.name = "Ann", .level = 10, .uploads = 1, .downloads = 1},
                       {.name = "Bo", .level = 20, .msgs = 2, .calls = 3}}) +
      make_record({.name = "Cut", .level = 30}).substr(0, 100);
  dir.write("USERS.BBS", users);
  const RunResult run = list(dir, {"USERS.BBS"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, kListerBanner + kHeader +
                            "Ann                             10           1:1        [0:0]\n"
                            "Bo                              20           0:0        [2:3]\n"
                            "Warning: the users file ends in a partial record of 100 bytes\n" +
                            kClosingRule);
  EXPECT_EQ(dir.read("USERS.BBS"), users);
}

}  // namespace
}  // namespace qv::testing
