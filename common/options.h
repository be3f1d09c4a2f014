#pragma once

// The options of either program's command line, read with the C library's getopt_long: words
// that begin with "--" (a name, "--name=value" or "--name value" for one that takes a value, or
// any unambiguous start of a name), the short "-h" for "--help", and "--" alone, after which
// every word is the program's own. Options may stand anywhere; the other words keep their order.

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv {

struct KnownOption {
  const char* name;          // "dry-run", as given after "--"
  bool takes_value = false;  // "--report=FILE"
  char short_name = 0;       // 'h' for "-h", or 0
};

struct SplitCommandLine {
  // The options given, by their full names, in order, with their values ("" when none).
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> words;  // everything else, in order
  // The first word that is no option of the program's, as it was written ("--bogus", "-x");
  // or an option that needs a value and has none ("--report").
  std::optional<std::string> unknown_option;
  bool missing_value = false;  // unknown_option is an option whose value is missing

  bool has(std::string_view name) const;
  // The value of the last `name` given, or nothing.
  std::optional<std::string> value(std::string_view name) const;
};

SplitCommandLine split_options(std::string_view program, std::span<const std::string> arguments,
                               std::span<const KnownOption> known);

}  // namespace qv
