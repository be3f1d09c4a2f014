#include "quorvint/check.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/file_ops.h"
#include "common/text_builder.h"
#include "common/user_record.h"
#include "quorvint/board_access.h"
#include "quorvint/config.h"
#include "quorvint/level_adjust.h"
#include "quorvint/lottery.h"
#include "quorvint/mass_edit.h"
#include "quorvint/output_file.h"
#include "quorvint/run_log.h"
#include "quorvint/state_file.h"

namespace qv {
namespace {

// The messages of the fatal error exit that this file adds. The manual explains each of them
// (its check reads this table, between the two marks).
// Fatal messages: begin
constexpr std::string_view kWarningsMadeErrors = "--strict made the warnings errors";
// Fatal messages: end

constexpr std::string_view kNoProblems = "no problems found";

// A line's text as a diagnostic quotes it, without the quotes: a tab or a stray carriage
// return shows, and the listing stays one line per line.
std::string shown(std::string_view text) {
  const std::string in_quotes = quoted(text);
  return in_quotes.substr(1, in_quotes.size() - 2);
}

// One check of the board, and what it shows.
class Checking {
 public:
  Checking(Platform& platform, Diagnostics& diagnostics)
      : ops_(platform.files),
        screen_(platform.screen),
        diagnostics_(diagnostics),
        environment_(platform.environment) {}

  int check(std::span<const std::string> words);

 private:
  // As a run says it: what exactly is wrong, then the screen's message.
  void fault(const Failure& failure) {
    if (!failure.detail.empty()) diagnostics_.note(failure.detail);
    diagnostics_.note(failure.text());
    ++faults_;
  }
  std::string absolute(const std::string& path) const {
    return path.starts_with('/') || directory_.empty() ? path : directory_ + "/" + path;
  }
  void show(std::string_view label, std::string_view value) {
    std::string line;
    TextBuilder(line).text(label).text(": ").text(value);
    screen_.put_line(line);
  }

  void find_directory();
  ProtectedFiles state_file_identity();
  std::optional<Failure> check_log_target() const;
  void check_mass_edit(std::span<const std::string> words);
  void warn_of_bonuses_off_the_ladder(const std::vector<LineTakenAs>& lines);
  void show_lines(const std::vector<LineTakenAs>& lines);
  void show_users_file();
  void show_verdict();

  FileOps& ops_;
  Screen& screen_;
  Diagnostics& diagnostics_;
  const std::function<std::optional<std::string>(std::string_view)>& environment_;
  std::string directory_;
  Settings settings_;
  ConfigFiles files_;
  int faults_ = 0;
};

int Checking::check(std::span<const std::string> words) {
  find_directory();
  std::vector<LineTakenAs> lines;
  ConfigRequest request;
  // The users file is opened to read only, and still refused when the run could not write it.
  request.access = kOnlyReadTheBoard;
  request.run_files = state_file_identity();
  request.diagnostics = &diagnostics_;
  request.environment = environment_;
  request.lines_read = &lines;
  const std::optional<Failure> config_fault = read_config(ops_, request, settings_, files_);
  if (config_fault) {
    fault(*config_fault);
  } else {
    if (settings_.auto_adjust) warn_of_bonuses_off_the_ladder(lines);
    check_mass_edit(words);
  }
  const std::optional<Failure> state_fault = check_state_file(ops_);
  if (state_fault) fault(*state_fault);
  // As a run begins its log: after the configuration, which names the bulletins it must not be.
  const std::optional<Failure> log_fault =
      settings_.log_enabled ? check_log_target() : std::nullopt;
  if (log_fault) fault(*log_fault);

  show_lines(lines);
  show_users_file();
  show("state file", absolute(kLotteryStateFileName));
  if (settings_.log_enabled) show("log", absolute(kRunLogFileName));
  constexpr std::string_view kBulletinLabels[] = {"graphics bulletin", "ascii bulletin"};
  for (std::size_t format = 0; format < kBulletinFormats; ++format) {
    const std::string& path = files_.bulletin_file_paths[format];
    if (!path.empty()) show(kBulletinLabels[format], absolute(path));
  }
  show_verdict();
  return faults_;
}

void Checking::find_directory() {
  if (const int error = ops_.current_directory(&directory_)) {
    directory_.clear();
    diagnostics_.note(
        with_reason("cannot find the current directory's path; paths are shown as written", error));
  }
}

// So that the users file is refused when it is QUORVINT.BBS, as in a run, which has it open.
ProtectedFiles Checking::state_file_identity() {
  FileInfo info;
  if (ops_.stat_path(kLotteryStateFileName, &info, /*follow_links=*/true) != 0 ||
      !info.is_regular) {
    return {};
  }
  return {{info, kLotteryStateFileName}};
}

std::optional<Failure> Checking::check_log_target() const {
  OutputTarget target;
  const std::optional<Failure> problem = log_target_problem(ops_, settings_, files_, &target);
  if (problem) return cannot_create_log(*problem);
  return std::nullopt;
}

// As a run reads the words after the configuration.
void Checking::check_mass_edit(std::span<const std::string> words) {
  EditRule rule;
  bool requested = false;
  if (auto failure = read_mass_edit(words, diagnostics_, &rule, &requested)) fault(*failure);
}

// The run gives the screen's configuration warning for each record such a bonus reaches, the
// first night it reaches one; said here, it is said before any night, once for each rule and
// level.
void Checking::warn_of_bonuses_off_the_ladder(const std::vector<LineTakenAs>& lines) {
  std::vector<const LineTakenAs*> rule_lines;  // by msgcall_rules
  for (const LineTakenAs& line : lines) {
    if (line.directive == Directive::rule) rule_lines.push_back(&line);
  }
  for (const BonusOffTheLadder& bonus : bonuses_off_the_ladder(settings_)) {
    const LineTakenAs& line = *rule_lines[static_cast<std::size_t>(bonus.rule)];
    std::string text;
    TextBuilder out(text);
    out.text("QUORVINT.CFG line ").number(line.number).text(": ").text(quoted(line.text));
    out.text(" was taken as ").text(directive_texts(Directive::rule).in_a_message);
    out.text(": its bonus of ")
        .number(settings_.msgcall_rules[static_cast<std::size_t>(bonus.rule)].bonus)
        .text(" takes a user ");
    out.text(bonus.from_default_level ? "without uploads and downloads, at the default level "
                                      : "at the level ");
    out.number(bonus.from).text(bonus.from_default_level ? ", to " : " to ").number(bonus.to);
    out.text(
        ", which is not one of the levels; such a user keeps the level the record has, with a "
        "warning");
    // The rule reads as it looks; it is the ladder that does not fit it.
    diagnostics_.warning(text, WarningKind::about_the_data);
  }
}

void Checking::show_lines(const std::vector<LineTakenAs>& lines) {
  std::string text;
  TextBuilder out(text);
  for (const LineTakenAs& line : lines) {
    out.text("line ").number_left(line.number, 5).left(directive_name(line.directive), 15);
    out.text(shown(line.text)).byte('\n');
  }
  screen_.put(text);
}

void Checking::show_users_file() {
  if (!files_.users_file.is_open()) return;
  show("users file", absolute(files_.users_file_path));
  const std::uint64_t length = files_.users_identity.size;
  std::string records;
  TextBuilder out(records);
  out.number(static_cast<std::int64_t>(length / kUserRecordSize));
  if (length % kUserRecordSize != 0) {
    out.text(" and a partial record of ")
        .number(static_cast<std::int64_t>(length % kUserRecordSize))
        .text(" bytes");
  }
  show("records", records);
}

// The last line: what the check found, as its exit status says it.
void Checking::show_verdict() {
  const int warnings = diagnostics_.warnings();
  std::string text = "check: ";
  if (faults_ == 0 && warnings == 0) text += kNoProblems;
  if (faults_ > 0) text += counted(faults_, "error");
  if (faults_ > 0 && warnings > 0) text += " and ";
  if (warnings > 0) text += counted(warnings, "warning");
  screen_.put_line(text);
}

}  // namespace

int run_check(Platform& platform, Diagnostics& diagnostics, std::span<const std::string> words) {
  return Checking(platform, diagnostics).check(words);
}

std::optional<Failure> log_target_problem(FileOps& ops, const Settings& settings,
                                          const ConfigFiles& files, OutputTarget* target) {
  if (auto problem = check_output_target(ops, kRunLogFileName, files.protected_files, target)) {
    return problem;
  }
  for (std::size_t format = 0; settings.top_enabled && format < kBulletinFormats; ++format) {
    if (files.bulletin_targets[format].target == target->target) {
      return Failure{"it is a bulletin of the TOP line too"};
    }
  }
  return std::nullopt;
}

Failure cannot_create_log(const Failure& problem) {
  Failure failure = Failure::in_what_the_sysop_wrote("Unable to create quorvint.log");
  failure.detail = "cannot replace quorvint.log: " + problem.text();
  failure.path = kRunLogFileName;
  return failure;
}

std::optional<Failure> refuse_misreadings(const Diagnostics& diagnostics) {
  const int misreadings = diagnostics.misreadings();
  if (misreadings == 0) return std::nullopt;
  Failure failure = Failure::in_what_the_sysop_wrote(std::string(kWarningsMadeErrors));
  std::string& detail = failure.detail;
  TextBuilder out(detail);
  out.text("--strict made ");
  if (misreadings == diagnostics.warnings()) {
    out.text(misreadings == 1 ? "the warning above an error" : "the ");
    if (misreadings > 1) out.number(misreadings).text(" warnings above errors");
  } else {
    out.number(misreadings).text(" of the ").number(diagnostics.warnings());
    out.text(" warnings above errors");
  }
  failure.detail_ends_with_the_board = true;
  return failure;
}

}  // namespace qv
