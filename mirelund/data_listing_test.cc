/*
 * Checks the data forms of the listing byte by byte: flag names, CSV and JSON lines. Records are
 * built in memory by make_record() and record_from(), so no users file or screen takes part.
 * Expected text is written out in full, so a changed key, field order or line end makes a test
 * fail.
 */
#include "mirelund/data_listing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::make_record;
using testing::record_from;
using testing::UserSpec;

// The bytes are sets A to D in order; the name is filler, as set_flags() reads the flag sets
// alone.
std::string flags_of(std::array<std::uint8_t, 4> sets) {
  return set_flags(record_from(make_record({.name = "F", .flags = sets})));
}

TEST(SetFlagsTest, NamesEverySetFlagAsTheMassEditDoes) {
  EXPECT_EQ(flags_of({0, 0, 0, 0}), "");
  // 0x05 has bits 0 and 2 set, hence A1 and A3; 0x80 in the third byte is bit 7 of set C, hence
  // C8.
  EXPECT_EQ(flags_of({0x05, 0, 0x80, 0}), "A1 A3 C8");
  EXPECT_EQ(flags_of({0, 0, 0, 0x01}), "D1");
  EXPECT_EQ(flags_of({0xFF, 0xFF, 0xFF, 0xFF}),
            "A1 A2 A3 A4 A5 A6 A7 A8 B1 B2 B3 B4 B5 B6 B7 B8 "
            "C1 C2 C3 C4 C5 C6 C7 C8 D1 D2 D3 D4 D5 D6 D7 D8");
}

// Level, uploads and downloads sit at the ends of their 16-bit ranges; a level read as signed
// would come out as -1. Designated initialisers must keep UserSpec's declaration order, so the
// kilobyte counts follow calls here, unlike in a row.
const UserSpec kFullUser = {.name = "Ann \"Ace\", J\x94rgen",
                            .level = 65535,
                            .uploads = -32768,
                            .downloads = 32767,
                            .msgs = 7,
                            .calls = 8,
                            .upload_kb = 1200,
                            .download_kb = -2,
                            .flags = {0x05, 0, 0x80, 0}};

TEST(CsvRowTest, QuotesWhatNeedsItAndWritesTheRestAsItIs) {
  std::string header;
  append_csv_header(header);
  EXPECT_EQ(header,
            "record,name,level,flags,uploads,downloads,upload_kb,download_kb,msgs,calls,"
            "upload_download_ratio,msgs_calls_ratio\r\n");

  struct Case {
    std::string name;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"Plain Name", "Plain Name"},
      {"", ""},
      {"A, B", "\"A, B\""},
      {"Say \"hi\"", "\"Say \"\"hi\"\"\""},
      {"Two\nLines", "\"Two\nLines\""},
      {"Car\rReturn", "\"Car\rReturn\""},
      {"J\x94rgen", "J\xC3\xB6rgen"},  // code page 437 to UTF-8
      {" padded ", " padded "},
  };
  for (const Case& c : cases) {
    std::string row;
    // Fields not named here come out as zero: after the level follow empty flags, six counts of 0
    // and two ratios of 0:0.
    append_csv_row(row, record_from(make_record({.name = c.name, .level = 3})), 41);
    EXPECT_EQ(row, "41," + c.field + ",3,,0,0,0,0,0,0,0:0,0:0\r\n") << c.name;
  }

  std::string row;
  append_csv_row(row, record_from(make_record(kFullUser)), 0);
  EXPECT_EQ(row,
            "0,\"Ann \"\"Ace\"\", J\xC3\xB6rgen\",65535,A1 A3 C8,-32768,32767,1200,-2,7,8,"
            "-32768:32767,7:8\r\n");
}

TEST(JsonLineTest, OneObjectOnOneLineWithTheFieldsInOrder) {
  JsonLineWriter writer;
  std::string line;
  writer.append(line, record_from(make_record(kFullUser)), 1999);
  EXPECT_EQ(line,
            "{\"record\":1999,\"name\":\"Ann \\\"Ace\\\", J\xC3\xB6rgen\",\"level\":65535,"
            "\"flags\":\"A1 A3 C8\",\"uploads\":-32768,\"downloads\":32767,\"upload_kb\":1200,"
            "\"download_kb\":-2,\"msgs\":7,\"calls\":8,\"upload_download_ratio\":\"-32768:32767\","
            "\"msgs_calls_ratio\":\"7:8\"}\n");

  // Control bytes of a damaged name are escaped, not written raw; the writer's second object
  // holds the second record's values alone.
  line.clear();
  writer.append(line, record_from(make_record({.name = "Tab\tLine\n\x01"})), 0);
  EXPECT_EQ(line,
            "{\"record\":0,\"name\":\"Tab\\tLine\\n\\u0001\",\"level\":0,\"flags\":\"\","
            "\"uploads\":0,\"downloads\":0,\"upload_kb\":0,\"download_kb\":0,\"msgs\":0,"
            "\"calls\":0,\"upload_download_ratio\":\"0:0\",\"msgs_calls_ratio\":\"0:0\"}\n");
}

}  // namespace
}  // namespace qv
