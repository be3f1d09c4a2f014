#include "common/options.h"

#include <getopt.h>

#include <algorithm>
#include <vector>

#include "common/ascii.h"

namespace qv {
namespace {

// The name an option word was written with, without its dashes and its value: "u" for "--u=1"
// and for "-u".
std::string_view written_name(std::string_view word) {
  word.remove_prefix(word.starts_with("--") ? 2 : word.starts_with('-') ? 1 : 0);
  return word.substr(0, word.find('='));
}

// The optimal string alignment distance without regard to case: how many letters to leave
// out, add, change or swap with their neighbour, the slips of typing a name.
std::size_t slip_distance(std::string_view a, std::string_view b) {
  // Three rows of the distance table: two rows back (for a swap), the last, and this one.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && ascii_lower(a[i - 1]) == ascii_lower(b[j - 2]) &&
          ascii_lower(a[i - 2]) == ascii_lower(b[j - 1])) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

bool begins_without_case(std::string_view name, std::string_view start) {
  return start.size() <= name.size() &&
         equals_ignoring_ascii_case(name.substr(0, start.size()), start);
}

// The options `name` most likely meant: those it is the start of, or else those a slip or two
// away (one in a name of up to five letters), all equally near, in the table's order.
std::vector<std::string_view> nearest_options(std::string_view name,
                                              std::span<const KnownOption> known) {
  std::vector<std::string_view> nearest;
  if (name.empty()) return nearest;
  std::size_t best = name.size() + 1;
  for (const KnownOption& option : known) {
    const std::string_view candidate = option.name;
    const std::size_t distance =
        begins_without_case(candidate, name) ? 0 : slip_distance(name, candidate);
    if (distance > std::max<std::size_t>(1, candidate.size() / 3) || distance > best) continue;
    if (distance < best) nearest.clear();
    best = distance;
    nearest.push_back(candidate);
  }
  return nearest;
}

std::string did_you_mean(std::string_view name, std::span<const KnownOption> known) {
  const std::vector<std::string_view> nearest = nearest_options(name, known);
  if (nearest.empty()) return {};
  std::string hint = "did you mean ";
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    if (i > 0) hint.append(i + 1 == nearest.size() ? " or " : ", ");
    hint.append("--").append(nearest[i]);
  }
  return hint + "?";
}

// The first fault of the command line, and what the sysop likely meant by it.
void note_fault(SplitCommandLine& split, std::string written, bool missing_value,
                std::string hint) {
  if (split.unknown_option) return;
  split.unknown_option = std::move(written);
  split.missing_value = missing_value;
  split.hint = std::move(hint);
}

// A word getopt_long could not take, or took for an option it only begins: one that begins
// with "--" is named as written, up to any "="; of a word of short options, the letter at
// fault. `taken_for` is the option getopt_long took the word for, if any, which is the one
// meant when it is written in full with a value it does not take.
void note_unknown(SplitCommandLine& split, const std::string& word, int short_letter,
                  const KnownOption* taken_for, std::span<const KnownOption> known) {
  const std::string_view name = written_name(word);
  if (!word.starts_with("--")) {
    note_fault(split, std::string("-") + static_cast<char>(short_letter), false,
               did_you_mean(name, known));
  } else if (taken_for != nullptr && name == taken_for->name) {
    note_fault(split, "--" + std::string(name), false,
               "--" + std::string(name) + " takes no value");
  } else {
    note_fault(split, "--" + std::string(name), false, did_you_mean(name, known));
  }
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
    // The word getopt_long reads next, or goes on reading: the words stay in place, and optind
    // moves past a word only once all of it is read.
    const std::size_t at = static_cast<std::size_t>(std::max(optind, 1));
    const std::string& word = at < copies.size() ? copies[at] : copies.front();
    const int code =
        getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
    if (code == -1) break;
    if (code == 1) {
      split.words.emplace_back(optarg);
      continue;
    }
    const bool fault = code == '?' || code == ':';
    const KnownOption* option = option_of(fault ? optopt : code);
    // getopt_long takes any unambiguous start of a name for the name.
    const bool in_full =
        !word.starts_with("--") || (option != nullptr && written_name(word) == option->name);
    if (code == '?' || !in_full) {
      note_unknown(split, word, optopt, option, known);
    } else if (code == ':' || (option->takes_value && *optarg == '\0')) {
      const bool is_long = word.starts_with("--");
      note_fault(split,
                 is_long ? "--" + std::string(option->name) : std::string{'-', option->short_name},
                 true, {});
    } else {
      split.options.emplace_back(option->name, option->takes_value ? optarg : "");
    }
  }
  // After "--", the rest.
  for (int i = optind; i < argc; ++i)
    split.words.push_back(copies[static_cast<std::size_t>(i)]);
  return split;
}

}  // namespace qv
