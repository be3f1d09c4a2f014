// The fuzz targets' seeds and the benchmark's configurations are made by the build from their
// descriptions in tests/support/config_seeds.cc. A seed that the reader stops at an earlier line
// than it was made for fuzzes less than it seems to, the record-pass target skips one whose
// configuration or command line the program refuses, and the benchmark times nothing of a
// configuration that is refused: none of that shows anywhere else. So each file the build made
// is read here by quorvint --check on a board that holds the users file it names, with the
// record-pass seed's command line, and must read as its description says.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/config_seeds.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {

void PrintTo(const ConfigSeed& seed, std::ostream* out) {
  *out << seed.path;
}

namespace {

const std::string kUsers =
    make_users_file({{.name = "Sysop", .level = 255, .uploads = 40, .downloads = 2},
                     {.name = "Ann Caller", .level = 10, .uploads = 5, .downloads = 1},
                     {.name = "Bob Leech", .level = 20, .uploads = 1, .downloads = 40}});

std::string made_path(const ConfigSeed& seed) {
  return std::string(QV_BUILD_DIR) + "/" + seed.path;
}

// Where the board holds the users file that the first line names: drive C: of a DOS path is the
// board's directory.
std::string users_file_on_board(std::string line) {
  if (line.starts_with("C:\\")) {
    line.erase(0, 3);
    std::replace(line.begin(), line.end(), '\\', '/');
  }
  return line;
}

// The mass edit a record-pass seed gives, word by word: the line after its Ctrl-Z.
std::vector<std::string> command_line_of(const std::string& seed) {
  const std::size_t ctrl_z = seed.find('\x1A');
  if (ctrl_z == std::string::npos) return {};
  const std::size_t start = ctrl_z + 1;
  const std::string line = seed.substr(start, seed.find('\n', start) - start);
  std::vector<std::string> words;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

class ConfigSeedTest : public ::testing::TestWithParam<ConfigSeed> {};

TEST_P(ConfigSeedTest, ReadsAsItsDescriptionSays) {
  const ConfigSeed& seed = GetParam();
  const std::optional<std::string> bytes = read_file(made_path(seed));
  ASSERT_TRUE(bytes && !bytes->empty()) << made_path(seed) << " was not made";

  TempDir board;
  board.write("QUORVINT.CFG", *bytes);
  const std::string users = users_file_on_board(seed.config.users);
  std::filesystem::create_directories(std::filesystem::path(board.file_path(users)).parent_path());
  board.write(users, kUsers);
  std::vector<std::string> arguments = {"--check"};
  if (!seed.after_ctrl_z.empty()) {
    const std::vector<std::string> edit = command_line_of(*bytes);
    arguments.insert(arguments.end(), edit.begin(), edit.end());
  }
  const RunResult result = run_program(quorvint_binary(), board.path(), arguments,
                                       {.environment = {"QUORVINT_DRIVE_C=" + board.path()}});

  const std::vector<std::string> errors = lines_of(result.error_output);
  if (!seed.refused_with.empty()) {
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "quorvint: " + seed.refused_with);
    EXPECT_EQ(result.status, 1);
    return;
  }
  for (const std::string& line : errors)
    EXPECT_TRUE(line.starts_with("quorvint: warning: ")) << line;
  EXPECT_EQ(!errors.empty(), seed.warns) << result.error_output;
  EXPECT_EQ(result.status, seed.warns ? 1 : 0) << result.error_output;
}

// "config_fuzzer_daily", "record_pass_fuzzer_daily", "bench_full", ...
std::string seed_name(const ConfigSeed& seed) {
  const std::filesystem::path path(seed.path);
  std::string name = path.parent_path().filename().string() + "_" + path.stem().string();
  std::replace_if(
      name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) == 0; }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Made, ConfigSeedTest, ::testing::ValuesIn(config_seeds()),
                         [](const auto& info) { return seed_name(info.param); });

}  // namespace
}  // namespace qv::testing
