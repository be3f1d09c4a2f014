// The ratio lister run for real: banner, usage, open errors and the listing itself, compared
// byte for byte, with the users file left exactly as it was.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

// Runs the lister as a child process in a temporary directory and compares its exit status and
// output streams with expected text. The screen texts below are joined in the order the program
// prints them: the banner, then usage, an open error, or header, rows and closing rule. A typical
// test writes a users file, passes its name through list() and checks the result. The strings hold
// raw code page 437 bytes, so a translated listing would not match.
const std::string kListerBanner =
    "Mirelund ver. 2.31 \xFE Ratio listing for Remote Access compatible user files.\n"
    "                   \xFE Program to display summary of user's ratios.\n\n";

// The three column rules are 32, 7 and 35 wide; with the two spaces between them that makes 76,
// the width of the closing rule.
const std::string kHeader =
    "                                 Access\n"
    "User Name                        Level   Upload:Download Ratio  [Msgs:Calls]\n" +
    std::string(32, '\xC4') + " " + std::string(7, '\xC4') + " " + std::string(35, '\xC4') + "\n";

const std::string kClosingRule = std::string(76, '\xC4') + "\n";

const std::string kUsage = "Format: MIRELUND <USERS.BBS>\n\n";

RunResult list(const TempDir& dir, const std::vector<std::string>& arguments) {
  return run_program(mirelund_binary(), dir.path(), arguments);
}

TEST(MirelundTest, WrongCommandLinePrintsUsage) {
  TempDir dir;
  // The file exists, so the rows that name it fail for their command line and not for a missing
  // file.
  dir.write("USERS.BBS", make_users_file({{.name = "Ann", .level = 10}}));
  const std::string options = "; the options are --csv, --json, --help and --version\n";
  const struct {
    std::vector<std::string> arguments;
    std::string error_output;
  } cases[] = {
      {{}, "mirelund: no users file is named; give the path of one\n"},
      {{"USERS.BBS", "USERS.BBS"}, "mirelund: 2 paths are given; mirelund lists one users file\n"},
      {{"-x", "USERS.BBS"}, "mirelund: unknown option \"-x\"" + options},
      {{"USERS.BBS", "--bogus"}, "mirelund: unknown option \"--bogus\"" + options},
      {{"--cs", "USERS.BBS"},
       "mirelund: unknown option \"--cs\"" + options + "mirelund: did you mean --csv?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RunResult run = list(dir, c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, kListerBanner + kUsage);
    EXPECT_EQ(run.error_output, c.error_output);
  }
}

// -h and --help wherever they stand, before anything is opened; --version likewise.
TEST(MirelundTest, HelpAndVersion) {
  TempDir dir;
  const RunResult help = list(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.starts_with("Usage: mirelund [--csv | --json] <USERS.BBS>\n"))
      << help.output;
  EXPECT_NE(help.output.find("SIGPIPE"), std::string::npos);
  EXPECT_EQ(help.error_output, "");
  // In the second case MISSING.BBS does not exist, so an attempt to open it before looking at the
  // options would give status 1.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-h"}, std::vector<std::string>{"MISSING.BBS", "-h"}}) {
    const RunResult run = list(dir, arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, help.output);
  }
  const RunResult version = list(dir, {"--csv", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "mirelund 2.31\n");
}

TEST(MirelundTest, UnopenablePathIsReportedWithoutLineEnd) {
  TempDir dir;
  // A directory exists under its name, so it has to be refused for what it is, unlike the other
  // two paths, which name nothing.
  std::filesystem::create_directory(dir.file_path("BOARD"));
  // The path is printed as it was passed, conversion characters and all.
  for (const std::string& path :
       {std::string("missing %s %n.BBS"), std::string("users.bbs"), dir.file_path("BOARD")}) {
    const RunResult run = list(dir, {path});
    EXPECT_EQ(run.status, 1) << path;
    // The expected text ends with the path itself: a line end after it, or a %s or %n that was
    // interpreted, would make the comparison fail.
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

// Levels are unsigned and counts signed, both of 16 bits: 40000 and 65535 print as they are, while
// uploads of -25536, the same 16 bits as 40000, print negative. The 35-character name is longer
// than its 32-wide column; it is not cut but pushes the rest of its row to the right.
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

// A whole record takes 158 bytes; the first 100 of a third one leave a tail that is counted but
// not listed. In the screen form the warning is part of standard output, between the last row and
// the closing rule, and the status stays 0.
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

// The board's own spelling of the path, with QUORVINT_DRIVE_C naming drive C:, in any case of
// its names, lists the same bytes as the plain path; a drive letter without its variable is
// said as quorvint says it.
TEST(MirelundTest, ADosPathListsTheSameBytesAsThePlainPath) {
  TempDir dir;
  std::filesystem::create_directories(dir.file_path("dos/c/RA"));
  dir.write("dos/c/RA/USERS.BBS",
            make_users_file({{.name = "Ann", .level = 10, .uploads = 3, .downloads = 12},
                             {.name = "Bo", .level = 20, .msgs = 2, .calls = 3}}));
  const RunResult plain = list(dir, {dir.file_path("dos/c/RA/USERS.BBS")});
  ASSERT_EQ(plain.status, 0);
  RunOptions drive_c;
  drive_c.environment = {"QUORVINT_DRIVE_C=" + dir.file_path("dos/c")};
  // The directory on disk is RA/USERS.BBS in upper case, so the last two spellings need a search
  // that ignores case. The third also has no separator after the colon and uses a forward slash.
  for (const std::string path : {"C:\\RA\\USERS.BBS", "c:\\ra\\users.bbs", "C:RA/Users.Bbs"}) {
    const RunResult run = run_program(mirelund_binary(), dir.path(), {path}, drive_c);
    EXPECT_EQ(run.status, 0) << path;
    EXPECT_EQ(run.output, plain.output) << path;
    EXPECT_EQ(run.error_output, "") << path;
  }
  for (const std::string mode : {"", "--json"}) {
    std::vector<std::string> arguments = {"C:\\RA\\USERS.BBS"};
    if (!mode.empty()) arguments.insert(arguments.begin(), mode);
    const RunResult unset = list(dir, arguments);
    EXPECT_EQ(unset.status, 1) << mode;
    // The screen form puts its banner and error on standard output; with --json that stream stays
    // empty, since it may hold only data. Standard error explains the failure in both.
    EXPECT_EQ(
        unset.output,
        mode.empty() ? kListerBanner + "ERROR - Unable to open user file: C:\\RA\\USERS.BBS" : "")
        << mode;
    EXPECT_EQ(unset.error_output,
              "mirelund: cannot open \"C:\\RA\\USERS.BBS\": set QUORVINT_DRIVE_C to the "
              "directory the emulator mounts as drive C:\n")
        << mode;
  }
}

// A lister whose reader has gone is ended by SIGPIPE, as a shell's pipeline expects of it
// (status 141 there), and not by a message and exit status 1.
TEST(MirelundTest, AReaderThatGoesAwayEndsTheListingBySigpipe) {
  TempDir dir;
  dir.write("USERS.BBS", make_users_file({{.name = "Ann", .level = 10}}));
  RunOptions options;
  const ChildProcess child = child_process(mirelund_binary(), {"USERS.BBS"}, options);
  const RunResult run = run_child(child, dir.path(), options, [] {
    int fds[2];
    // The write end takes the place of standard output, so fds[1] can be closed afterwards and the
    // stream still leads into the pipe.
    if (pipe(fds) != 0 || dup2(fds[1], STDOUT_FILENO) < 0) return false;
    close(fds[0]);  // the reader is gone before the first line
    close(fds[1]);
    // An ignored SIGPIPE stays ignored in a program that is started, and the write would then fail
    // with EPIPE instead of ending the process. Setting the default action keeps the outcome
    // independent of how the tests were started.
    signal(SIGPIPE, SIG_DFL);  // as a shell starts the commands of a pipeline
    return true;
  });
  EXPECT_EQ(run.signal, SIGPIPE);
  EXPECT_EQ(run.error_output, "");
}

}  // namespace
}  // namespace qv::testing
