/*
 * Renders a ConfigText to file bytes and works out what the tests expect of it: line numbers and
 * the check listing. One function puts the lines in order, and both the rendering and the
 * numbering go through it, so the numbers agree with the bytes. The listing takes its numbers from
 * there in turn.
 */
#include "tests/support/config_text.h"

#include <algorithm>
#include <string_view>

#include "common/diagnostics.h"

namespace qv::testing {
namespace {

// One line of the file without its line end, and the line of the builder it is or precedes.
struct WrittenLine {
  // Points into the strings of the ConfigText, which must outlive the list.
  std::string_view text;
  Directive line;
};

// The file's lines in order.
std::vector<WrittenLine> lines_of(const ConfigText& config) {
  const auto holds = [&config](Directive line) {
    return !config.ends_before || line < *config.ends_before;
  };
  std::vector<WrittenLine> lines;
  const auto add_lines_before = [&](Directive line) {
    const auto it = config.lines_before.find(line);
    if (it == config.lines_before.end()) return;
    for (const std::string& text : it->second)
      lines.push_back({text, line});
  };
  const auto directive_lines = config.directive_lines();
  for (std::size_t place = 0; place < directive_lines.size(); ++place) {
    // Relies on the Directive values following the order of directive_lines(), starting at 0.
    const auto line = static_cast<Directive>(place);
    // Added before the end is tested, so a file that ends before LOTTERY still keeps the comments
    // written above that line.
    add_lines_before(line);
    if (!holds(line)) return lines;
    lines.push_back({*directive_lines[place], line});
  }
  add_lines_before(Directive::rule);
  if (holds(Directive::rule)) {
    for (const std::string& rule : config.rules)
      lines.push_back({rule, Directive::rule});
  }
  return lines;
}

}  // namespace

std::string ConfigText::text() const {
  const std::vector<WrittenLine> lines = lines_of(*this);
  std::string bytes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bytes += lines[i].text;
    // last_line_ended matters for the last line alone; the earlier ones always get their line end.
    if (i + 1 < lines.size() || last_line_ended) bytes += line_end;
  }
  return bytes + after_text;
}

int ConfigText::line_of(Directive line) const {
  ConfigText whole = *this;
  // With the end removed, a line past the file's end still gets the number it would have.
  whole.ends_before.reset();
  const auto before = whole.lines_before.find(line);
  const int written_before =
      before == whole.lines_before.end() ? 0 : static_cast<int>(before->second.size());
  int number = 1;
  for (const WrittenLine& written : lines_of(whole)) {
    if (written.line >= line) break;
    ++number;
  }
  return number + written_before;
}

std::string check_listing_line(int number, Directive taken_as, const std::string& text) {
  std::string line = "line " + std::to_string(number);
  line.resize(std::max<std::size_t>(line.size(), 10), ' ');
  line += directive_name(taken_as);
  line.resize(std::max<std::size_t>(line.size(), 25), ' ');
  const std::string shown = quoted(text);  // control bytes as a diagnostic writes them
  // Drops the first and last characters, the quotes that quoted() puts around the text.
  return line + shown.substr(1, shown.size() - 2) + "\n";
}

std::string check_listing(const ConfigText& config, Directive last,
                          std::optional<Directive> left_out) {
  std::string listing;
  const auto directive_lines = config.directive_lines();
  for (std::size_t place = 0; place < directive_lines.size(); ++place) {
    const auto line = static_cast<Directive>(place);
    if (line > last) return listing;
    if (left_out && line == *left_out) continue;
    // With TOP left out, the default level line is shown as TOP but keeps its own number, since
    // the line left out still stands in the file as an empty one. The place can't fall below 0,
    // because a line after left_out has at least one before it.
    const auto taken_as = left_out && line > *left_out ? static_cast<Directive>(place - 1) : line;
    listing += check_listing_line(config.line_of(line), taken_as, *directive_lines[place]);
  }
  // Needed when `last` is the last directive: the loop then runs out without returning.
  if (last < Directive::rule) return listing;
  for (std::size_t i = 0; i < config.rules.size(); ++i) {
    // Rules are written one after another with nothing between them, so the number of the first
    // plus i is exact.
    listing += check_listing_line(config.line_of(Directive::rule) + static_cast<int>(i),
                                  Directive::rule, config.rules[i]);
  }
  return listing;
}

}  // namespace qv::testing
