#pragma once

// QUORVINT.CFG as the tests write it. Every directive holds a valid line by default, so that a
// test names only what its configuration does differently:
//
//   ConfigText{}.text()                                   the automatic update alone
//   ConfigText{.lottery = "LOTTERY 11 100"}.text()        the same with a LOTTERY line at fault
//   ConfigText{.ends_before = Directive::top}.text()      a file that ends before its TOP line
//   ConfigText{.mode = "AUTOLOG ON", .line_end = kDosLineEnd}.text()   a DOS text with a log
//
// By default the run keeps no log, draws no lottery and writes no bulletins, on the example
// configuration's ladder: levels 10 20 30 40 below the ratios 0.25 0.5 1 2, default level 20,
// ratios from file counts, no message:call rule. The fuzz seeds and the benchmark's
// configurations are made from this too (config_seeds.h), so a directive added here with a
// valid default reaches every one of them.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvint/config.h"

namespace qv::testing {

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
  // before Directive::rule stand after the last directive, also when there is no rule.
  std::map<Directive, std::vector<std::string>> lines_before{};
  // The file ends where this line would stand: the lines written before it are there, the line
  // and every one after it are missing.
  std::optional<Directive> ends_before{};
  // What ends every line; kDosLineEnd for a DOS text.
  std::string line_end = "\n";
  // Whether the last line has its line end too.
  bool last_line_ended = true;
  // Bytes after the last line, such as a Ctrl-Z and what follows it.
  std::string after_text{};

  // The file's bytes.
  std::string text() const;
  // The file's line, counted from 1 as an editor counts, where `line` stands (the first rule
  // line for Directive::rule), or would stand when the file ends before it.
  int line_of(Directive line) const;

  // The directive lines by Directive: a directive's field is listed here in its place.
  std::array<const std::string*, kPlacedDirectives> directive_lines() const {
    const std::array lines = {&users,         &mode,   &lottery, &top,
                              &default_level, &levels, &ratios,  &ratio_type};
    static_assert(lines.size() == kPlacedDirectives, "a directive without its field");
    return lines;
  }
};

// The line quorvint --check shows for the significant line `number`, taken as `taken_as`:
// "line 5    default level  20\n".
std::string check_listing_line(int number, Directive taken_as, const std::string& text);

// What quorvint --check shows for `config`'s lines up to `last`: each directive line as its own
// directive, then with Directive::rule each rule line as a rule. With `left_out`, that line is
// taken to be left out of the file (write it empty), and each line after it is shown as the
// directive before its own.
std::string check_listing(const ConfigText& config, Directive last,
                          std::optional<Directive> left_out = {});

}  // namespace qv::testing
