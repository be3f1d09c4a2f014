#pragma once

// mirelund: lists every user of a users file with name, level, uploads:downloads and
// messages:calls, on the screen or, with --csv or --json, as data. It only reads.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "common/file_ops.h"
#include "common/screen.h"
#include "common/user_record.h"

namespace qv {

// The text after "Mirelund ver. 2.31 \xFE " on the first banner line: always 54 characters.
inline constexpr std::string_view kMirelundCredit =
    "Ratio listing for Remote Access compatible user files.";

// What main wires to the lister. Tests wire memory and strings instead.
struct ListerPlatform {
  FileOps& files;
  Screen& screen;            // standard output
  Diagnostics& diagnostics;  // standard error, for what people need to know beyond the listing
  // The value of an environment variable, or nothing: the board's drive letters
  // (QUORVINT_DRIVE_C and so on).
  std::function<std::optional<std::string>(std::string_view)> environment;
};

// Appends the record's listing row, "%-31s %-5u    %5d:%-5d    [%d:%d]\n": the display name,
// the level unsigned, uploads, downloads, messages and calls signed.
void append_ratio_row(std::string& out, const UserRecord& record);

// Runs the lister with the arguments after the program name; returns the exit status.
int run_mirelund(ListerPlatform& platform, std::span<const std::string> arguments);

}  // namespace qv
