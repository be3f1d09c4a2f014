#pragma once

// mirelund: lists every user of a users file with name, level, uploads:downloads and
// messages:calls. It only reads.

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

// Appends the record's listing row, "%-31s %-5u    %5d:%-5d    [%d:%d]\n": the display name,
// the level unsigned, uploads, downloads, messages and calls signed.
void append_ratio_row(std::string& out, const UserRecord& record);

// Runs the lister with the arguments after the program name; returns the exit status.
// `diagnostics` is standard error, for what people need to know beyond the listing.
int run_mirelund(FileOps& files, Screen& screen, Diagnostics& diagnostics,
                 std::span<const std::string> arguments);

}  // namespace qv
