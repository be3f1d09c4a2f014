#pragma once

// The options of either program's command line, read with the C library's getopt_long: words
// that begin with "--" (a name, "--name=value" or "--name value" for one that takes a value),
// the short "-h" for "--help", and "--" alone, after which every word is the program's own.
// Options may stand anywhere; the other words keep their order. A name must be written in
// full: a start of one ("--u") is an unknown option, not the one it begins, so that a slip of
// the keyboard never runs --undo, and an option added later never changes what a batch file
// means.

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
  // The options given, by their names, in order, with their values ("" when none).
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> words;  // everything else, in order
  // The first word that is no option of the program's, as it was written up to any "="
  // ("--bogus", "--u", "-x"); or an option that needs a value and has none, or an empty one
  // ("--report", "--report=").
  std::optional<std::string> unknown_option;
  bool missing_value = false;  // unknown_option is an option whose value is missing
  // For an unknown option, a line for standard error on what was likely meant: "did you mean
  // --dry-run?" for a start of a name or a slip in one, "--dry-run takes no value"; empty when
  // no option is near.
  std::string hint;

  bool has(std::string_view name) const;
  // The value of the last `name` given, or nothing.
  std::optional<std::string> value(std::string_view name) const;
};

SplitCommandLine split_options(std::string_view program, std::span<const std::string> arguments,
                               std::span<const KnownOption> known);

}  // namespace qv
