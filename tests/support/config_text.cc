/*
 * Renders a ConfigText as the bytes of a configuration file. lines_of collects the lines in file
 * order as views into the config's own strings, and text() joins them with the line end and
 * appends the trailing bytes. The views stay valid only while that config is alive and unchanged.
 */
#include "tests/support/config_text.h"

#include <string_view>
#include <utility>

namespace qv::testing {
namespace {

// The file's lines in order, without their line ends.
std::vector<std::string_view> lines_of(const ConfigText& config) {
  const std::pair<ConfigLine, const std::string*> directives[] = {
      {ConfigLine::users, &config.users},
      {ConfigLine::mode, &config.mode},
      {ConfigLine::lottery, &config.lottery},
      {ConfigLine::top, &config.top},
      {ConfigLine::default_level, &config.default_level},
      {ConfigLine::levels, &config.levels},
      {ConfigLine::ratios, &config.ratios},
      {ConfigLine::ratio_type, &config.ratio_type},
  };
  const auto holds = [&config](ConfigLine line) {
    // Compares enumerators, so ConfigLine has to stay in file order. With ends_before set to top,
    // users, mode and lottery are held and the rest are not.
    return !config.ends_before || line < *config.ends_before;
  };
  std::vector<std::string_view> lines;
  const auto add_lines_before = [&](ConfigLine line) {
    const auto it = config.lines_before.find(line);
    if (it == config.lines_before.end()) return;
    for (const std::string& text : it->second)
      lines.push_back(text);
  };
  for (const auto& [line, text] : directives) {
    add_lines_before(line);
    // Tested after the extra lines are added, so those attached to the line where the file ends
    // are still written.
    if (!holds(line)) return lines;
    lines.push_back(*text);
  }
  add_lines_before(ConfigLine::rules);
  if (holds(ConfigLine::rules)) {
    for (const std::string& rule : config.rules)
      lines.push_back(rule);
  }
  return lines;
}

}  // namespace

std::string ConfigText::text() const {
  const std::vector<std::string_view> lines = lines_of(*this);
  std::string bytes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bytes += lines[i];
    if (i + 1 < lines.size() || last_line_ended) bytes += line_end;
  }
  return bytes + after_text;
}

}  // namespace qv::testing
