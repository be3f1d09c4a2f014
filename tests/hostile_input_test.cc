// Hostile input, end to end: user names that look like format directives or hold control,
// zero and 0xFF bytes; configuration lines far longer than a line; configurations of binary
// garbage; users paths that lead to no regular file; a users file of one byte; and report
// paths that lead to the users file. Each gets a clear message or the behaviour the system
// defines, never a crash, and the users file is never damaged.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/process_control.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

using namespace std::string_literals;

// A ladder on which both of two_users() move.
const std::string kPlainConfig =
    ConfigText{.default_level = "10", .levels = "10 20 30", .ratios = "1 2 99"}.text();

// Expected whenever the users path cannot be opened as a regular file. The tests compare it only
// with the end of the screen, because the banner comes first.
const std::string kUsersFileError =
    fatal_error_text("Unable to open USERS.BBS file specified in QUORVINT.CFG");

// The tests call this again to get the bytes they expect to find in an untouched file, so it must
// return the same bytes on every call. Changing a level or a count here also changes how many
// users move, which FragmentIsNeverARecordAndIsLeftAsItIs counts as 2.
std::string two_users() {
  return make_users_file({{.name = "Sysop", .level = 10, .uploads = 5, .downloads = 1},
                          {.name = "Caller", .level = 20, .uploads = 1, .downloads = 4}});
}

// Pads with spaces to `width` bytes and never cuts. The min keeps the unsigned subtraction from
// wrapping when the text is longer: "AB" at 25 gets 23 spaces, while a text of 35 bytes at 25 gets
// none and comes back whole.
std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width - std::min(width, text.size()), ' ');
}

// ---- User names --------------------------------------------------------------------------

TEST(HostileNameTest, NamesArePrintedAsDataOnTheScreenInTheLogTheBulletinsAndTheListing) {
  // Passed to printf as a format, %s would read and %n would write through arguments that are not
  // there, and %99999d would print a huge field. At 23 bytes it fits in the 35 text bytes of a
  // name.
  const std::string directives = "%s%n%x%p%s%s%s%n%99999d";
  // Includes the terminal sequence that clears the screen, a carriage return and a tab. Padding
  // counts these as bytes, not screen columns, so this name of 10 bytes gets 15 spaces at width
  // 25.
  const std::string controls = "\x01\x07\x08\x1B[2J\r\t\x7F";
  // The explicit length 5 keeps the zero and "CD"; built from the literal alone, the string would
  // end after "AB".
  const std::string zero_inside("AB\0CD", 5);  // shown as "AB"
  // Where char is signed these bytes are negative, and 0xFF becomes -1, the usual value of EOF.
  const std::string high = "\xFF\xFE\xFF\xB0\xDB";
  std::string damaged = make_record({.name = "Damaged", .level = 10, .uploads = 5, .calls = 5});
  // Since 200 is more than the field can hold, the name expected everywhere is the whole field:
  // bytes 1 to 35 of the record, "Damaged" and whatever fills the rest.
  damaged[0] = static_cast<char>(200);  // a length byte past the 35 text bytes
  const std::string damaged_name = damaged.substr(1, 35);
  // Names are shown only up to a zero byte, as "AB" is above. A zero in the filler would shorten
  // the printed name, and the expected texts below would no longer match it.
  ASSERT_EQ(damaged_name.find('\0'), std::string::npos);

  std::string users = make_users_file({
      {.name = "Sysop", .level = 10, .uploads = 5, .downloads = 1, .calls = 6},
      {.name = directives, .level = 10, .uploads = 5, .downloads = 1, .calls = 1},
      {.name = controls, .level = 10, .uploads = 5, .downloads = 1, .calls = 2},
      {.name = zero_inside, .level = 10, .uploads = 5, .downloads = 1, .calls = 3},
      {.name = high, .level = 10, .uploads = 5, .downloads = 1, .calls = 4},
  });
  // Added as raw bytes, so that the wrong length byte reaches the file as it is. This is the sixth
  // record.
  users += damaged;

  TempDir dir;
  // The lottery lifts its winners to level 99, which is not on the ladder 10 20 30, so the log
  // lists them as not qualifying.
  dir.write("QUORVINT.CFG", ConfigText{.mode = "AUTOLOG ON",
                                       .lottery = "LOTTERY 10 99",
                                       .top = "TOP G.BBS A.BBS",
                                       .default_level = "10",
                                       .levels = "10 20 30",
                                       .ratios = "1 2 99"}
                                .text());
  dir.write("USERS.BBS", users);
  const RunResult run = run_program(quorvint_binary(), dir.path(), {});
  ASSERT_EQ(run.status, 0) << run.output;

  // With six users all five that can win do, and their names follow the drawing line.
  const std::vector<std::string> shown = {directives, controls, "AB", high, damaged_name};
  std::string winners = " \xFE Drawing today's lottery winner(s):\n";
  // Winners are expected in the order of their records, with each name byte for byte.
  for (const std::string& name : shown)
    winners += "    " + name + "\n";
  // The whole screen is compared, so one expanded directive or dropped control byte fails the
  // test. Sysop moves by ratio, hence 1 adjusted; with the 5 winners that makes 6 altered of 6
  // users.
  EXPECT_EQ(run.output, kBanner + kStateFileNotice + kProcessing + winners +
                            auto_adjust_summary(1) + altered_summary(6, 6) +
                            " \xFE Generating Top Users bulletins\n" + kFinished);

  const std::string log = *dir.read("quorvint.log");
  for (const std::string& name : shown) {
    // The damaged name is longer than the 25 byte column, so its line is expected uncut, with the
    // level pushed to the right.
    EXPECT_NE(log.find(crlf(padded(name, 25) + "  99       [security level didn't qualify]\n")),
              std::string::npos)
        << name;
  }
  for (const std::string bulletin : {"G.BBS", "A.BBS"}) {
    const std::string text = *dir.read(bulletin);
    for (const std::string& name : shown)
      EXPECT_NE(text.find(name), std::string::npos) << bulletin << ": " << name;
  }

  // The listing reads the users file the run has just rewritten, so finding 99 beside each name
  // also shows that the new levels reached the right records.
  const RunResult listing = run_program(mirelund_binary(), dir.path(), {"USERS.BBS"});
  EXPECT_EQ(listing.status, 0);
  for (const std::string& name : shown) {
    EXPECT_NE(listing.output.find(padded(name, 31) + " 99   "), std::string::npos) << name;
  }
}

// ---- Configuration text ------------------------------------------------------------------

struct ConfigCase {
  // Becomes part of the test's name, where GoogleTest wants letters and digits only, and no two
  // alike within one instantiation.
  const char* name;
  // The exact bytes of QUORVINT.CFG, which may include zeros.
  std::string config;
  int status;
  std::string screen_end;
};

// Repeats `unit`, which must not be empty or the loop would not end, and then cuts to exactly
// 100000 characters, perhaps in mid-unit: "10 " ends in a lone "1". Read in pieces of 254, that is
// 393 full pieces and one of 178. Only the first piece of the long comment starts with ";", so the
// second is taken for the users path and cannot be opened.
std::string long_line(const std::string& start, const std::string& unit) {
  std::string line = start;
  while (line.size() < 100000)
    line += unit;
  line.resize(100000);
  return line;
}

// GoogleTest finds this by the argument's type. Without it a failure would print the raw bytes of
// the struct.
void PrintTo(const ConfigCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(HostileConfigTest, GivesItsMessageOrRuns) {
  const ConfigCase& c = GetParam();
  TempDir dir;
  dir.write("QUORVINT.CFG", c.config);
  dir.write("USERS.BBS", two_users());
  const RunResult run = run_program(quorvint_binary(), dir.path(), {});
  // A crash shows up here as the signal that ended the program, apart from any exit status.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, c.status);
  EXPECT_TRUE(run.output.ends_with(c.screen_end)) << run.output.substr(kBanner.size());
  // Checked only for refused configurations, since a run that succeeds may rightly change levels.
  if (c.status != 0) {
    EXPECT_EQ(*dir.read("USERS.BBS"), two_users());
  }
}

// A line longer than 254 characters arrives in pieces of 254, each a line of its own.
INSTANTIATE_TEST_SUITE_P(
    LongLines, HostileConfigTest,
    ::testing::Values(
        ConfigCase{
            "CommentOfAHundredThousandCharacters",
            ConfigText{.lines_before = {{Directive::users_file, {long_line(";", "x")}}}}.text(), 1,
            kUsersFileError},
        ConfigCase{"UsersPathOfAHundredThousandCharacters",
                   ConfigText{.users = long_line("", "U")}.text(), 1, kUsersFileError},
        ConfigCase{"LevelsLineOfAHundredThousandCharacters",
                   ConfigText{.levels = long_line("", "10 ")}.text(), 1,
                   fatal_error_text("Unable to parse security levels from QUORVINT.CFG")},
        ConfigCase{"TopLineOfAHundredThousandCharacters",
                   ConfigText{.top = long_line("TOP ", "G") + " A.BBS"}.text(), 1,
                   fatal_error_text("Error in TOP line of QUORVINT.CFG")},
        ConfigCase{"RuleLineOfAHundredThousandCharacters",
                   ConfigText{.rules = {long_line("", "2 1 ")}}.text(), 0, kFinished}),
    [](const auto& info) { return std::string(info.param.name); });

// The standard fixes the output of mt19937 for a given seed, so a case has the same bytes on every
// platform and a failure can be repeated. A standard distribution would not promise that, hence
// the plain mask to the low 8 bits.
std::string random_bytes(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes)
    b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// 1024 bytes: the values 0 to 255 in order, four times, line ends and zeros among them. The
// counter is an int because a byte would wrap before reaching 256.
std::string every_byte_value() {
  std::string bytes;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b)
      bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

// For garbage the cases pin down only this closing hint, not which error the bytes happen to cause
// first.
const std::string kHint = "          Please refer to QUORVINT.DOC.\n\n";

// In the last case the s suffix keeps the zeros inside the literals. The run must end with status
// 0, so what follows a zero on those lines is ignored, and a rule line of garbage does not stop
// it.
INSTANTIATE_TEST_SUITE_P(
    Binary, HostileConfigTest,
    ::testing::Values(ConfigCase{"EveryByteValue", every_byte_value(), 1, kHint},
                      ConfigCase{"RandomBytes1", random_bytes(1, 4096), 1, kHint},
                      ConfigCase{"RandomBytes2", random_bytes(2, 65536), 1, kHint},
                      ConfigCase{"RandomBytes3", random_bytes(3, 300), 1, kHint},
                      ConfigCase{"AUsersFileAsConfiguration", two_users(), 1, kUsersFileError},
                      ConfigCase{"ZeroBytesOnly", std::string(5000, '\0'), 1,
                                 fatal_error_text("USERS.BBS must be specified in QUORVINT.CFG")},
                      ConfigCase{"ValidLinesWithZeroBytesAfterEach",
                                 ConfigText{.users = "USERS.BBS\0junk"s,
                                            .mode = "AUTOLOG OFF\0"s,
                                            .ratio_type = "RATIO TIMES\0\xFF\xFF"s,
                                            .rules = {"\xFF\xFE\x01\x02"}}
                                     .text(),
                                 0, kFinished}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The users file ----------------------------------------------------------------------

TEST(HostileUsersFileTest, PathsThatLeadToNoRegularFileCannotBeOpened) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file_path("USERDIR").c_str(), 0755), 0);
  // Opening a FIFO to read normally waits for a writer, and none comes here, so a program that
  // opened it that way would hang instead of failing. Likewise /dev/zero has no end to read to.
  ASSERT_EQ(mkfifo(dir.file_path("USERS.FIFO").c_str(), 0644), 0);
  for (const std::string path : {"USERDIR", "USERS.FIFO", "/dev/null", "/dev/zero"}) {
    dir.write("QUORVINT.CFG", ConfigText{.users = path}.text());
    const RunResult run = run_program(quorvint_binary(), dir.path(), {});
    EXPECT_EQ(run.status, 1) << path;
    EXPECT_TRUE(run.output.ends_with(kUsersFileError)) << path;

    const RunResult listing = run_program(mirelund_binary(), dir.path(), {path});
    EXPECT_EQ(listing.status, 1) << path;
    EXPECT_TRUE(listing.output.ends_with("ERROR - Unable to open user file: " + path)) << path;
  }
}

// Permission bits do not stop root, so as root the programs run as the unprivileged user.
TEST(HostileUsersFileTest, UsersFileWithoutReadPermissionCannotBeOpened) {
  TempDir dir;
  dir.write("QUORVINT.CFG", kPlainConfig);
  dir.write("USERS.BBS", two_users());
  ASSERT_EQ(chmod(dir.file_path("USERS.BBS").c_str(), 0), 0);
  const auto run = [&](const std::string& binary, const std::vector<std::string>& arguments) {
    if (geteuid() != 0) return run_program(binary, dir.path(), arguments);
    // The unprivileged user must be able to enter the directory and create files there, so that
    // the users file's own mode is the only obstacle.
    chmod(dir.path().c_str(), 0777);
    return run_program_as(binary, dir.path(), arguments, 65534, 65534);
  };
  const RunResult level_manager = run(quorvint_binary(), {});
  // 127 is the shell's customary status for a command that could not be run. It says nothing about
  // the users file, so the test is skipped.
  if (level_manager.status == 127) GTEST_SKIP() << "the programs cannot be run as nobody here";
  EXPECT_EQ(level_manager.status, 1);
  EXPECT_TRUE(level_manager.output.ends_with(kUsersFileError)) << level_manager.output;
  const RunResult listing = run(mirelund_binary(), {"USERS.BBS"});
  EXPECT_EQ(listing.status, 1);
  EXPECT_TRUE(listing.output.ends_with("ERROR - Unable to open user file: USERS.BBS"));
  // Needed before the read below: without root, the test itself could not open a file of mode 0.
  chmod(dir.file_path("USERS.BBS").c_str(), 0644);
  EXPECT_EQ(*dir.read("USERS.BBS"), two_users());
}

TEST(HostileUsersFileTest, FragmentIsNeverARecordAndIsLeftAsItIs) {
  const struct {
    std::string users;
    // Whole records before the fragment.
    int records;
    std::size_t fragment;
  } cases[] = {{"\x42", 0, 1}, {two_users() + std::string(100, '\xFF'), 2, 100}};
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("QUORVINT.CFG", kPlainConfig);
    dir.write("USERS.BBS", c.users);
    const RunResult run = run_program(quorvint_binary(), dir.path(), {});
    EXPECT_EQ(run.status, 0);
    const std::string warning = " \xFE Warning: the users file ends in a partial record of " +
                                std::to_string(c.fragment) + " bytes, left unchanged\n";
    // Both of two_users() move on this ladder; a file of one byte has no user to move.
    const int changes = c.records == 0 ? 0 : 2;
    EXPECT_EQ(run.output, kBanner + kStateFileNotice + kProcessing + warning +
                              auto_adjust_summary(changes) + altered_summary(changes, c.records) +
                              kFinished);
    const std::string after = *dir.read("USERS.BBS");
    ASSERT_EQ(after.size(), c.users.size());
    // Only the size and the tail are compared with the original, because the records before the
    // fragment change level in the second case.
    EXPECT_EQ(after.substr(after.size() - c.fragment), c.users.substr(c.users.size() - c.fragment));

    const RunResult listing = run_program(mirelund_binary(), dir.path(), {"USERS.BBS"});
    EXPECT_EQ(listing.status, 0);
    // The listing must not write to the file at all, so it is compared with what the run left.
    EXPECT_EQ(*dir.read("USERS.BBS"), after);
  }
}

// ---- The other files ---------------------------------------------------------------------

// A bulletin or the log replaces its file, by way of a temporary file beside it that a run
// broken off may have left; a path that leads to the users file, by whatever name, is refused
// before anything is written, and so is one whose temporary file would be the users file.
TEST(HostileReportPathTest, ReportPathsThatLeadToTheUsersFileAreRefused) {
  const std::string top_error = fatal_error_text("Error in TOP line of QUORVINT.CFG");
  const std::string log_error = fatal_error_text("Unable to create quorvint.log");
  const struct {
    const char* name;
    // The path is spelled differently from case to case ("./USERS.BBS", a link), so comparing
    // names alone would not catch them all. With users file A.BBS.qvtmp, it is the temporary file
    // of bulletin A.BBS that would overwrite it.
    ConfigText config;  // its users line names the users file
    std::string screen_end;
  } cases[] = {
      {"graphics bulletin", {.top = "TOP ./USERS.BBS A.BBS"}, top_error},
      {"ascii bulletin", {.top = "TOP G.BBS USERS.BBS"}, top_error},
      {"bulletin by a link", {.top = "TOP LINK.BBS A.BBS"}, top_error},
      {"run log", {.users = "quorvint.log", .mode = "AUTOLOG ON"}, log_error},
      {"bulletin's temporary file", {.users = "A.BBS.qvtmp", .top = "TOP G.BBS A.BBS"}, top_error},
      {"run log's temporary file",
       {.users = "quorvint.log.qvtmp", .mode = "AUTOLOG ON"},
       log_error},
  };
  for (const auto& c : cases) {
    const std::string& users_path = c.config.users;
    TempDir dir;
    dir.write("QUORVINT.CFG", c.config.text());
    dir.write(users_path, two_users());
    // Made in every case, though only "bulletin by a link" names it. The target is relative, so it
    // resolves inside the temporary directory.
    ASSERT_EQ(symlink(users_path.c_str(), dir.file_path("LINK.BBS").c_str()), 0);
    const RunResult run = run_program(quorvint_binary(), dir.path(), {});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_TRUE(run.output.ends_with(c.screen_end)) << c.name;
    EXPECT_EQ(*dir.read(users_path), two_users()) << c.name;
  }
}

}  // namespace
}  // namespace qv::testing
