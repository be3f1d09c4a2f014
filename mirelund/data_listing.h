#pragma once

// The listing as data for scripts and web pages (mirelund --csv, mirelund --json): one row per
// record, with the figures the screen's listing shows and those it leaves out, in UTF-8. The
// screen's listing is the system's; these forms are ours, and change nothing in it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/user_record.h"

namespace qv {

// The fields of a row, in the order of both forms: the CSV header and the JSON keys.
//   record                 the record's place in the file, counted from 0 as the lottery counts
//   name                   the name as the listing shows it, in UTF-8
//   level                  the security level, unsigned (0 to 65535) as the listing shows it
//   flags                  the flags that are set, as the mass edit names them: "A1 A3 C8"
//                          (bit 0 of set A is A1, bit 7 of set D is D8), "" when none is set
//   uploads ... calls      the counts, signed 16-bit as the record holds them
//   upload_download_ratio  "uploads:downloads", as the listing's Upload:Download Ratio column
//   msgs_calls_ratio       "msgs:calls", as the listing's [Msgs:Calls] column
inline constexpr std::array<std::string_view, 12> kDataFieldNames = {
    "record",
    "name",
    "level",
    "flags",
    "uploads",
    "downloads",
    "upload_kb",
    "download_kb",
    "msgs",
    "calls",
    "upload_download_ratio",
    "msgs_calls_ratio",
};

// The flags that are set in the record's four flag sets, "A1 A3 C8".
std::string set_flags(const UserRecord& record);

// Appends the CSV header row (RFC 4180: comma-separated, CR LF at the end).
void append_csv_header(std::string& out);

// Appends the record's CSV row; a field that holds a comma, a double quote, a carriage return
// or a line feed is quoted, with its double quotes doubled.
void append_csv_row(std::string& out, const UserRecord& record, std::int64_t position);

// Writes records as JSON Lines. One writer serves a whole listing: the object it fills is made
// once, and only its values change from record to record, which makes a large file's listing
// several times faster than an object made for each record.
class JsonLineWriter {
 public:
  JsonLineWriter();
  ~JsonLineWriter();
  JsonLineWriter(const JsonLineWriter&) = delete;
  JsonLineWriter& operator=(const JsonLineWriter&) = delete;

  // Appends the record's JSON object and a line feed.
  void append(std::string& out, const UserRecord& record, std::int64_t position);

 private:
  struct Row;
  std::unique_ptr<Row> row_;
};

}  // namespace qv
