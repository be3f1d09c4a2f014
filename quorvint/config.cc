#include "quorvint/config.h"

#include <algorithm>
#include <cstring>

#include "quorvint/number_text.h"

namespace qv {
namespace {

constexpr char kCtrlZ = 0x1A;

// Configuration lines are C strings: a zero byte ends the line's text.
std::string_view up_to_zero_byte(std::string_view line) {
  return line.substr(0, std::min(line.find('\0'), line.size()));
}

std::optional<std::string_view> read_lottery_line(std::string_view line, Settings& settings) {
  constexpr std::string_view kError = "Error in LOTTERY line of QUORVINT.CFG";
  if (line == "LOTTERY OFF") {
    settings.lottery_enabled = false;
    return std::nullopt;
  }
  FieldScanner scan(line);
  const auto keyword = scan.word();
  const auto winners = scan.integer();
  const auto level = scan.integer();
  if (keyword != "LOTTERY" || !winners || *winners < 1 || *winners > 10 || !level || *level < 1 ||
      *level > 32000) {
    return kError;
  }
  settings.lottery_winners = *winners;
  settings.lottery_level = *level;
  settings.lottery_enabled = true;
  return std::nullopt;
}

std::optional<std::string_view> read_top_line(FileOps& ops, std::string_view line,
                                              Settings& settings, ConfigFiles& files,
                                              const ProtectedFiles& protected_files) {
  constexpr std::string_view kError = "Error in TOP line of QUORVINT.CFG";
  if (line == "TOP OFF") {
    settings.top_enabled = false;
    return std::nullopt;
  }
  FieldScanner scan(line);
  if (scan.word() != "TOP") return kError;
  // One path for each format, each checked as soon as it is read.
  for (std::size_t format = 0; format < kBulletinFormats; ++format) {
    const auto path = scan.word();
    if (!path) return kError;
    settings.bulletin_paths[format] = *path;
    OutputTarget& target = files.bulletin_targets[format];
    if (check_output_target(ops, settings.bulletin_paths[format], protected_files, &target)) {
      return kError;
    }
    // Both bulletins in one file would leave the board a mixture of the two.
    for (std::size_t other = 0; other < format; ++other) {
      if (files.bulletin_targets[other].target == target.target) return kError;
    }
  }
  settings.top_enabled = true;
  return std::nullopt;
}

// The users file, and the files no bulletin may replace.
std::optional<std::string_view> open_users_file(FileOps& ops, const ConfigRequest& request,
                                                Settings& settings, ConfigFiles& files,
                                                ProtectedFiles& protected_files) {
  constexpr std::string_view kError = "Unable to open USERS.BBS file specified in QUORVINT.CFG";
  int error = 0;
  if (!files.users_file.open(ops, settings.users_path, request.users_file_writable, &error) ||
      files.users_file.identify(&files.users_identity) != 0) {
    return kError;
  }
  for (const ProtectedFile& file : request.run_files) {
    // QUORVINT.BBS as the users file: a draw would write its day into the first user's name.
    if (files.users_identity.is_same_file(file.info)) return kError;
  }
  protected_files = request.run_files;
  protected_files.push_back({files.users_identity, "the users file"});
  return std::nullopt;
}

std::optional<std::string_view> read_directives(ConfigLineReader& reader, FileOps& ops,
                                                const ConfigRequest& request, Settings& settings,
                                                ConfigFiles& files) {
  std::string line;

  if (!reader.next_config_line(line)) return "USERS.BBS must be specified in QUORVINT.CFG";
  settings.users_path = line;
  ProtectedFiles protected_files;
  if (auto fault = open_users_file(ops, request, settings, files, protected_files)) return fault;

  constexpr std::string_view kModeError =
      "either AUTOLOG or NOAUTO must be specified in QUORVINT.CFG";
  if (!reader.next_config_line(line)) return kModeError;
  if (line == "NOAUTO") {
    settings.auto_adjust = false;
    return std::nullopt;
  } else if (line == "AUTOLOG ON") {
    settings.log_enabled = true;
  } else if (line == "AUTOLOG OFF") {
    settings.log_enabled = false;
  } else {
    return kModeError;
  }

  if (!reader.next_config_line(line)) return "LOTTERY line missing from QUORVINT.CFG";
  if (auto fault = read_lottery_line(line, settings)) return fault;

  if (!reader.next_config_line(line)) return "TOP line missing from QUORVINT.CFG";
  if (auto fault = read_top_line(ops, line, settings, files, protected_files)) return fault;

  if (!reader.next_config_line(line)) {
    return "Default security level not specified in QUORVINT.CFG";
  }
  settings.default_level = read_integer_text(line).value;
  if (settings.default_level == 0) {
    return "Unable to parse default security level from QUORVINT.CFG";
  }

  if (!reader.next_config_line(line)) {
    return "Security levels to auto-adjust not specified in QUORVINT.CFG";
  }
  if (!parse_levels(line, settings)) return "Unable to parse security levels from QUORVINT.CFG";

  if (!reader.next_config_line(line)) return "UL:DL ratios not specified in QUORVINT.CFG";
  if (!parse_ratio_limits(line, settings)) return "Unable to parse UL:DL ratios from QUORVINT.CFG";

  if (!reader.next_config_line(line)) return "Ratio type not specified in QUORVINT.CFG";
  if (line == "RATIO K") {
    settings.ratio_in_kb = true;
  } else if (line != "RATIO TIMES") {
    return "Invalid ratio type specified in QUORVINT.CFG";
  }

  while (reader.next_config_line(line))
    parse_msgcall_rule(line, settings);
  return std::nullopt;
}

}  // namespace

int ConfigLineReader::next_char() {
  for (;;) {
    if (ended_) return -1;
    if (position_ == length_) {
      const IoResult got = ops_.read(file_, buffer_.data(), buffer_.size());
      if (got.error != 0 || got.bytes == 0) {
        read_failed_ = got.error != 0;
        ended_ = true;
        return -1;
      }
      position_ = 0;
      length_ = got.bytes;
    }
    const char c = buffer_[position_++];
    if (c == '\r') continue;
    if (c == kCtrlZ) {
      ended_ = true;
      return -1;
    }
    return static_cast<unsigned char>(c);
  }
}

bool ConfigLineReader::read_piece(std::string& line) {
  line.clear();
  while (line.size() < kMaxConfigLine) {
    const int c = next_char();
    if (c < 0) break;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

bool ConfigLineReader::next_config_line(std::string& line) {
  for (;;) {
    if (!read_piece(line)) return false;
    line.resize(up_to_zero_byte(line).size());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.front() != ';') return true;
  }
}

bool parse_levels(std::string_view line, Settings& settings) {
  settings.level_count = 0;
  std::size_t p = 0;
  while (p < line.size()) {
    settings.ladder[static_cast<std::size_t>(settings.level_count)].level =
        read_integer_text(line.substr(p)).value;
    ++settings.level_count;
    p = std::min(line.find(' ', p), line.size());
    if (settings.level_count == kMaxLevels && p + 1 < line.size()) return false;
    ++p;
  }
  return true;
}

bool parse_ratio_limits(std::string_view line, Settings& settings) {
  int count = 0;
  std::size_t p = 0;
  for (;;) {
    p = line.find_first_not_of(' ', p);
    if (p == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', p), line.size());
    if (count == kMaxLevels) return false;
    settings.ladder[static_cast<std::size_t>(count++)].ratio_limit =
        read_decimal_text(line.substr(p, end - p)).value;
    p = end;
  }
  return count == settings.level_count;
}

void parse_msgcall_rule(std::string_view line, Settings& settings) {
  if (settings.msgcall_rule_count == kMaxMsgCallRules) return;
  FieldScanner scan(line);
  const auto bound = scan.number();
  const auto bonus = scan.integer();
  if (!bound || !bonus || *bonus == 0) return;
  settings.msgcall_rules[static_cast<std::size_t>(settings.msgcall_rule_count++)] = {*bound,
                                                                                     *bonus};
}

std::optional<std::string_view> read_config(FileOps& ops, const ConfigRequest& request,
                                            Settings& settings, ConfigFiles& files) {
  int error = 0;
  // Only a regular file: a link to a device or a FIFO would be read for ever, or never.
  const FileHandle file = open_regular_file(ops, kConfigFileName, OpenMode::read_only, &error);
  if (file == kNoFile) return "QUORVINT.CFG missing";
  ConfigRequest with_config = request;
  FileInfo config_identity;
  if (!ops.stat(file, &config_identity, &error)) {
    ops.close(file);
    return "Unable to read QUORVINT.CFG";
  }
  with_config.run_files.push_back({config_identity, "QUORVINT.CFG"});
  ConfigLineReader reader(ops, file);
  auto fault = read_directives(reader, ops, with_config, settings, files);
  ops.close(file);
  // A read that failed cut the text short: whatever was read cannot be trusted as the whole
  // configuration, and a run on part of it would rewrite the users file with the wrong rules.
  if (reader.read_failed()) return "Unable to read QUORVINT.CFG";
  return fault;
}

}  // namespace qv
