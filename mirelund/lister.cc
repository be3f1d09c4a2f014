#include "mirelund/lister.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/board_path.h"
#include "common/failure.h"
#include "common/options.h"
#include "common/text_builder.h"
#include "common/users_file.h"
#include "mirelund/data_listing.h"

namespace qv {
namespace {

static_assert(kMirelundCredit.size() == 54, "the credit fills the banner line to 80 columns");

constexpr char kRuleByte = '\xC4';

void print_banner(Screen& screen) {
  std::string first = "Mirelund ver. 2.31 \xFE ";
  first.append(kMirelundCredit);
  screen.put_line(first);
  screen.put("                   \xFE Program to display summary of user's ratios.\n\n");
}

void print_header(Screen& screen) {
  screen.put("                                 Access\n");
  screen.put("User Name                        Level   Upload:Download Ratio  [Msgs:Calls]\n");
  std::string rule(32, kRuleByte);
  rule.push_back(' ');
  rule.append(7, kRuleByte);
  rule.push_back(' ');
  rule.append(35, kRuleByte);
  screen.put_line(rule);
}

void print_closing_rule(Screen& screen) {
  screen.put_line(std::string(76, kRuleByte));
}

void print_fragment_warning(Screen& screen, std::size_t fragment_bytes) {
  std::string line;
  TextBuilder(line)
      .text("Warning: the users file ends in a partial record of ")
      .number(static_cast<std::int64_t>(fragment_bytes))
      .text(" bytes");
  screen.put_line(line);
}

}  // namespace

void append_ratio_row(std::string& out, const UserRecord& record) {
  TextBuilder(out)
      .left(user_display_name(record), 31)
      .byte(' ')
      .number_left(get_field_unsigned(record, Field::security_level), 5)
      .spaces(4)
      .number_right(uploads(record), 5)
      .byte(':')
      .number_left(downloads(record), 5)
      .text("    [")
      .number(msgs(record))
      .byte(':')
      .number(calls(record))
      .text("]\n");
}

namespace {

constexpr std::string_view kVersionText = "mirelund 2.31\n";

constexpr std::string_view kHelpText =
    "Usage: mirelund [--csv | --json] <USERS.BBS>\n"
    "       mirelund --help | --version\n"
    "\n"
    "Lists every user of a Remote Access users file: name, security level,\n"
    "uploads:downloads and [messages:calls]. It only reads the file, and while\n"
    "quorvint commits a run to it, it waits, so that the listing is of a whole run\n"
    "(unless a run was broken off while it made its changes: the next quorvint run\n"
    "finishes them). The path may be one the board writes, such as C:\\RA\\USERS.BBS.\n"
    "\n"
    "Options:\n"
    "  --csv       list every record as a row of CSV (with a header row), in UTF-8\n"
    "  --json      list every record as a JSON object on a line of its own, in UTF-8\n"
    "  -h, --help  show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 after a complete listing; 1 for a wrong command line, a file that\n"
    "cannot be opened or read, or a listing that could not be written. A reader that\n"
    "goes away (mirelund USERS.BBS | head) ends the listing by SIGPIPE.\n"
    "\n"
    "Environment: QUORVINT_SCREEN=utf8 or cp437 chooses the screen's character set;\n"
    "QUORVINT_DRIVE_C (and so on) names the directory a board's drive C: is.\n"
    "See mirelund(1).\n";

constexpr KnownOption kOptions[] = {
    {.name = "help", .short_name = 'h'},
    {.name = "version"},
    {.name = "csv"},
    {.name = "json"},
};

constexpr std::string_view kUsageText = "Format: MIRELUND <USERS.BBS>\n\n";

// The screen's listing is the system's; the data forms are for scripts and web pages.
enum class ListingForm { screen, csv, json_lines };

ListingForm form_asked_for(const SplitCommandLine& command_line) {
  if (command_line.has("csv")) return ListingForm::csv;
  if (command_line.has("json")) return ListingForm::json_lines;
  return ListingForm::screen;
}

std::optional<Failure> check_command_line(const SplitCommandLine& command_line) {
  std::string problem;
  if (command_line.unknown_option) {
    problem = "unknown option " + quoted(*command_line.unknown_option) +
              "; the options are --csv, --json, --help and --version";
  } else if (command_line.has("csv") && command_line.has("json")) {
    problem = "--csv and --json are two forms of the listing; give one of them";
  } else if (command_line.words.empty()) {
    problem = "no users file is named; give the path of one";
  } else if (command_line.words.size() > 1) {
    problem = std::to_string(command_line.words.size()) +
              " paths are given; mirelund lists one users file";
  }
  if (problem.empty()) return std::nullopt;
  Failure failure(std::move(problem));
  failure.screen_text = kUsageText;
  if (command_line.unknown_option) failure.hint = command_line.hint;
  return failure;
}

// Why `written` could not be found, as quorvint says it of its users file: the system's reason
// alone for a plain name that is not there, the variable to set for a drive letter without
// one, and otherwise where the search stopped, and why.
std::string resolution_problem(std::string_view written, const Failure& failure) {
  const bool plain = written.find_first_of(":\\") == std::string_view::npos &&
                     failure.error == ENOENT && failure.what.starts_with("no \"");
  if (plain) return std::strerror(failure.error);
  if (failure.what.starts_with("set ")) return failure.what;
  return failure.text();
}

std::string count_of_records(std::int64_t records) {
  return std::to_string(records) + (records == 1 ? " record" : " records");
}

// One listing: its form, where it goes, and the one way it stops.
class Listing {
 public:
  Listing(ListerPlatform& platform, ListingForm form) : platform_(platform), form_(form) {
    // Data is UTF-8 already, and goes out as it is made.
    if (form_ != ListingForm::screen) screen().set_form(ScreenForm::cp437);
  }

  Screen& screen() { return platform_.screen; }
  bool on_the_screen() const { return form_ == ListingForm::screen; }

  void begin() {
    if (on_the_screen()) {
      print_header(screen());
    } else if (form_ == ListingForm::csv) {
      std::string header;
      append_csv_header(header);
      screen().put(header);
    }
  }

  void put_record(const UserRecord& record, std::int64_t position) {
    row_.clear();
    switch (form_) {
      case ListingForm::screen:
        append_ratio_row(row_, record);
        break;
      case ListingForm::csv:
        append_csv_row(row_, record, position);
        break;
      case ListingForm::json_lines:
        json_.append(row_, record, position);
        break;
    }
    screen().put(row_);
  }

  // A fragment is no record: the screen says so before its closing rule, the data forms on
  // standard error, so that the data stays data.
  void end(std::size_t fragment_bytes) {
    if (!on_the_screen()) {
      if (fragment_bytes != 0) {
        platform_.diagnostics.warning("the users file ends in a partial record of " +
                                          std::to_string(fragment_bytes) +
                                          " bytes; it is not listed",
                                      WarningKind::about_the_data);
      }
      return;
    }
    if (fragment_bytes != 0) print_fragment_warning(screen(), fragment_bytes);
    print_closing_rule(screen());
  }

  // Says why the listing stopped: in the system's words on the screen (the data forms keep
  // standard output for data alone), and on standard error.
  int stop(const Failure& failure, std::string_view consequence = {}) {
    if (on_the_screen()) screen().put(failure.screen_text);
    platform_.diagnostics.note(failure.text().append(consequence));
    if (!failure.hint.empty()) platform_.diagnostics.note(failure.hint);
    standard_output_failed(screen(), platform_.diagnostics);
    return kExitStopped;
  }

  int finished() {
    return standard_output_failed(screen(), platform_.diagnostics) ? kExitStopped : kExitSuccess;
  }

 private:
  ListerPlatform& platform_;
  ListingForm form_;
  std::string row_;  // reused for every record
  JsonLineWriter json_;
};

// Opens the users file that `written` names, which may be a path as the board writes it.
std::optional<Failure> open_users_file(ListerPlatform& platform, const std::string& written,
                                       UsersFile& users) {
  FileOpsNames names(platform.files);
  ResolvedPath resolved;
  std::string problem;
  if (auto failure = resolve_board_path(names, written, PathUse::must_exist, platform.environment,
                                        &resolved)) {
    problem = ": " + resolution_problem(written, *failure);
  } else if (auto failure = users.open(platform.files, resolved.path, OpenMode::read_only)) {
    const std::string found =
        resolved.changed ? " (found as " + quoted(resolved.path) + ")" : std::string();
    problem = found + ": " + open_problem(failure->error);
  } else {
    return std::nullopt;
  }
  Failure failure("cannot open " + quoted(written) + problem);
  // No line end: the shell's prompt follows on the same line.
  failure.screen_text = "ERROR - Unable to open user file: " + written;
  return failure;
}

// A shared lock: quorvint holds its exclusive lock from before it reads the file until its
// changes are all in it, so the listing waits for a run's commit and never shows half of one.
void wait_for_whole_file(UsersFile& users, const std::string& path, Diagnostics& diagnostics) {
  int error = users.lock(LockMode::shared, /*wait=*/false);
  if (error == EWOULDBLOCK) {
    diagnostics.note("waiting for quorvint to finish with " + path);
    error = users.lock(LockMode::shared, /*wait=*/true);
  }
  if (error != 0) {
    diagnostics.note(with_reason("cannot lock " + path, error) + "; listing it as it is");
  }
}

}  // namespace

int run_mirelund(ListerPlatform& platform, std::span<const std::string> arguments) {
  const SplitCommandLine command_line = split_options("mirelund", arguments, kOptions);
  if (command_line.has("help") || command_line.has("version")) {
    platform.screen.put(command_line.has("help") ? kHelpText : kVersionText);
    return standard_output_failed(platform.screen, platform.diagnostics) ? kExitStopped
                                                                         : kExitSuccess;
  }
  Listing listing(platform, form_asked_for(command_line));
  if (listing.on_the_screen()) print_banner(platform.screen);
  if (auto failure = check_command_line(command_line)) return listing.stop(*failure);

  const std::string& path = command_line.words[0];
  UsersFile users;
  if (auto failure = open_users_file(platform, path, users)) return listing.stop(*failure);
  wait_for_whole_file(users, path, platform.diagnostics);

  listing.begin();
  const WalkResult walk = users.walk(
      [&](UserRecord& record, std::int64_t position) { listing.put_record(record, position); });
  // Nothing was written, so closing a read-only file has nothing to lose.
  users.close();

  if (walk.error != 0) {
    // A listing that stops short must not look complete: no closing rule, and a failed status.
    Failure failure("cannot read " + quoted(path), walk.error);
    failure.screen_text = with_reason("ERROR - Unable to read user file", walk.error) + "\n";
    return listing.stop(failure, "; the listing stops after " + count_of_records(walk.records));
  }
  listing.end(walk.fragment_bytes);
  return listing.finished();
}

}  // namespace qv
