/*
 * Holds the table of configuration files that are generated rather than stored, and renders an
 * entry to bytes on request. Small functions each return a ConfigText that sets just the fields
 * differing from the builder's defaults, and some start from another's result and change it.
 * Wrappers then turn a text into a ConfigSeed with its paths and expected check result, and one
 * function lists them all. The list is built once and shared: lookups hand out pointers into it,
 * and a seed becomes bytes only when seed_bytes is called with a source directory.
 */
#include "tests/support/config_seeds.h"

#include <fstream>
#include <sstream>
#include <utility>

namespace qv::testing {
namespace {

// The seed the other daily ones vary: log, lottery, bulletins and two rules, each moving a user
// by whole rungs.
ConfigText daily() {
  // The users line, the levels and the ratio type keep the builder's defaults, so the four ratios
  // here pair with the default ladder 10 20 30 40. A change to the number of default levels needs
  // the same change here.
  return {.mode = "AUTOLOG ON",
          .lottery = "LOTTERY 2 99",
          .top = "TOP TOPG.BBS TOPA.BBS",
          .default_level = "10",
          .ratios = "0.5 1 2 99",
          .rules = {"3 20", "1.5 10"}};
}

// The example configuration with its comments, as a newcomer's board starts.
ConfigText example() {
  // The comment lines quote values that are set elsewhere: "two users" and "level 150" repeat the
  // LOTTERY line above, and the limits 0.25, 0.5 and 1 with levels 10 to 40 repeat the builder's
  // defaults, which this seed doesn't set. Change either and the quoted text must follow.
  return {
      .mode = "AUTOLOG ON",
      .lottery = "LOTTERY 2 150",
      .top = "TOP TOPUSERS.ANS TOPUSERS.ASC",
      .rules = {"4 20", "2 10"},
      .lines_before = {
          {Directive::users_file,
           {"; QUORVINT.CFG - example configuration for the Quorvint level manager.", ";",
            "; The lines are positional: the first eight significant lines are directives in this",
            "; fixed order, and every line after them is a message:call rule.  A \";\" in the "
            "first",
            "; column starts a comment; comments and empty lines may stand anywhere.", ";",
            "; 1. The users file, the whole line (blanks included)."}},
          {Directive::mode,
           {";",
            "; 2. AUTOLOG ON (adjust levels and write quorvint.log), AUTOLOG OFF (adjust levels,",
            ";    no log) or NOAUTO (no adjusting at all: only a mass edit given on the command",
            ";    line; nothing after this line is read)."}},
          {Directive::lottery,
           {";", "; 3. LOTTERY <winners 1-10> <lottery level 1-32000>, or LOTTERY OFF.",
            ";    Once a day two users drawn at random hold level 150 until the next day's draw."}},
          {Directive::top, {";", "; 4. TOP <graphics bulletin> <ASCII bulletin>, or TOP OFF."}},
          {Directive::default_level,
           {";", "; 5. The default level: for users without uploads and downloads, and for",
            ";    yesterday's lottery winners."}},
          {Directive::levels,
           {";",
            "; 6. The ladder's levels, lowest first, separated by single spaces (at most 10)."}},
          {Directive::ratios,
           {";",
            "; 7. The UL:DL ratio limit of each level, one per level.  A user gets the first level",
            ";    whose limit lies above the user's ratio: below 0.25 level 10, from 0.25 level "
            "20,",
            ";    from 0.5 level 30, from 1 level 40."}},
          {Directive::ratio_type,
           {";", "; 8. RATIO TIMES (ratios from file counts) or RATIO K (from kilobytes)."}},
          {Directive::rule,
           {";",
            "; 9 and after: message:call rules, \"<ratio bound> <bonus>\", the highest bound "
            "first.",
            ";    The first rule whose bound the user's messages per call exceed adds its "
            "bonus."}}}};
}

// A DOS text with the log, lottery and bulletins off and ten rungs from a negative default
// level, in kilobytes.
ConfigText kilobytes() {
  return {
      .default_level = "-5",
      .levels = "5 10 15 20 25 30 35 40 45 50",
      .ratios = "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1e9",
      .ratio_type = "RATIO K",
      .rules = {"2 -5"},
      .lines_before = {{Directive::users_file, {"; board of the west"}}, {Directive::mode, {""}}},
      .line_end = kDosLineEnd};
}

ConfigText kilobytes_and_junk() {
  ConfigText config = kilobytes();
  // The blank after \x1A also ends the hex escape; a hex digit standing there would be read as
  // part of it.
  config.after_text = "\x1A trailing junk after ctrl-z";
  return config;
}

ConfigText noauto() {
  // Ending before TOP leaves three lines in the file: USERS.BBS, NOAUTO and the lottery text.
  return {.mode = "NOAUTO", .lottery = "this is never read", .ends_before = Directive::top};
}

// The daily seed that once crashed the record pass: its users path runs through the log's
// temporary name, and a rule line without its line end runs into the Ctrl-Z.
ConfigText log_temporary_in_the_users_path(const std::string& users) {
  ConfigText config = daily();
  config.users = users;
  // The line is 1 + 126 + 3 = 130 characters long. It has to be the last rule, since only the last
  // line of the file can go without its line end.
  config.rules.push_back("R" + std::string(126, '3') + "S.B");
  // With the line end gone, the Ctrl-Z that seed_bytes appends follows "S.B" directly.
  config.last_line_ended = false;
  return config;
}

ConfigText benchmark(const std::string& first_comment, const std::string& second_comment) {
  return {.levels = "10 20 30 40 50 60 70 80 90 100",
          .ratios = "0.05 0.1 0.2 0.35 0.5 0.75 1 1.5 2.5 5",
          .rules = {"4 30", "2 20", "1 10"},
          .lines_before = {{Directive::users_file, {first_comment, second_comment}}}};
}

ConfigText full_benchmark() {
  ConfigText config = benchmark(
      "; The benchmark's full configuration: every report of a nightly run. The ladder has ten",
      "; rungs of 10, and each message:call bonus moves a user by whole rungs.");
  // Just these three lines differ from the minimal configuration. Ladder and rules come from the
  // shared function, so a difference between the two benchmarks comes from the reports and not
  // from the level arithmetic.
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

ConfigSeed config_seed(const std::string& name, ConfigText config) {
  // after_ctrl_z stays empty, which tells seed_bytes that the configuration is the whole file.
  return {.path = "fuzz/corpus/config_fuzzer/" + name + ".cfg", .config = std::move(config)};
}

ConfigSeed record_pass_seed(const std::string& name, ConfigText config) {
  // One name makes both paths: "daily" is written to record_pass_fuzzer/daily.pass and takes its
  // tail from record_pass_fuzzer/daily.after. Renaming a seed therefore means renaming its file in
  // the source tree as well.
  return {.path = "fuzz/corpus/record_pass_fuzzer/" + name + ".pass",
          .config = std::move(config),
          .after_ctrl_z = "fuzz/seed_parts/record_pass_fuzzer/" + name + ".after"};
}

// Takes and returns the seed by value, as refused does, so that the two can be nested around a
// seed in the table.
ConfigSeed warning(ConfigSeed seed) {
  seed.warns = true;
  return seed;
}

ConfigSeed refused(ConfigSeed seed, const std::string& message) {
  seed.refused_with = message;
  return seed;
}

// Names may repeat between the two kinds of seed, as "daily" does, because directory and extension
// differ; within one kind they must be unique, or the lookup would find only the first. Seeds such
// as "daily" and "edit_and_lottery" share a configuration and differ in the part after the Ctrl-Z.
std::vector<ConfigSeed> describe_seeds() {
  return {
      config_seed("daily", daily()),
      config_seed("dos_paths", {.users = "C:\\USERS.BBS",
                                .mode = "AUTOLOG ON",
                                .lottery = "LOTTERY 3 99",
                                .top = "TOP C:\\TOPG.BBS c:\\topa.bbs",
                                .levels = "10 20 30",
                                .ratios = "0.5 1 2",
                                .rules = {"3 10"},
                                .line_end = kDosLineEnd}),
      config_seed("example", example()),
      config_seed("kilobytes_crlf", kilobytes_and_junk()),
      // The ASCII bulletin is named as the graphics one's temporary file.
      refused(config_seed("lower_case_users", {.users = "users.bbs",
                                               .top = "TOP TOPS.BBS TOPS.BBS.qvtmp",
                                               .levels = "10 20 30",
                                               .ratios = "0.5 1 2",
                                               .ratio_type = "RATIO K"}),
              "Error in TOP line of QUORVINT.CFG"),
      config_seed("noauto", noauto()),
      warning(
          config_seed("odd_spacing", {.mode = "AUTOLOG ON",
                                      .lottery = "  LOTTERY 10 32000 extra",
                                      .top = "TOP G.BBS A.BBS",
                                      .default_level = "20 text",
                                      .levels = " 10  20 ",
                                      .ratios = "   1   2   3   4  ",
                                      .rules = {";comment", "1 0", "2", "x 5", "0.5 -1 words"}})),
      record_pass_seed("daily", daily()),
      record_pass_seed("edit_and_lottery", daily()),
      record_pass_seed("example", example()),
      record_pass_seed("kilobytes", kilobytes()),
      // The directory at the log's temporary name would stop the run: the check says so.
      refused(warning(record_pass_seed(
                  "log_temporary_is_a_directory",
                  log_temporary_in_the_users_path("quorvint.log.qvtmp/quorvint.USEUSERS.BBS"))),
              "Unable to create quorvint.log"),
      refused(warning(record_pass_seed(
                  "log_temporary_is_a_directory_dot_path",
                  log_temporary_in_the_users_path("./quorvint.log.qvtmp/quorvint.USEUSERS.BBS"))),
              "Unable to create quorvint.log"),
      record_pass_seed("noauto_flags", noauto()),
      {.path = "bench/full.cfg", .config = full_benchmark()},
      {.path = "bench/minimal.cfg", .config = minimal_benchmark()},
  };
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  // Binary mode keeps line ends and control bytes as they are stored on platforms whose text mode
  // would translate them.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // For an empty file this inserts nothing and sets the fail bit of `bytes`, not of `in`, so the
  // result is an empty string and not nullopt.
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

}  // namespace

const std::vector<ConfigSeed>& config_seeds() {
  // Built on the first call and never changed afterwards, so references and pointers to its seeds
  // stay valid until the program exits.
  static const std::vector<ConfigSeed> seeds = describe_seeds();
  return seeds;
}

const ConfigSeed* find_config_seed(const std::string& path) {
  for (const ConfigSeed& seed : config_seeds()) {
    // Paths are compared as plain strings: "./bench/full.cfg" would not find "bench/full.cfg". The
    // pointer belongs to the shared list, and the caller must not delete it.
    if (seed.path == path) return &seed;
  }
  return nullptr;
}

std::optional<std::string> seed_bytes(const ConfigSeed& seed,
                                      const std::filesystem::path& source_dir) {
  std::string bytes = seed.config.text();
  // A plain configuration returns here, without using source_dir.
  if (seed.after_ctrl_z.empty()) return bytes;
  const std::optional<std::string> after = read_whole(source_dir / seed.after_ctrl_z);
  // Gives up the whole seed rather than returning a configuration without its command line and
  // records.
  if (!after) return std::nullopt;
  return bytes + '\x1A' + *after;
}

}  // namespace qv::testing
