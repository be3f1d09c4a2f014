#include "mirelund/lister.h"

#include <cerrno>
#include <cstring>

#include "common/failure.h"
#include "common/text_builder.h"
#include "common/users_file.h"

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
    "Usage: mirelund <USERS.BBS>\n"
    "       mirelund --help | --version\n"
    "\n"
    "Lists every user of a Remote Access users file: name, security level,\n"
    "uploads:downloads and [messages:calls]. It only reads the file, and while\n"
    "quorvint commits a run to it, it waits, so that the listing is of a whole run\n"
    "(unless a run was broken off while it made its changes: the next quorvint run\n"
    "finishes them).\n"
    "\n"
    "Options:\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 after a complete listing; 1 for a wrong command line, a file that\n"
    "cannot be opened or read, or a listing that could not be written.\n"
    "\n"
    "Environment: QUORVINT_SCREEN=utf8 or cp437 chooses the screen's character set.\n"
    "See mirelund(1).\n";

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

int listing_written(Screen& screen, Diagnostics& diagnostics, int status) {
  return standard_output_failed(screen, diagnostics) ? kExitStopped : status;
}

}  // namespace

int run_mirelund(FileOps& files, Screen& screen, Diagnostics& diagnostics,
                 std::span<const std::string> arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "--version") {
      screen.put(argument == "--help" ? kHelpText : kVersionText);
      return listing_written(screen, diagnostics, kExitSuccess);
    }
  }
  print_banner(screen);
  const bool unknown_option = !arguments.empty() && arguments[0].starts_with("--");
  if (arguments.size() != 1 || unknown_option) {
    screen.put("Format: MIRELUND <USERS.BBS>\n\n");
    listing_written(screen, diagnostics, kExitStopped);
    return kExitStopped;
  }

  const std::string& path = arguments[0];
  UsersFile users;
  if (auto failure = users.open(files, path, OpenMode::read_only)) {
    // No line end: the shell's prompt follows on the same line.
    screen.put("ERROR - Unable to open user file: ");
    screen.put(path);
    diagnostics.note("cannot open " + quoted(path) + ": " + open_problem(failure->error));
    listing_written(screen, diagnostics, kExitStopped);
    return kExitStopped;
  }
  wait_for_whole_file(users, path, diagnostics);

  print_header(screen);
  std::string row;  // reused for every user
  const WalkResult walk = users.walk([&](UserRecord& record, std::int64_t) {
    row.clear();
    append_ratio_row(row, record);
    screen.put(row);
  });
  // Nothing was written, so closing a read-only file has nothing to lose.
  users.close();

  if (walk.error != 0) {
    // A listing that stops short must not look complete: no closing rule, and a failed status.
    std::string line = "ERROR - Unable to read user file: ";
    line.append(std::strerror(walk.error));
    screen.put_line(line);
    listing_written(screen, diagnostics, kExitStopped);
    return kExitStopped;
  }
  if (walk.fragment_bytes != 0) print_fragment_warning(screen, walk.fragment_bytes);
  print_closing_rule(screen);
  return listing_written(screen, diagnostics, kExitSuccess);
}

}  // namespace qv
