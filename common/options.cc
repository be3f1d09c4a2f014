#include "common/options.h"

#include <getopt.h>

#include <algorithm>

namespace qv {
namespace {

// getopt_long names the option at fault by its code: a short option's letter, a long option's
// code, or 0 for a word that is no option at all, which is then the word just read.
std::string word_at_fault(int code, const std::string& word_read,
                          std::span<const KnownOption> known) {
  if (code >= 256) return std::string("--") + known[static_cast<std::size_t>(code - 256)].name;
  if (code != 0) return std::string("-") + static_cast<char>(code);
  return word_read.substr(0, word_read.find('='));
}

}  // namespace

bool SplitCommandLine::has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const auto& option) { return option.first == name; });
}

std::optional<std::string> SplitCommandLine::value(std::string_view name) const {
  for (auto it = options.rbegin(); it != options.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

SplitCommandLine split_options(std::string_view program, std::span<const std::string> arguments,
                               std::span<const KnownOption> known) {
  // getopt_long permutes its argument vector and keeps its place in globals: it gets copies,
  // and starts afresh (optind 0) on every call.
  std::vector<std::string> copies;
  copies.reserve(arguments.size() + 1);
  copies.emplace_back(program);
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& copy : copies)
    argv.push_back(copy.data());
  argv.push_back(nullptr);

  std::vector<option> long_options;
  // "-" hands over the other words in place, whatever POSIXLY_CORRECT says; ":" tells a missing
  // value from an unknown option.
  std::string short_options = "-:";
  for (std::size_t i = 0; i < known.size(); ++i) {
    const int code = 256 + static_cast<int>(i);
    long_options.push_back(
        {known[i].name, known[i].takes_value ? required_argument : no_argument, nullptr, code});
    if (known[i].short_name != 0) {
      short_options.push_back(known[i].short_name);
      if (known[i].takes_value) short_options.push_back(':');
    }
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  SplitCommandLine split;
  const auto option_of = [&](int code) -> const KnownOption* {
    if (code >= 256) return &known[static_cast<std::size_t>(code - 256)];
    for (const KnownOption& option : known) {
      if (option.short_name != 0 && option.short_name == code) return &option;
    }
    return nullptr;
  };
  const int argc = static_cast<int>(copies.size());
  opterr = 0;
  optind = 0;
  for (;;) {
    const int code =
        getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
    if (code == -1) break;
    if (code == 1) {
      split.words.emplace_back(optarg);
    } else if (code == '?' || code == ':') {
      if (!split.unknown_option) {
        split.unknown_option =
            word_at_fault(optopt, copies[static_cast<std::size_t>(optind - 1)], known);
        split.missing_value = code == ':';
      }
    } else if (const KnownOption* option = option_of(code)) {
      split.options.emplace_back(option->name, option->takes_value ? optarg : "");
    }
  }
  // After "--", the rest.
  for (int i = optind; i < argc; ++i)
    split.words.push_back(copies[static_cast<std::size_t>(i)]);
  return split;
}

}  // namespace qv
