#include "mirelund/lister.h"

#include <cstring>

#include "common/format.h"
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
  std::string line = "Warning: the users file ends in a partial record of ";
  append_decimal(line, static_cast<std::int64_t>(fragment_bytes));
  line.append(" bytes");
  screen.put_line(line);
}

// The longest row: a name of 35 characters, every number at its widest, the line end.
constexpr std::size_t kMaxRowLength = 35 + 1 + 5 + 4 + 6 + 1 + 6 + 5 + 6 + 1 + 6 + 2;

// Writes the row at `out` and returns its end; the buffer holds at least kMaxRowLength bytes.
char* put_ratio_row(char* out, const UserRecord& record) {
  const std::string_view name = user_display_name(record);
  out = put_text(out, name);
  if (name.size() < 31) out = put_spaces(out, 31 - name.size());
  *out++ = ' ';
  out = put_decimal_left(out, get_field_unsigned(record, Field::security_level), 5);
  out = put_text(out, "    ");
  out = put_decimal_right(out, uploads(record), 5);
  *out++ = ':';
  out = put_decimal_left(out, downloads(record), 5);
  out = put_text(out, "    [");
  out = put_decimal(out, msgs(record));
  *out++ = ':';
  out = put_decimal(out, calls(record));
  return put_text(out, "]\n");
}

}  // namespace

void append_ratio_row(std::string& out, const UserRecord& record) {
  char row[kMaxRowLength];
  out.append(row, put_ratio_row(row, record));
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
  // Each row is built straight into the screen's buffer: this runs once for every user.
  const WalkResult walk = users.walk(/*write_back=*/false, [&](UserRecord& record, std::int64_t) {
    screen.commit(put_ratio_row(screen.room(kMaxRowLength), record));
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
