/*
 * Runs the lister against files held in memory and compares what reaches standard output and
 * standard error, and the exit status. The row tests call append_ratio_row() directly; the others
 * go through list_users(), which wires a ListerPlatform from string sinks, a MemoryFileOps and a
 * map for the environment, then calls run_mirelund(). Faults are injected through the file double
 * or the sink, so read errors, a held lock and a full disk need no real device. Several tests also
 * check that no file handle stays open.
 */
#include "mirelund/lister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::record_from;

using testing::FileCall;
using testing::MemoryFileOps;
using testing::UserSpec;

// The row comes back with its line feed, so the expected strings end in one too.
std::string row_for(const std::string& record_bytes) {
  std::string row;
  append_ratio_row(row, record_from(record_bytes));
  return row;
}

TEST(MirelundRowTest, ColumnsMatchThePrintfLayout) {
  struct Case {
    UserSpec user;
    std::string row;
  };
  // The widths are minimums: short values are padded and long ones push the rest to the right.
  // Ann's level 10 is followed by 3 spaces of padding, 4 of gap and 4 before the right-aligned 3,
  // so 11 in all. -32768 takes six places in a column of five, and the name of 35 letters moves
  // its row four columns to the right.
  const std::vector<Case> cases = {
      {{.name = "Ann", .level = 10, .uploads = 3, .downloads = 12, .msgs = 7, .calls = 8},
       "Ann                             10           3:12       [7:8]\n"},
      {{.name = "", .level = 0}, std::string(32, ' ') + "0            0:0        [0:0]\n"},
      {{.name = "Top",
        .level = 65535,
        .uploads = -32768,
        .downloads = 32767,
        .msgs = -1,
        .calls = -32768},
       "Top                             65535    -32768:32767    [-1:-32768]\n"},
      {{.name = "Wide", .level = 40000, .uploads = 12345, .downloads = -1234},
       "Wide                            40000    12345:-1234    [0:0]\n"},
      {{.name = std::string(31, 'N'), .level = 5},
       std::string(31, 'N') + " 5            0:0        [0:0]\n"},
      {{.name = std::string(35, 'L'), .level = 5},
       std::string(35, 'L') + " 5            0:0        [0:0]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_for(testing::make_record(c.user)), c.row) << c.user.name;
  }
}

TEST(MirelundRowTest, NameStopsAtZeroByteAndAtThirtyFiveBytes) {
  std::string zero = testing::make_record({.name = "BobXSmith", .level = 1});
  // Byte 0 holds the name's length and the text starts at byte 1, so index 4 is the X of
  // BobXSmith.
  zero[4] = '\0';
  // The length still covers all nine letters, so it is the zero byte that ends the name after Bob.
  zero[0] = 9;
  EXPECT_EQ(row_for(zero), "Bob" + std::string(28, ' ') + " 1            0:0        [0:0]\n");

  std::string damaged = testing::make_record({.name = std::string(35, 'D'), .level = 1});
  // A length of 200 is more than the 35 bytes the name can have; the row must show those 35 and
  // not run on into the fields behind them.
  damaged[0] = static_cast<char>(200);
  EXPECT_EQ(row_for(damaged), std::string(35, 'D') + " 1            0:0        [0:0]\n");
}

// What one run left behind. The status starts at -1, which is neither the 0 nor the 1 the tests
// expect of a run.
struct Listing {
  int status = -1;
  std::string screen;
  std::string diagnostics;
};

// The defaults describe a plain screen listing of USERS.BBS that succeeds in writing, so a test
// names only what it changes.
struct ListOptions {
  std::vector<std::string> arguments = {"USERS.BBS"};
  std::map<std::string, std::string> environment{};
  int screen_error = 0;  // when not 0, what every write to standard output fails with
};

Listing list_users(MemoryFileOps& files, const ListOptions& options = {}) {
  StringSink sink;
  sink.error = options.screen_error;
  StringSink errors;
  Listing listing;
  {
    // The inner scope ends Screen and Diagnostics before the sinks' text is copied below, so
    // whatever they still write on destruction is in the copy. The sinks must outlive them and are
    // declared outside it.
    Screen screen(sink, /*line_buffered=*/false);
    Diagnostics diagnostics(errors, "mirelund");
    ListerPlatform platform{
        .files = files,
        .screen = screen,
        .diagnostics = diagnostics,
        .environment = [&](std::string_view name) -> std::optional<std::string> {
          const auto it = options.environment.find(std::string(name));
          // An unset variable gives nothing rather than an empty string, so the lister can tell
          // the two apart.
          if (it == options.environment.end()) return std::nullopt;
          return it->second;
        }};
    listing.status = run_mirelund(platform, options.arguments);
  }
  listing.screen = sink.text;
  listing.diagnostics = errors.text;
  return listing;
}

TEST(MirelundReadFailureTest, ListsRowsReadThenReportsTheFailure) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = testing::make_users_file(
      {{.name = "One", .level = 1}, {.name = "Two", .level = 2}, {.name = "Three", .level = 3}});
  // Each read delivers at most two records; the second read fails.
  files.max_transfer = 2 * kUserRecordSize;
  int reads = 0;
  // The double asks this before a call: 0 lets it through, an errno value makes it fail. Only
  // read_at raises the counter, because && stops at other calls. The first read brings One and
  // Two, and the second, which would bring Three, fails with EIO.
  files.fault = [&reads](FileCall call, const std::string&) {
    return call == FileCall::read_at && ++reads == 2 ? EIO : 0;
  };
  const std::string rows =
      "One                             1            0:0        [0:0]\n"
      "Two                             2            0:0        [0:0]\n";
  const std::string tail = rows + "ERROR - Unable to read user file: Input/output error\n";
  const std::string diagnostic =
      "mirelund: cannot read \"USERS.BBS\": Input/output error; the listing stops after 2 "
      "records\n";
  // The data forms keep standard output for the data: the rows read, and nothing else.
  struct Case {
    std::vector<std::string> arguments;
    std::string screen_end;
  };
  // Each text is the very end of the output, so no closing rule, and in the data forms no error
  // text, can follow the last row. The CSV text begins with the line end of the row before it.
  const Case cases[] = {
      {{"USERS.BBS"}, tail},
      {{"--json", "USERS.BBS"},
       "{\"record\":1,\"name\":\"Two\",\"level\":2,\"flags\":\"\",\"uploads\":0,"
       "\"downloads\":0,\"upload_kb\":0,\"download_kb\":0,\"msgs\":0,\"calls\":0,"
       "\"upload_download_ratio\":\"0:0\",\"msgs_calls_ratio\":\"0:0\"}\n"},
      {{"--csv", "USERS.BBS"}, "\r\n1,Two,2,,0,0,0,0,0,0,0:0,0:0\r\n"},
  };
  for (const Case& c : cases) {
    // The fault holds the counter by reference. Without this reset the second case would start
    // counting at 3 or more, and its reads would never fail.
    reads = 0;
    const Listing listing = list_users(files, {.arguments = c.arguments});
    EXPECT_EQ(listing.status, 1) << c.arguments[0];
    EXPECT_TRUE(listing.screen.ends_with(c.screen_end)) << listing.screen;
    EXPECT_EQ(listing.diagnostics, diagnostic) << c.arguments[0];
  }
  EXPECT_EQ(files.count(FileCall::write_at), 0);
  // The file is closed after the walk and before its error is looked at, so the failing runs leave
  // no handle either.
  EXPECT_EQ(files.open_handles(), 0);
}

// The lister takes a shared lock, so while a run of the level manager holds its exclusive lock
// it waits; the double cannot wait, and says so.
TEST(MirelundLockTest, WaitsForARunThatHoldsTheUsersFile) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = testing::make_users_file({{.name = "One", .level = 1}});
  int error = 0;
  const FileHandle run = files.open("USERS.BBS", OpenMode::read_write, &error);
  ASSERT_EQ(files.lock(run, LockMode::exclusive, false), 0);
  // The first, non-waiting attempt finds the lock taken, which gives the waiting note. The second
  // attempt asks to wait, the double answers EDEADLK, and the lister reports that and goes on
  // without a lock.
  EXPECT_EQ(list_users(files).diagnostics,
            "mirelund: waiting for quorvint to finish with USERS.BBS\n"
            "mirelund: cannot lock USERS.BBS: Resource deadlock avoided; listing it as it is\n");
  files.close(run);
}

TEST(MirelundOutputTest, AFailingStandardOutputIsAFailure) {
  MemoryFileOps files;
  files.files["USERS.BBS"] = testing::make_users_file({{.name = "One", .level = 1}});
  // Opening and reading succeed here, so the status of 1 comes from the check of standard output
  // in finished().
  const Listing listing = list_users(files, {.screen_error = ENOSPC});
  EXPECT_EQ(listing.status, 1);
  EXPECT_EQ(listing.diagnostics,
            "mirelund: cannot write to standard output: No space left on device\n");
}

const std::string kBanner =
    "Mirelund ver. 2.31 \xFE Ratio listing for Remote Access compatible user files.\n"
    "                   \xFE Program to display summary of user's ratios.\n\n";
// Repeated here because the lister keeps its usage text in an unnamed namespace, out of reach of
// this file.
const std::string kUsage = "Format: MIRELUND <USERS.BBS>\n\n";

// What the command line asks for; the data forms say what is wrong on standard error alone.
TEST(MirelundCommandLineTest, OptionsAndWords) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string screen_start;  // the screen begins with it (all of it for a failure)
    std::string diagnostics;
  };
  const std::string unknown = "; the options are --csv, --json, --help and --version\n";
  // Help and version are answered before anything else is checked, even before the banner, so they
  // win over a data form or a path. With --csv or --json a failure leaves the screen empty, as
  // banner and usage belong to the screen's form; with both given, the form is CSV, so it is empty
  // too.
  const Case cases[] = {
      {{"-h"}, 0, "Usage: mirelund [--csv | --json] <USERS.BBS>\n", ""},
      {{"USERS.BBS", "--help"}, 0, "Usage: mirelund", ""},
      {{"--csv", "--version"}, 0, "mirelund 2.31\n", ""},
      {{}, 1, kBanner + kUsage, "mirelund: no users file is named; give the path of one\n"},
      {{"USERS.BBS", "USERS.BBS"},
       1,
       kBanner + kUsage,
       "mirelund: 2 paths are given; mirelund lists one users file\n"},
      {{"-x", "USERS.BBS"}, 1, kBanner + kUsage, "mirelund: unknown option \"-x\"" + unknown},
      {{"USERS.BBS", "--bogus=1"},
       1,
       kBanner + kUsage,
       "mirelund: unknown option \"--bogus\"" + unknown},
      {{"--json", "-q", "USERS.BBS"}, 1, "", "mirelund: unknown option \"-q\"" + unknown},
      {{"--csv"}, 1, "", "mirelund: no users file is named; give the path of one\n"},
      {{"--csv", "--json", "USERS.BBS"},
       1,
       "",
       "mirelund: --csv and --json are two forms of the listing; give one of them\n"},
      // After "--" every word is a path.
      {{"--", "-x"},
       1,
       kBanner + "ERROR - Unable to open user file: -x",
       "mirelund: cannot open \"-x\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    MemoryFileOps files;
    files.files["USERS.BBS"] = testing::make_users_file({{.name = "One", .level = 1}});
    const Listing listing = list_users(files, {.arguments = c.arguments});
    EXPECT_EQ(listing.status, c.status);
    if (c.status == 0) {
      EXPECT_TRUE(listing.screen.starts_with(c.screen_start)) << listing.screen;
    } else {
      // A failing run must print exactly this, so a listing header or row after the error would be
      // caught.
      EXPECT_EQ(listing.screen, c.screen_start);
    }
    EXPECT_EQ(listing.diagnostics, c.diagnostics);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

// The path as the board writes it, found below the directory its drive letter names; and what
// is said when it cannot be. (Names in another case are found on real files, in
// tests/mirelund_test.cc.)
TEST(MirelundBoardPathTest, DrivePathsAreFoundAsQuorvintFindsThem) {
  const std::string users = testing::make_users_file({{.name = "One", .level = 1}});
  const std::map<std::string, std::string> drive_c = {{"QUORVINT_DRIVE_C", "/srv/dos/c"}};
  struct Case {
    std::string path;
    std::map<std::string, std::string> environment;
    std::string diagnostics;  // empty: the listing is the plain path's
  };
  // With or without a backslash after the colon, the path is looked up below the drive's
  // directory. When the variable is missing, the advice to set it is the whole reason given; for a
  // plain name that is not there, it is the system's error text alone.
  const Case cases[] = {
      {"C:\\RA\\USERS.BBS", drive_c, ""},
      {"C:RA\\USERS.BBS", drive_c, ""},
      {"C:\\RA\\USERS.BBS",
       {},
       "mirelund: cannot open \"C:\\RA\\USERS.BBS\": set QUORVINT_DRIVE_C to the directory "
       "the emulator mounts as drive C:\n"},
      {"NONE.BBS", {}, "mirelund: cannot open \"NONE.BBS\": No such file or directory\n"},
  };
  MemoryFileOps plain_files;
  plain_files.files["USERS.BBS"] = users;
  const Listing plain = list_users(plain_files);
  // The plain listing is the yardstick for the cases below, so there is no point in going on if it
  // failed.
  ASSERT_EQ(plain.status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MemoryFileOps files;
    // The file exists under this path alone, so a successful listing proves that the drive letter
    // and backslashes were translated.
    files.files["/srv/dos/c/RA/USERS.BBS"] = users;
    const Listing listing =
        list_users(files, {.arguments = {c.path}, .environment = c.environment});
    EXPECT_EQ(listing.diagnostics, c.diagnostics);
    if (c.diagnostics.empty()) {
      EXPECT_EQ(listing.status, 0);
      EXPECT_EQ(listing.screen, plain.screen);
    } else {
      EXPECT_EQ(listing.status, 1);
      // The screen repeats the path as it was written, not the one it was resolved to.
      EXPECT_EQ(listing.screen, kBanner + "ERROR - Unable to open user file: " + c.path);
    }
  }
}

TEST(MirelundDataTest, APartialRecordIsReportedOnStandardErrorAlone) {
  MemoryFileOps files;
  // Three bytes are too few for a record, so the walk delivers One and reports a fragment of 3
  // bytes. That is a warning and not a failure: the status stays 0.
  files.files["USERS.BBS"] = testing::make_users_file({{.name = "One", .level = 1}}) + "cut";
  const Listing csv = list_users(files, {.arguments = {"--csv", "USERS.BBS"}});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.screen,
            "record,name,level,flags,uploads,downloads,upload_kb,download_kb,msgs,calls,"
            "upload_download_ratio,msgs_calls_ratio\r\n"
            "0,One,1,,0,0,0,0,0,0,0:0,0:0\r\n");
  EXPECT_EQ(csv.diagnostics,
            "mirelund: warning: the users file ends in a partial record of 3 bytes; it is not "
            "listed\n");
  const Listing json = list_users(files, {.arguments = {"--json", "USERS.BBS"}});
  EXPECT_EQ(json.status, 0);
  // One line feed means one object and nothing after it; the fragment leaves no trace in the data.
  EXPECT_EQ(std::count(json.screen.begin(), json.screen.end(), '\n'), 1) << json.screen;
  EXPECT_EQ(json.diagnostics, csv.diagnostics);
}

}  // namespace
}  // namespace qv
