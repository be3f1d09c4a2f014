// The fuzz targets' seeds and the benchmark's configurations carry QUORVINT.CFG texts of their
// own. Each is what the tests' configuration builder renders for the lines that describe it,
// so a directive added to the builder fails here until every one of them has it too; and every
// seed of the two targets that read a configuration is described here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/config_text.h"
#include "tests/support/program_runner.h"

namespace qv::testing {
namespace {

// The seed the other daily ones vary: log, lottery, bulletins and two rules.
ConfigText daily() {
  return {.mode = "AUTOLOG ON",
          .lottery = "LOTTERY 2 99",
          .top = "TOP TOPG.BBS TOPA.BBS",
          .default_level = "10",
          .ratios = "0.5 1 2 99",
          .rules = {"3 10", "1.5 5"}};
}

// The example configuration with its comments, as a newcomer's board starts.
ConfigText example() {
  return {
      .mode = "AUTOLOG ON",
      .lottery = "LOTTERY 2 150",
      .top = "TOP TOPUSERS.ANS TOPUSERS.ASC",
      .rules = {"4 20", "2 10"},
      .lines_before = {
          {ConfigLine::users,
           {"; QUORVINT.CFG - example configuration for the Quorvint level manager.", ";",
            "; The lines are positional: the first eight significant lines are directives in this",
            "; fixed order, and every line after them is a message:call rule.  A \";\" in the "
            "first",
            "; column starts a comment; comments and empty lines may stand anywhere.", ";",
            "; 1. The users file, the whole line (blanks included)."}},
          {ConfigLine::mode,
           {";",
            "; 2. AUTOLOG ON (adjust levels and write quorvint.log), AUTOLOG OFF (adjust levels,",
            ";    no log) or NOAUTO (no adjusting at all: only a mass edit given on the command",
            ";    line; nothing after this line is read)."}},
          {ConfigLine::lottery,
           {";", "; 3. LOTTERY <winners 1-10> <lottery level 1-32000>, or LOTTERY OFF.",
            ";    Once a day two users drawn at random hold level 150 until the next day's draw."}},
          {ConfigLine::top, {";", "; 4. TOP <graphics bulletin> <ASCII bulletin>, or TOP OFF."}},
          {ConfigLine::default_level,
           {";", "; 5. The default level: for users without uploads and downloads, and for",
            ";    yesterday's lottery winners."}},
          {ConfigLine::levels,
           {";",
            "; 6. The ladder's levels, lowest first, separated by single spaces (at most 10)."}},
          {ConfigLine::ratios,
           {";",
            "; 7. The UL:DL ratio limit of each level, one per level.  A user gets the first level",
            ";    whose limit lies above the user's ratio: below 0.25 level 10, from 0.25 level "
            "20,",
            ";    from 0.5 level 30, from 1 level 40."}},
          {ConfigLine::ratio_type,
           {";", "; 8. RATIO TIMES (ratios from file counts) or RATIO K (from kilobytes)."}},
          {ConfigLine::rules,
           {";",
            "; 9 and after: message:call rules, \"<ratio bound> <bonus>\", the highest bound "
            "first.",
            ";    The first rule whose bound the user's messages per call exceed adds its "
            "bonus."}}}};
}

// A DOS text with the log, lottery and bulletins off and ten rungs from a negative default
// level, in kilobytes.
ConfigText kilobytes() {
  return {.default_level = "-5",
          .levels = "5 10 15 20 25 30 35 40 45 50",
          .ratios = "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1e9",
          .ratio_type = "RATIO K",
          .rules = {"2 -5"},
          .lines_before = {{ConfigLine::users, {"; board of the west"}}, {ConfigLine::mode, {""}}},
          .line_end = kDosLineEnd};
}

ConfigText noauto() {
  return {.mode = "NOAUTO", .lottery = "this is never read", .ends_before = ConfigLine::top};
}

// The daily seed that once crashed the record pass: its users path runs through the log's
// temporary name, and a rule line without its line end runs into the Ctrl-Z.
ConfigText log_temporary_in_the_users_path(const std::string& users) {
  ConfigText config = daily();
  config.users = users;
  config.rules.push_back("R" + std::string(126, '3') + "S.B");
  config.last_line_ended = false;
  return config;
}

ConfigText benchmark(const std::string& first_comment, const std::string& second_comment) {
  return {.levels = "10 20 30 40 50 60 70 80 90 100",
          .ratios = "0.05 0.1 0.2 0.35 0.5 0.75 1 1.5 2.5 5",
          .rules = {"4 30", "2 20", "1 10"},
          .lines_before = {{ConfigLine::users, {first_comment, second_comment}}}};
}

ConfigText full_benchmark() {
  ConfigText config = benchmark(
      "; The benchmark's full configuration: every report of a nightly run. The ladder has ten",
      "; rungs of 10, and each message:call bonus moves a user by whole rungs.");
  config.mode = "AUTOLOG ON";
  config.lottery = "LOTTERY 3 150";
  config.top = "TOP TOPUSERS.ANS TOPUSERS.ASC";
  return config;
}

ConfigText minimal_benchmark() {
  return benchmark(
      "; The benchmark's minimal configuration: the automatic update alone, without log, lottery "
      "or",
      "; bulletins, on the same ladder and rules as full.cfg.");
}

// A record-pass seed is its configuration up to a Ctrl-Z, then a command line and records.
enum class Holds { the_configuration, a_configuration_then_records };

struct Seed {
  std::string path;  // from the top of the source tree
  Holds holds;
  ConfigText config;

  friend void PrintTo(const Seed& seed, std::ostream* out) { *out << seed.path; }
};

std::vector<Seed> seeds() {
  const Holds whole = Holds::the_configuration;
  const Holds part = Holds::a_configuration_then_records;
  ConfigText kilobytes_and_junk = kilobytes();
  kilobytes_and_junk.after_text = "\x1A trailing junk after ctrl-z";
  return {
      {"fuzz/corpus/config_fuzzer/daily.cfg", whole, daily()},
      {"fuzz/corpus/config_fuzzer/dos_paths.cfg",
       whole,
       {.users = "C:\\USERS.BBS",
        .mode = "AUTOLOG ON",
        .lottery = "LOTTERY 3 99",
        .top = "TOP C:\\TOPG.BBS c:\\topa.bbs",
        .levels = "10 20 30",
        .ratios = "0.5 1 2",
        .rules = {"3 10"},
        .line_end = kDosLineEnd}},
      {"fuzz/corpus/config_fuzzer/example.cfg", whole, example()},
      {"fuzz/corpus/config_fuzzer/kilobytes_crlf.cfg", whole, kilobytes_and_junk},
      {"fuzz/corpus/config_fuzzer/lower_case_users.cfg",
       whole,
       {.users = "users.bbs",
        .top = "TOP TOPS.BBS TOPS.BBS.qvtmp",
        .levels = "10 20 30",
        .ratios = "0.5 1 2",
        .ratio_type = "RATIO K"}},
      {"fuzz/corpus/config_fuzzer/noauto.cfg", whole, noauto()},
      {"fuzz/corpus/config_fuzzer/odd_spacing.cfg",
       whole,
       {.mode = "AUTOLOG ON",
        .lottery = "  LOTTERY 10 32000 extra",
        .top = "TOP G.BBS A.BBS",
        .default_level = "20 text",
        .levels = " 10  20 ",
        .ratios = "   1   2   3   4  ",
        .rules = {";comment", "1 0", "2", "x 5", "0.5 -1 words"}}},
      {"fuzz/corpus/record_pass_fuzzer/daily.pass", part, daily()},
      {"fuzz/corpus/record_pass_fuzzer/edit_and_lottery.pass", part, daily()},
      {"fuzz/corpus/record_pass_fuzzer/example.pass", part, example()},
      {"fuzz/corpus/record_pass_fuzzer/kilobytes.pass", part, kilobytes()},
      {"fuzz/corpus/record_pass_fuzzer/log_temporary_is_a_directory.pass", part,
       log_temporary_in_the_users_path("quorvint.log.qvtmp/quorvint.USEUSERS.BBS")},
      {"fuzz/corpus/record_pass_fuzzer/log_temporary_is_a_directory_dot_path.pass", part,
       log_temporary_in_the_users_path("./quorvint.log.qvtmp/quorvint.USEUSERS.BBS")},
      {"fuzz/corpus/record_pass_fuzzer/noauto_flags.pass", part, noauto()},
      {"bench/full.cfg", whole, full_benchmark()},
      {"bench/minimal.cfg", whole, minimal_benchmark()},
  };
}

std::string source_path(const std::string& path) {
  return std::string(QV_SOURCE_DIR) + "/" + path;
}

// The configuration the file holds: all of it, or what comes before the first Ctrl-Z.
std::optional<std::string> configuration_in(const Seed& seed) {
  std::optional<std::string> bytes = read_file(source_path(seed.path));
  if (bytes && seed.holds == Holds::a_configuration_then_records) {
    const std::size_t end = bytes->find('\x1A');
    if (end == std::string::npos) return std::nullopt;
    bytes->resize(end);
  }
  return bytes;
}

class ConfigSeedTest : public ::testing::TestWithParam<Seed> {};

TEST_P(ConfigSeedTest, IsWhatTheBuilderRenders) {
  const Seed& seed = GetParam();
  const std::optional<std::string> config = configuration_in(seed);
  ASSERT_TRUE(config) << "cannot read a configuration from " << source_path(seed.path);
  EXPECT_EQ(*config, seed.config.text());
}

// "Cfg_daily", "Pass_daily", ...
std::string seed_name(const Seed& seed) {
  std::string name = std::filesystem::path(seed.path).stem().string();
  std::replace_if(
      name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) == 0; }, '_');
  return (seed.holds == Holds::the_configuration ? "Cfg_" : "Pass_") + name;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConfigSeedTest, ::testing::ValuesIn(seeds()),
                         [](const auto& info) { return seed_name(info.param); });

// A seed added to either corpus needs its description above, or this check knows nothing of
// it.
TEST(ConfigSeedCorpusTest, EverySeedOfTheConfigurationTargetsIsDescribed) {
  std::vector<std::string> described;
  for (const Seed& seed : seeds())
    described.push_back(seed.path);
  for (const std::string corpus : {"fuzz/corpus/config_fuzzer", "fuzz/corpus/record_pass_fuzzer"}) {
    for (const auto& entry : std::filesystem::directory_iterator(source_path(corpus))) {
      const std::string path = corpus + "/" + entry.path().filename().string();
      EXPECT_NE(std::find(described.begin(), described.end(), path), described.end()) << path;
    }
  }
}

}  // namespace
}  // namespace qv::testing
