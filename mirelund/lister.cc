#include "mirelund/lister.h"

#include <cstring>

#include "common/text_builder.h"
#include "common/users_file.h"

namespace qv {
namespace {

static_assert(kMirelundCredit.size() == 54, "the credit fills the banner line to 80 columns");

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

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

int run_mirelund(FileOps& files, Screen& screen, std::span<const std::string> arguments) {
  print_banner(screen);
  if (arguments.size() != 1) {
    screen.put("Format: MIRELUND <USERS.BBS>\n\n");
    return kExitFailure;
  }

  const std::string& path = arguments[0];
  UsersFile users;
  int open_error = 0;
  if (!users.open(files, path, /*writable=*/false, &open_error)) {
    // No line end: the shell's prompt follows on the same line.
    screen.put("ERROR - Unable to open user file: ");
    screen.put(path);
    return kExitFailure;
  }

  print_header(screen);
  std::string row;  // reused for every user
  const WalkResult walk = users.walk(/*write_back=*/false, [&](UserRecord& record, std::int64_t) {
    row.clear();
    append_ratio_row(row, record);
    screen.put(row);
  });
  // Nothing was written, so closing a read-only file has nothing to lose.
  users.close();

  if (walk.failure != WalkFailureKind::none) {
    // A listing that stops short must not look complete: no closing rule, and a failed status.
    std::string line = "ERROR - Unable to read user file: ";
    line.append(std::strerror(walk.error));
    screen.put_line(line);
    return kExitFailure;
  }
  if (walk.fragment_bytes != 0) print_fragment_warning(screen, walk.fragment_bytes);
  print_closing_rule(screen);
  return kExitSuccess;
}

}  // namespace qv
