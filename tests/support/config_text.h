#pragma once

// QUORVINT.CFG as the tests write it. Every directive holds a valid line by default, so that a
// test names only what its configuration does differently:
//
//   ConfigText{}.text()                                   the automatic update alone
//   ConfigText{.lottery = "LOTTERY 11 100"}.text()        the same with a LOTTERY line at fault
//   ConfigText{.ends_before = ConfigLine::top}.text()     a file that ends before its TOP line
//   ConfigText{.mode = "AUTOLOG ON", .line_end = kDosLineEnd}.text()   a DOS text with a log
//
// By default the run keeps no log, draws no lottery and writes no bulletins, on the example
// configuration's ladder: levels 10 20 30 40 below the ratios 0.25 0.5 1 2, default level 20,
// ratios from file counts, no message:call rule. The fuzz seeds and the benchmark's
// configurations are made from this too (config_seeds.h), so a directive added here with a
// valid default reaches every one of them.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

// The lines of QUORVINT.CFG in the file's order: the eight directives, then the rule lines.
enum class ConfigLine {
  users,
  mode,
  lottery,
  top,
  default_level,
  levels,
  ratios,
  ratio_type,
  rules,
};

inline constexpr const char* kDosLineEnd = "\r\n";

struct ConfigText {
  // The directive lines, each written as it stands. An empty one is an empty line, which the
  // reader skips as it skips a comment.
  std::string users = "USERS.BBS";
  std::string mode = "AUTOLOG OFF";
  std::string lottery = "LOTTERY OFF";
  std::string top = "TOP OFF";
  std::string default_level = "20";
  std::string levels = "10 20 30 40";
  std::string ratios = "0.25 0.5 1 2";
  std::string ratio_type = "RATIO TIMES";
  // The lines after the directives, one per entry: message:call rules, or whatever a test
  // puts where they stand.
  std::vector<std::string> rules{};

  // Lines written just before a line of the file, such as comments and empty lines; those
  // before ConfigLine::rules stand after the ratio type, also when there is no rule.
  std::map<ConfigLine, std::vector<std::string>> lines_before{};
  // The file ends where this line would stand: the lines written before it are there, the line
  // and every one after it are missing.
  std::optional<ConfigLine> ends_before{};
  // What ends every line; kDosLineEnd for a DOS text.
  std::string line_end = "\n";
  // Whether the last line has its line end too.
  bool last_line_ended = true;
  // Bytes after the last line, such as a Ctrl-Z and what follows it.
  std::string after_text{};

  // The file's bytes.
  std::string text() const;
};

}  // namespace qv::testing
