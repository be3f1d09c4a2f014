#include "quorvint/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/board_path.h"
#include "common/link_rule.h"
#include "common/text_builder.h"
#include "quorvint/number_text.h"

namespace qv {
namespace {

constexpr char kCtrlZ = 0x1A;

// The messages of the fatal error exit, in the order the file is read. The manual explains
// each of them (its check reads this table, between the two marks).
// Fatal messages: begin
constexpr std::string_view kConfigMissing = "QUORVINT.CFG missing";
constexpr std::string_view kConfigUnreadable = "Unable to read QUORVINT.CFG";
constexpr std::string_view kUsersMissing = "USERS.BBS must be specified in QUORVINT.CFG";
constexpr std::string_view kUsersUnopened =
    "Unable to open USERS.BBS file specified in QUORVINT.CFG";
constexpr std::string_view kModeFault =
    "either AUTOLOG or NOAUTO must be specified in QUORVINT.CFG";
constexpr std::string_view kLotteryMissing = "LOTTERY line missing from QUORVINT.CFG";
constexpr std::string_view kLotteryFault = "Error in LOTTERY line of QUORVINT.CFG";
constexpr std::string_view kTopMissing = "TOP line missing from QUORVINT.CFG";
constexpr std::string_view kTopFault = "Error in TOP line of QUORVINT.CFG";
constexpr std::string_view kDefaultMissing = "Default security level not specified in QUORVINT.CFG";
constexpr std::string_view kDefaultFault =
    "Unable to parse default security level from QUORVINT.CFG";
constexpr std::string_view kLevelsMissing =
    "Security levels to auto-adjust not specified in QUORVINT.CFG";
constexpr std::string_view kLevelsFault = "Unable to parse security levels from QUORVINT.CFG";
constexpr std::string_view kRatiosMissing = "UL:DL ratios not specified in QUORVINT.CFG";
constexpr std::string_view kRatiosFault = "Unable to parse UL:DL ratios from QUORVINT.CFG";
constexpr std::string_view kRatioTypeMissing = "Ratio type not specified in QUORVINT.CFG";
constexpr std::string_view kRatioTypeFault = "Invalid ratio type specified in QUORVINT.CFG";
// Fatal messages: end

// Configuration lines are C strings: a zero byte ends the line's text.
std::string_view up_to_zero_byte(std::string_view line) {
  return line.substr(0, std::min(line.find('\0'), line.size()));
}

// What a path's lookup found wrong; the system's reason only where it adds something.
std::string resolution_problem(const Failure& failure) {
  if (failure.what.starts_with("set ")) return failure.what;  // an unset drive letter
  return failure.text();
}

// What a sysop cannot see in a path: a blank at either end.
std::string blanks_hint(std::string_view path) {
  if (path.starts_with(' ') || path.ends_with(' ')) {
    return " (the line has a blank at its " + std::string(path.ends_with(' ') ? "end" : "start") +
           ", which is part of the path)";
  }
  return {};
}

// "LOTTERY OFF " for "LOTTERY OFF": the word compared whole, blanks and all.
bool is_padded(std::string_view line, std::string_view keyword) {
  const std::size_t first = line.find_first_not_of(" \t");
  const std::size_t last = line.find_last_not_of(" \t");
  return first != std::string_view::npos && line != keyword &&
         line.substr(first, last - first + 1) == keyword;
}

Failure config_fault(std::string_view message) {
  return Failure::in_what_the_sysop_wrote(std::string(message));
}

// "10 20 30 40", in quotes, "was taken as the default level (the 5th directive)": where a line
// is missing, each line after it is read as the directive before its own, and only this says so.
std::string taken_as(std::string_view line, Directive directive) {
  const DirectiveTexts& names = directive_texts(directive);
  std::string text = quoted(line);
  TextBuilder(text).text(" was taken as ").text(names.in_a_message);
  if (!names.place.empty()) TextBuilder(text).text(" (the ").text(names.place).text(" directive)");
  return text;
}

// The runs of characters other than the space: the ratio line's values.
int count_words(std::string_view line) {
  int words = 0;
  for (std::size_t p = line.find_first_not_of(' '); p != std::string_view::npos;
       p = line.find_first_not_of(' ', line.find(' ', p))) {
    ++words;
  }
  return words;
}

// What follows a directive's value, blanks at its start left out: empty when only blanks do.
std::string_view beyond_blanks(std::string_view rest) {
  std::size_t start = 0;
  while (start < rest.size() && is_white_space(rest[start]))
    ++start;
  return rest.substr(start);
}

// One reading of QUORVINT.CFG: the file's lines top to bottom, and where each fault and doubt
// is said. A fault returns the message of the fatal error exit; what it is exactly, with the
// line it is on, goes to standard error.
class ConfigReading {
 public:
  ConfigReading(ConfigLineReader& reader, FileOps& ops, const ConfigRequest& request,
                Settings& settings, ConfigFiles& files)
      : reader_(reader),
        ops_(ops),
        request_(request),
        settings_(settings),
        files_(files),
        names_(ops) {}

  std::optional<Failure> read_directives();
  // After a fault at a line: when that line and the ones after it read as the directives one
  // place later, says above which line one seems to be missing. Reads on, saying nothing else.
  void say_if_a_line_seems_missing();

  // The steps of the table of directives: each reads line_ as its directive.
  std::optional<Failure> open_users_file();
  std::optional<Failure> read_mode_line();
  std::optional<Failure> read_lottery_line();
  std::optional<Failure> read_top_line();
  std::optional<Failure> read_default_level();
  std::optional<Failure> read_levels_line();
  std::optional<Failure> read_ratio_line();
  std::optional<Failure> read_ratio_type();

 private:
  // A line read as a placed directive, and whether it read as it looks: no warning, no fault.
  struct PlacedLine {
    int number = 0;
    std::string text;
    Directive directive = Directive::users_file;
    bool clean = false;
  };

  // The next significant line, taken as `directive`.
  bool next_line(Directive directive) {
    if (!reader_.next_config_line(line_)) return false;
    directive_ = directive;
    if (request_.lines_read != nullptr) {
      request_.lines_read->push_back({reader_.line_number(), directive, line_});
    }
    return true;
  }
  std::string taken_as() const { return qv::taken_as(line_, directive_); }
  int warnings() const {
    return request_.diagnostics != nullptr ? request_.diagnostics->warnings() : 0;
  }
  // "QUORVINT.CFG line 7: <text>"
  void note(std::string_view text) const {
    if (request_.diagnostics != nullptr) request_.diagnostics->note(at_line().append(text));
  }
  void warn(std::string_view text, WarningKind kind) const {
    if (request_.diagnostics != nullptr) {
      request_.diagnostics->warning(at_line().append(text), kind);
    }
  }
  // For a value that the directive reads whole, followed by text it leaves unread.
  void warn_of_unread(std::string_view read_as, std::string_view rest) const {
    const std::string_view unread = beyond_blanks(rest);
    if (unread.empty()) return;
    warn(taken_as() + " and reads as " + std::string(read_as) + "; the rest of the line, " +
             quoted(unread) + ", is not read",
         WarningKind::misreading);
  }
  std::string at_line(int line) const {
    std::string at;
    TextBuilder(at).text("QUORVINT.CFG line ").number(line).text(": ");
    return at;
  }
  std::string at_line() const { return at_line(reader_.line_number()); }
  // For a line that is not there: the file ended where it should have been.
  Failure missing(const DirectiveTexts& directive) const {
    if (request_.diagnostics != nullptr) {
      std::string text;
      TextBuilder(text).text("QUORVINT.CFG ends before its ").text(directive.line).text(" line");
      request_.diagnostics->note(text);
    }
    return config_fault(directive.missing_message);
  }
  std::optional<std::string> environment(std::string_view name) const {
    return request_.environment ? request_.environment(name) : std::nullopt;
  }

  // The fault of the directive line_ was taken as.
  Failure line_fault() const;
  std::optional<Failure> check_bulletin(std::size_t format, std::string_view path);
  void read_rules();
  void check_default_level_is_on_the_ladder() const;
  bool has_decimal_comma() const;
  bool reads_one_place_later(std::size_t first, const std::vector<std::string>& after) const;

  ConfigLineReader& reader_;
  FileOps& ops_;
  const ConfigRequest& request_;
  Settings& settings_;
  ConfigFiles& files_;
  FileOpsNames names_;
  std::string line_;
  Directive directive_ = Directive::users_file;  // what line_ was taken as
  int default_level_line_ = 0;
  std::string default_level_text_;
  std::vector<PlacedLine> placed_lines_;
  bool fault_at_a_line_ = false;  // the last placed line is the one the reading stopped at
};

// The table of directives, in the file's order: each directive's names, its messages and its
// step. A new directive is a row here, its step above and its value in Settings.
struct DirectiveEntry {
  DirectiveTexts texts;
  std::optional<Failure> (ConfigReading::*read)() = nullptr;  // none after the placed ones
};
constexpr DirectiveEntry kDirectives[] = {
    {{"users file", "the users file", "1st", "first significant", kUsersMissing, kUsersUnopened},
     &ConfigReading::open_users_file},
    {{"mode", "the mode", "2nd", "mode", kModeFault, kModeFault}, &ConfigReading::read_mode_line},
    {{"lottery", "the LOTTERY line", "3rd", "LOTTERY", kLotteryMissing, kLotteryFault},
     &ConfigReading::read_lottery_line},
    {{"top", "the TOP line", "4th", "TOP", kTopMissing, kTopFault}, &ConfigReading::read_top_line},
    {{"default level", "the default level", "5th", "default level", kDefaultMissing, kDefaultFault},
     &ConfigReading::read_default_level},
    {{"levels", "the levels", "6th", "levels", kLevelsMissing, kLevelsFault},
     &ConfigReading::read_levels_line},
    {{"ratios", "the ratio limits", "7th", "ratios", kRatiosMissing, kRatiosFault},
     &ConfigReading::read_ratio_line},
    {{"ratio type", "the ratio type", "8th", "ratio type", kRatioTypeMissing, kRatioTypeFault},
     &ConfigReading::read_ratio_type},
    {{"rule", "a message:call rule", "", "", "", ""}},
    {{"rule (ignored)", "a message:call rule", "", "", "", ""}},
};
static_assert(std::size(kDirectives) == static_cast<std::size_t>(Directive::ignored_rule) + 1);

const DirectiveEntry& entry_of(Directive directive) {
  return kDirectives[static_cast<std::size_t>(directive)];
}

Failure ConfigReading::line_fault() const {
  return config_fault(entry_of(directive_).texts.fault_message);
}

std::optional<Failure> ConfigReading::read_directives() {
  for (std::size_t place = 0; place < kPlacedDirectives; ++place) {
    const auto directive = static_cast<Directive>(place);
    const DirectiveEntry& entry = entry_of(directive);
    const int warnings_before = warnings();
    if (!next_line(directive)) return missing(entry.texts);
    std::optional<Failure> fault = (this->*entry.read)();
    placed_lines_.push_back(
        {reader_.line_number(), line_, directive, !fault && warnings() == warnings_before});
    if (fault) {
      fault_at_a_line_ = true;
      return fault;
    }
    // After NOAUTO nothing more is read.
    if (!settings_.auto_adjust) return std::nullopt;
  }
  read_rules();
  check_default_level_is_on_the_ladder();
  return std::nullopt;
}

// The line a fault is at is no proof that a line is missing, and a line that read as it looks
// is no place to start a shift: the likely place is the first of the lines just above the
// fault that each warned, from which on every line reads one place later.
void ConfigReading::say_if_a_line_seems_missing() {
  if (request_.diagnostics == nullptr || !fault_at_a_line_) return;
  reader_.stop_warning();
  std::vector<std::string> after;
  std::string line;
  while (after.size() < kPlacedDirectives && reader_.next_config_line(line))
    after.push_back(line);
  std::size_t first = placed_lines_.size() - 1;
  while (first > 0 && !placed_lines_[first - 1].clean)
    --first;
  for (; first < placed_lines_.size(); ++first) {
    if (!reads_one_place_later(first, after)) continue;
    std::string text;
    TextBuilder(text)
        .text("QUORVINT.CFG: a line may be missing above line ")
        .number(placed_lines_[first].number)
        .text(": from there on, each line reads as the directive after the one it was taken as");
    request_.diagnostics->note(text);
    return;
  }
}

// Reads the placed lines from `first` on, then the lines `after` them, each as the directive
// one place after its own, on copies: nothing of this reading is kept or said.
bool ConfigReading::reads_one_place_later(std::size_t first,
                                          const std::vector<std::string>& after) const {
  DiscardSink discard;
  Diagnostics quiet(discard, "quorvint");
  ConfigRequest request;
  request.access = request_.access;
  request.run_files = request_.run_files;
  request.diagnostics = &quiet;
  request.environment = request_.environment;
  Settings settings = settings_;
  ConfigFiles files;
  files.protected_files = files_.protected_files;
  ConfigReading trial(reader_, ops_, request, settings, files);

  std::vector<std::string_view> lines;
  for (std::size_t i = first; i < placed_lines_.size(); ++i)
    lines.push_back(placed_lines_[i].text);
  lines.insert(lines.end(), after.begin(), after.end());
  const std::size_t faulted = placed_lines_.size() - 1 - first;
  bool levels_read = false;
  std::size_t place = static_cast<std::size_t>(placed_lines_[first].directive) + 1;
  for (std::size_t i = 0; i < lines.size(); ++i, ++place) {
    // Rule lines are never a fault; only the line the reading stopped at must be a rule.
    if (place >= kPlacedDirectives) return i > faulted || scan_msgcall_rule(lines[i]).has_value();
    const auto directive = static_cast<Directive>(place);
    trial.line_ = lines[i];
    trial.directive_ = directive;
    // When the levels line is the one missing, the ratio line may hold any number of limits.
    if (directive == Directive::ratios && !levels_read) {
      settings.level_count = std::min(count_words(lines[i]), kMaxLevels);
    }
    if ((trial.*entry_of(directive).read)()) return false;
    levels_read = levels_read || directive == Directive::levels;
    if (!settings.auto_adjust) return true;
  }
  return true;
}

std::optional<Failure> ConfigReading::open_users_file() {
  settings_.users_path = line_;
  ResolvedPath resolved;
  if (auto failure = resolve_board_path(
          names_, settings_.users_path, PathUse::must_exist,
          [this](std::string_view name) { return environment(name); }, &resolved)) {
    // A plain name that is not there needs no more words than the system's own.
    const bool plain = settings_.users_path.find_first_of(":\\") == std::string::npos &&
                       failure->error == ENOENT && failure->what.starts_with("no \"");
    note(taken_as() + " and cannot be opened: " +
         (plain ? std::string(std::strerror(failure->error)) : resolution_problem(*failure)) +
         blanks_hint(settings_.users_path));
    return line_fault();
  }
  files_.users_file_path = resolved.path;
  const std::string found =
      resolved.changed ? " (found as " + quoted(resolved.path) + ")" : std::string();
  // The run writes into the users file: a link that anyone could have planted on its way
  // would point it at another file.
  std::optional<Failure> failure = check_links_on_path(ops_, resolved.path);
  if (failure) {
    note(taken_as() + " and cannot be opened" + found + ": " + failure->text());
    return line_fault();
  }
  failure = files_.users_file.open(ops_, resolved.path, request_.access.open);
  // Only reading, the run still refuses a file that it could not write, as the run would.
  if (!failure && !request_.access.changes_the_board()) {
    if (const int error = ops_.check_writable(resolved.path)) failure = Failure{"", error};
  }
  if (failure) {
    note(taken_as() + " and cannot be opened" + found + ": " + open_problem(failure->error) +
         blanks_hint(settings_.users_path));
    return line_fault();
  }
  if (const int stat_error = files_.users_file.identify(&files_.users_identity)) {
    note(with_reason(taken_as() + " and cannot be examined" + found, stat_error));
    return line_fault();
  }
  for (const ProtectedFile& file : request_.run_files) {
    // QUORVINT.BBS as the users file: a draw would write its day into the first user's name.
    if (files_.users_identity.is_same_file(file.info)) {
      note(taken_as() + found + ", but it is " + file.description + ", not a users file");
      return line_fault();
    }
  }
  files_.protected_files = request_.run_files;
  files_.protected_files.push_back({files_.users_identity, "the users file"});
  return std::nullopt;
}

std::optional<Failure> ConfigReading::read_mode_line() {
  if (line_ == "NOAUTO") {
    settings_.auto_adjust = false;
  } else if (line_ == "AUTOLOG ON") {
    settings_.log_enabled = true;
  } else if (line_ == "AUTOLOG OFF") {
    settings_.log_enabled = false;
  } else {
    note(taken_as() +
         " and is none of NOAUTO, AUTOLOG ON and AUTOLOG OFF (upper case, one space, nothing "
         "before or after)");
    return line_fault();
  }
  return std::nullopt;
}

std::optional<Failure> ConfigReading::read_lottery_line() {
  if (line_ == "LOTTERY OFF") {
    settings_.lottery_enabled = false;
    return std::nullopt;
  }
  FieldScanner scan(line_);
  const auto keyword = scan.word();
  const auto winners = scan.integer();
  const auto level = scan.integer();
  std::string_view problem;
  if (is_padded(line_, "LOTTERY OFF")) {
    problem = "LOTTERY OFF must stand alone, with no blank before or after it";
  } else if (keyword != "LOTTERY") {
    problem = "the line is neither LOTTERY OFF nor LOTTERY <winners> <level>";
  } else if (!winners || *winners < 1 || *winners > 10) {
    problem = "the number of winners must be 1 to 10";
  } else if (!level || *level < 1 || *level > 32000) {
    problem = "the lottery level must be 1 to 32000";
  }
  if (!problem.empty()) {
    note(taken_as() + ": " + std::string(problem));
    return line_fault();
  }
  settings_.lottery_winners = *winners;
  settings_.lottery_level = *level;
  settings_.lottery_enabled = true;
  const std::string read_as =
      counted(*winners, "winner") + " at the level " + std::to_string(*level);
  if (!scan.integers_fit()) {
    warn(taken_as() + " and reads as " + read_as +
             " (a number beyond 16 bits keeps its low 16 bits)",
         WarningKind::misreading);
  }
  warn_of_unread(read_as, scan.unread());
  return std::nullopt;
}

std::optional<Failure> ConfigReading::read_top_line() {
  if (line_ == "TOP OFF") {
    settings_.top_enabled = false;
    return std::nullopt;
  }
  if (is_padded(line_, "TOP OFF")) {
    note(taken_as() + ": TOP OFF must stand alone, with no blank before or after it");
    return line_fault();
  }
  FieldScanner scan(line_);
  if (scan.word() != "TOP") {
    note(taken_as() + ": the line is neither TOP OFF nor TOP <graphics file> <ASCII file>");
    return line_fault();
  }
  // One path for each format, each checked as soon as it is read.
  for (std::size_t format = 0; format < kBulletinFormats; ++format) {
    const auto path = scan.word();
    if (!path) {
      note(taken_as() + ": the line names " + (format == 0 ? "no bulletin" : "one bulletin") +
           "; it needs the graphics one and the ASCII one");
      return line_fault();
    }
    if (auto fault = check_bulletin(format, *path)) return fault;
  }
  settings_.top_enabled = true;
  warn_of_unread("the bulletins " + quoted(settings_.bulletin_paths[kGraphicsBulletin]) + " and " +
                     quoted(settings_.bulletin_paths[kAsciiBulletin]),
                 scan.unread());
  return std::nullopt;
}

std::optional<Failure> ConfigReading::check_bulletin(std::size_t format, std::string_view path) {
  settings_.bulletin_paths[format] = path;
  const std::string& written = settings_.bulletin_paths[format];
  ResolvedPath resolved;
  if (auto failure = resolve_board_path(
          names_, written, PathUse::may_create,
          [this](std::string_view name) { return environment(name); }, &resolved)) {
    note(taken_as() + ": cannot replace the bulletin " + quoted(written) + ": " +
         resolution_problem(*failure));
    return line_fault();
  }
  OutputTarget& target = files_.bulletin_targets[format];
  if (auto problem = check_output_target(ops_, resolved.path, files_.protected_files, &target)) {
    note(taken_as() + ": cannot replace the bulletin " + quoted(written) + ": " + problem->text());
    return line_fault();
  }
  target.written = written;
  // Both bulletins in one file would leave the board a mixture of the two.
  for (std::size_t other = 0; other < format; ++other) {
    if (files_.bulletin_targets[other].target == target.target) {
      note(taken_as() + ": both bulletins are " + quoted(target.target) +
           "; each needs a file of its own");
      return line_fault();
    }
  }
  files_.bulletin_file_paths[format] = resolved.path;
  return std::nullopt;
}

std::optional<Failure> ConfigReading::read_default_level() {
  default_level_line_ = reader_.line_number();
  default_level_text_ = line_;
  const IntegerText level = read_integer_text(line_);
  settings_.default_level = level.value;
  if (settings_.default_level == 0) {
    note(taken_as() + (!level.has_digits ? " and does not begin with a number"
                       : level.fits      ? " and reads as the level 0, which is not allowed"
                                         : " and is beyond 16 bits: it reads as the level 0, "
                                           "which is not allowed"));
    return line_fault();
  }
  const std::string read_as = "the level " + std::to_string(settings_.default_level);
  if (!level.fits) {
    warn(taken_as() + " and is beyond 16 bits: it reads as " + read_as, WarningKind::misreading);
  }
  warn_of_unread(read_as, std::string_view(line_).substr(level.end));
  return std::nullopt;
}

std::optional<Failure> ConfigReading::read_levels_line() {
  if (!parse_levels(line_, settings_)) {
    note(taken_as() + " and holds more than 10 levels (each space starts another value)");
    return line_fault();
  }
  std::string read;
  TextBuilder out(read);
  for (const Rung& rung : settings_.rungs()) {
    out.byte(' ').number(rung.level);
  }
  bool cut = false;
  for (std::size_t p = 0; p < line_.size();) {
    cut = cut || !read_integer_text(std::string_view(line_).substr(p)).fits;
    p = line_.find(' ', p);
    if (p == std::string::npos) break;
    ++p;
  }
  // The levels line is read at every space: two spaces read a value twice, a trailing space a
  // 0, and a tab or a comma ends a value without starting the next.
  const bool plain = line_.find("  ") == std::string::npos && !line_.starts_with(' ') &&
                     line_.find_first_not_of("0123456789 -+") == std::string::npos;
  if (has_decimal_comma()) {
    warn(taken_as() + " and reads as" + read +
             ": a comma ends a level, and levels are whole numbers separated by single spaces",
         WarningKind::misreading);
    return std::nullopt;
  }
  if (!plain || cut) {
    warn(taken_as() + " and reads as" + read +
             " (levels are whole numbers of 16 bits, separated by single spaces)",
         WarningKind::misreading);
  }
  return std::nullopt;
}

std::optional<Failure> ConfigReading::read_ratio_line() {
  if (!parse_ratio_limits(line_, settings_)) {
    note(taken_as() + " and holds " + counted(count_words(line_), "ratio limit") + " for " +
         counted(settings_.level_count, "level") + " (only spaces separate them)");
    return line_fault();
  }
  // Each value is the number at the start of its run of non-spaces; anything after it is lost.
  bool cut = false;
  for (std::size_t p = line_.find_first_not_of(' '); p != std::string::npos;
       p = line_.find_first_not_of(' ', line_.find(' ', p))) {
    const std::size_t end = std::min(line_.find(' ', p), line_.size());
    cut = cut || read_decimal_text(std::string_view(line_).substr(p, end - p)).end != end - p;
  }
  if (cut) {
    std::string read;
    TextBuilder out(read);
    for (const Rung& rung : settings_.rungs()) {
      char number[64];
      std::snprintf(number, sizeof number, " %g", rung.ratio_limit);
      out.text(number);
    }
    warn(taken_as() + " and reads as" + read +
             (has_decimal_comma()
                  ? ": a comma ends the number before it, and ratio limits take \".\" as the "
                    "decimal point"
                  : " (each value is the number at the start of its word)"),
         WarningKind::misreading);
  }
  return std::nullopt;
}

std::optional<Failure> ConfigReading::read_ratio_type() {
  if (line_ == "RATIO K") {
    settings_.ratio_in_kb = true;
  } else if (line_ != "RATIO TIMES") {
    note(taken_as() + " and is neither RATIO K nor RATIO TIMES");
    return line_fault();
  }
  return std::nullopt;
}

void ConfigReading::read_rules() {
  while (next_line(Directive::rule)) {
    const std::optional<MsgCallRule> rule = scan_msgcall_rule(line_);
    // A line the run does not use, listed as what it is.
    if (request_.lines_read != nullptr &&
        (!rule || settings_.msgcall_rule_count == kMaxMsgCallRules)) {
      request_.lines_read->back().directive = Directive::ignored_rule;
    }
    if (!rule) {
      warn(quoted(line_) + " is no message:call rule (a ratio and a bonus other than 0, as " +
               "\"4 20\")" +
               (has_decimal_comma() ? ": a comma ends the number before it, and a ratio takes "
                                      "\".\" as the decimal point"
                                    : "") +
               "; it is ignored",
           WarningKind::misreading);
      continue;
    }
    if (!parse_msgcall_rule(line_, settings_)) {
      warn(quoted(line_) + " comes after ten rules; only ten are kept, and it is ignored",
           WarningKind::misreading);
      continue;
    }
    FieldScanner scan(line_);
    scan.number();
    scan.integer();
    if (has_decimal_comma() || !scan.integers_fit()) {
      char bound[64];
      std::snprintf(bound, sizeof bound, "%g", rule->ratio_bound);
      warn(quoted(line_) + " reads as the rule " + bound + " " + std::to_string(rule->bonus) +
               (has_decimal_comma() ? ": a comma ends the number before it"
                                    : " (a bonus beyond 16 bits keeps its low 16 bits)"),
           WarningKind::misreading);
    }
  }
}

void ConfigReading::check_default_level_is_on_the_ladder() const {
  const std::int16_t level = settings_.default_level;
  const std::int16_t lowest = settings_.rungs().front().level;
  const std::int16_t highest = settings_.rungs().back().level;
  // Below the lowest rung or above the highest, the level is clamped to that end.
  if (settings_.is_ladder_level(level) || level < lowest || level > highest) return;
  if (request_.diagnostics == nullptr) return;
  std::string text = at_line(default_level_line_);
  TextBuilder(text)
      .text(qv::taken_as(default_level_text_, Directive::default_level))
      .text(": the level ")
      .number(level)
      .text(
          " is not one of the levels; a user without uploads and downloads keeps the level "
          "the record has, with a warning");
  // The line reads as it looks; it is the ladder, or the board, that does not fit it.
  request_.diagnostics->warning(text, WarningKind::about_the_data);
}

// "0,25" reads as 0: a comma between digits is no decimal point.
bool ConfigReading::has_decimal_comma() const {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t p = line_.find(','); p != std::string::npos; p = line_.find(',', p + 1)) {
    if (p > 0 && p + 1 < line_.size() && is_digit(line_[p - 1]) && is_digit(line_[p + 1])) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Each of these makes the lines read other than an editor shows them.
void ConfigLineReader::check_text_form() {
  if (diagnostics_ == nullptr || length_ == 0) return;
  const std::string_view start(buffer_.data(), length_);
  if (start.starts_with("\xEF\xBB\xBF")) {
    diagnostics_->warning(
        "QUORVINT.CFG begins with a UTF-8 byte-order mark, which becomes part of line 1; save "
        "it as plain text",
        WarningKind::misreading);
  } else if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF") ||
             std::count(start.begin(), start.end(), '\0') * 4 > static_cast<long>(length_)) {
    diagnostics_->warning(
        "QUORVINT.CFG looks like UTF-16 text; save it as plain text (ASCII or code page 437)",
        WarningKind::misreading);
  } else if (start.find('\r') != std::string_view::npos &&
             start.find('\n') == std::string_view::npos) {
    diagnostics_->warning(
        "QUORVINT.CFG has carriage returns but no line feeds, so it reads as one long line; "
        "save it with DOS or Unix line ends",
        WarningKind::misreading);
  }
}

// The rest of a long comment would otherwise be read as a directive, and name the line nowhere.
void ConfigLineReader::warn_of_long_line() {
  if (diagnostics_ == nullptr || long_line_warned_ == line_number_) return;
  long_line_warned_ = line_number_;
  std::string text;
  TextBuilder(text)
      .text("QUORVINT.CFG line ")
      .number(line_number_)
      .text(
          " is longer than 254 characters; its rest, from the 255th character on, is read as "
          "the next line");
  diagnostics_->warning(text, WarningKind::misreading);
}

int ConfigLineReader::next_char() {
  for (;;) {
    if (ended_) return -1;
    if (position_ == length_) {
      const IoResult got = ops_.read(file_, buffer_.data(), buffer_.size());
      if (got.error != 0 || got.bytes == 0) {
        read_error_ = got.error;
        ended_ = true;
        return -1;
      }
      position_ = 0;
      length_ = got.bytes;
      if (first_read_) check_text_form();
      first_read_ = false;
    }
    const char c = buffer_[position_++];
    if (c == '\r') continue;
    if (c == kCtrlZ) {
      ended_ = true;
      return -1;
    }
    if (c == '\n') ++physical_line_;
    return static_cast<unsigned char>(c);
  }
}

bool ConfigLineReader::read_piece(std::string& line) {
  line.clear();
  line_number_ = physical_line_;
  while (line.size() < kMaxConfigLine) {
    const int c = next_char();
    if (c < 0) break;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // A line of exactly 254 characters leaves only its line feed, which makes no line.
  if (piece_was_cut_ && !line.empty() && line != "\n") warn_of_long_line();
  piece_was_cut_ = line.size() == kMaxConfigLine && line.back() != '\n';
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

const DirectiveTexts& directive_texts(Directive directive) {
  return entry_of(directive).texts;
}

std::string_view directive_name(Directive directive) {
  return directive_texts(directive).listed;
}

std::vector<std::string_view> config_fault_messages() {
  std::vector<std::string_view> messages = {kConfigMissing, kConfigUnreadable};
  for (std::size_t place = 0; place < kPlacedDirectives; ++place) {
    for (const std::string_view message :
         {kDirectives[place].texts.missing_message, kDirectives[place].texts.fault_message}) {
      if (std::find(messages.begin(), messages.end(), message) == messages.end()) {
        messages.push_back(message);
      }
    }
  }
  return messages;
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

std::optional<MsgCallRule> scan_msgcall_rule(std::string_view line) {
  FieldScanner scan(line);
  const auto bound = scan.number();
  const auto bonus = scan.integer();
  if (!bound || !bonus || *bonus == 0) return std::nullopt;
  return MsgCallRule{*bound, *bonus};
}

bool parse_msgcall_rule(std::string_view line, Settings& settings) {
  if (settings.msgcall_rule_count == kMaxMsgCallRules) return false;
  const std::optional<MsgCallRule> rule = scan_msgcall_rule(line);
  if (!rule) return false;
  settings.msgcall_rules[static_cast<std::size_t>(settings.msgcall_rule_count++)] = *rule;
  return true;
}

std::optional<Failure> read_config(FileOps& ops, const ConfigRequest& request, Settings& settings,
                                   ConfigFiles& files) {
  int error = 0;
  // Only a regular file: a link to a device or a FIFO would be read for ever, or never.
  const FileHandle file = open_regular_file(ops, kConfigFileName, OpenMode::read_only, &error);
  if (file == kNoFile) {
    if (request.diagnostics != nullptr) {
      // A job started from cron runs where cron puts it: the directory is the likely fault.
      std::string directory;
      if (ops.current_directory(&directory) != 0) directory = "the current directory";
      request.diagnostics->note(
          error == EINVAL || error == EISDIR
              ? "QUORVINT.CFG in " + directory + " is not a regular file"
              : with_reason("cannot open QUORVINT.CFG in " + directory, error));
    }
    return config_fault(kConfigMissing);
  }
  ConfigRequest with_config = request;
  FileInfo config_identity;
  if (!ops.stat(file, &config_identity, &error)) {
    ops.close(file);
    if (request.diagnostics != nullptr) {
      request.diagnostics->note(with_reason("cannot read QUORVINT.CFG", error));
    }
    return config_fault(kConfigUnreadable);
  }
  with_config.run_files.push_back({config_identity, "QUORVINT.CFG"});
  ConfigLineReader reader(ops, file, request.diagnostics);
  ConfigReading reading(reader, ops, with_config, settings, files);
  auto fault = reading.read_directives();
  // A read that failed cut the text short: whatever was read cannot be trusted as the whole
  // configuration, and a run on part of it would rewrite the users file with the wrong rules.
  const bool cut_short = reader.read_failed();
  const int read_error = reader.read_error();
  if (fault && !cut_short) reading.say_if_a_line_seems_missing();
  ops.close(file);
  if (cut_short) {
    if (request.diagnostics != nullptr) {
      request.diagnostics->note(with_reason("cannot read QUORVINT.CFG", read_error));
    }
    return config_fault(kConfigUnreadable);
  }
  return fault;
}

}  // namespace qv
