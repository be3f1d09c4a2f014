// The lister's data forms run for real, and read back with real parsers: the CSV with Python's
// csv module, the JSON Lines with nlohmann-json. Every record comes back with the values it
// holds, names with commas, quotes, line breaks and code page 437 letters among them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

// A record, and what the data forms must say of its name and its flags.
struct Row {
  UserSpec user;
  std::string name;  // UTF-8
  std::string flags;
};

const std::vector<Row> kBoard = {
    {{.name = "Ann \"Ace\", J\x94rgen",
      .level = 65535,
      .uploads = 3,
      .downloads = 12,
      .msgs = 120,
      .calls = 45,
      .upload_kb = 300,
      .download_kb = 1200,
      .flags = {0x05, 0, 0x80, 0}},
     "Ann \"Ace\", J\u00F6rgen",
     "A1 A3 C8"},
    {{.name = "Two\r\nLines",
      .level = 40000,
      .uploads = -25536,
      .downloads = 7,
      .msgs = -1,
      .calls = 32767,
      .upload_kb = -32768,
      .download_kb = 32767,
      .flags = {0, 0xFF, 0, 0x80}},
     "Two\r\nLines",
     "B1 B2 B3 B4 B5 B6 B7 B8 D8"},
    {{.name = "", .level = 0}, "", ""},
    {{.name = std::string(35, 'L'), .level = 1, .downloads = 1}, std::string(35, 'L'), ""},
    {{.name = "Ren\x82"
              "e \xC4\xC4 K\x94nig",
      .level = 20,
      .uploads = 32767,
      .downloads = -32768},
     "Ren\u00E9e \u2500\u2500 K\u00F6nig",
     ""},
};

const std::vector<std::string> kFieldNames = {"record",
                                              "name",
                                              "level",
                                              "flags",
                                              "uploads",
                                              "downloads",
                                              "upload_kb",
                                              "download_kb",
                                              "msgs",
                                              "calls",
                                              "upload_download_ratio",
                                              "msgs_calls_ratio"};

std::string board_file() {
  std::vector<UserSpec> users;
  for (const Row& row : kBoard)
    users.push_back(row.user);
  return make_users_file(users);
}

std::string pair_text(int a, int b) {
  return std::to_string(a) + ":" + std::to_string(b);
}

// The row's fields as the data forms give them, in their order, as JSON values.
nlohmann::ordered_json expected_fields(std::size_t position) {
  const Row& row = kBoard[position];
  const UserSpec& u = row.user;
  return {{"record", position},
          {"name", row.name},
          {"level", u.level},
          {"flags", row.flags},
          {"uploads", u.uploads},
          {"downloads", u.downloads},
          {"upload_kb", u.upload_kb},
          {"download_kb", u.download_kb},
          {"msgs", u.msgs},
          {"calls", u.calls},
          {"upload_download_ratio", pair_text(u.uploads, u.downloads)},
          {"msgs_calls_ratio", pair_text(u.msgs, u.calls)}};
}

// What a CSV row's field is for the expected JSON value: a string as it is, a number in
// decimal.
std::string as_csv_text(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

RunResult list(const TempDir& dir, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {}) {
  RunOptions options;
  options.environment = environment;
  return run_program(mirelund_binary(), dir.path(), arguments, options);
}

TEST(MirelundDataTest, CsvReadsBackWithPythonsCsvModule) {
  TempDir dir;
  dir.write("USERS.BBS", board_file());
  const RunResult run = list(dir, {"--csv", "USERS.BBS"});
  ASSERT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(run.error_output, "");
  dir.write("ratios.csv", run.output);

  // Python's csv module reads the file as a spreadsheet would, and hands the rows back as JSON.
  const RunResult parsed =
      run_program("python3", dir.path(),
                  {"-c",
                   "import csv, json, sys\n"
                   "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                   "    json.dump(list(csv.reader(f, strict=True)), sys.stdout)\n",
                   "ratios.csv"});
  ASSERT_EQ(parsed.status, 0) << "python3 could not read the CSV: " << parsed.error_output;
  const auto rows = nlohmann::json::parse(parsed.output, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(rows.is_array()) << parsed.output;
  ASSERT_EQ(rows.size(), kBoard.size() + 1);
  EXPECT_EQ(rows[0], nlohmann::json(kFieldNames));
  for (std::size_t i = 0; i < kBoard.size(); ++i) {
    const nlohmann::ordered_json fields = expected_fields(i);
    std::vector<std::string> expected;
    for (const auto& value : fields)
      expected.push_back(as_csv_text(value));
    EXPECT_EQ(rows[i + 1], nlohmann::json(expected)) << "record " << i;
  }
  // RFC 4180's line ends; the line break in a name is the name's own.
  EXPECT_TRUE(run.output.starts_with("record,name,level,flags,"));
  EXPECT_NE(run.output.find("\r\n0,\"Ann \"\"Ace\"\", J\u00F6rgen\",65535,A1 A3 C8,3,12,"),
            std::string::npos)
      << run.output;
}

TEST(MirelundDataTest, JsonLinesReadBackOneObjectPerRecord) {
  TempDir dir;
  dir.write("USERS.BBS", board_file());
  const RunResult run = list(dir, {"--json", "USERS.BBS"});
  ASSERT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(run.error_output, "");
  std::size_t start = 0;
  std::size_t position = 0;
  while (start < run.output.size()) {
    const std::size_t end = run.output.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last line has no line end";
    const auto object = nlohmann::ordered_json::parse(run.output.substr(start, end - start),
                                                      nullptr, /*allow_exceptions=*/false);
    ASSERT_LT(position, kBoard.size());
    EXPECT_EQ(object, expected_fields(position)) << run.output.substr(start, end - start);
    ++position;
    start = end + 1;
  }
  EXPECT_EQ(position, kBoard.size());
}

// The data is UTF-8 already: a UTF-8 locale into a pipe, or QUORVINT_SCREEN=utf8, changes none
// of its bytes, and the screen's banner and rules never appear in it.
TEST(MirelundDataTest, DataIsNeverTranslatedAgain) {
  TempDir dir;
  dir.write("USERS.BBS", board_file());
  for (const std::string form : {"--csv", "--json"}) {
    const RunResult plain = list(dir, {form, "USERS.BBS"});
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.output.find("Mirelund ver."), std::string::npos);
    for (const std::vector<std::string>& environment :
         {std::vector<std::string>{"LC_ALL=C.UTF-8"},
          std::vector<std::string>{"QUORVINT_SCREEN=utf8"}}) {
      const RunResult run = list(dir, {form, "USERS.BBS"}, environment);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.output, plain.output) << form << " " << environment[0];
    }
  }
}

// Failures say themselves on standard error alone, so that standard output holds only data.
TEST(MirelundDataTest, FailuresLeaveStandardOutputEmpty) {
  TempDir dir;
  dir.write("SHORT.BBS", make_users_file({{.name = "Ann", .level = 10}}) + "cut");
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string error_output;
  } cases[] = {
      {{"--json", "MISSING.BBS"},
       1,
       "mirelund: cannot open \"MISSING.BBS\": No such file or directory\n"},
      {{"--csv", "--json", "SHORT.BBS"},
       1,
       "mirelund: --csv and --json are two forms of the listing; give one of them\n"},
      {{"--json", "SHORT.BBS"},
       0,
       "mirelund: warning: the users file ends in a partial record of 3 bytes; it is not "
       "listed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RunResult run = list(dir, c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.error_output, c.error_output);
    if (c.status != 0) {
      EXPECT_EQ(run.output, "");
    }
  }
}

}  // namespace
}  // namespace qv::testing
