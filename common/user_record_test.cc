/*
 * Checks that fields sit at fixed byte positions in the right byte order and sign, and that a name
 * ends at its length byte, at 35 bytes or at the first zero byte, whichever comes first.
 */
#include "common/user_record.h"

#include <gtest/gtest.h>

#include "tests/support/users_file_builder.h"

namespace qv {
namespace {

using testing::record_from;

TEST(UserRecordTest, FieldsAreLittleEndianAndSigned) {
  testing::UserSpec user{.name = "Ann",
                         .level = 65535,
                         .uploads = -2,
                         .downloads = 300,
                         .msgs = 7,
                         .calls = 8,
                         .upload_kb = 32767,
                         .download_kb = -32768};
  UserRecord record = record_from(testing::make_record(user));
  // The same two bytes, FF FF, read as -1 when signed and as 65535 when unsigned.
  EXPECT_EQ(security_level(record), -1);
  EXPECT_EQ(get_field_unsigned(record, Field::security_level), 65535);
  EXPECT_EQ(uploads(record), -2);
  EXPECT_EQ(downloads(record), 300);
  EXPECT_EQ(msgs(record), 7);
  EXPECT_EQ(calls(record), 8);
  EXPECT_EQ(upload_kb(record), 32767);
  EXPECT_EQ(download_kb(record), -32768);
  set_security_level(record, 300);
  // 300 is 0x012C: the low byte 0x2C goes to offset 132 and the high byte 0x01 to 133.
  EXPECT_EQ(record.bytes[132], 0x2C);
  EXPECT_EQ(record.bytes[133], 0x01);
}

TEST(UserRecordTest, DisplayName) {
  struct Case {
    std::uint8_t length;
    std::string text;
    std::string expected;
  };
  // The text with a zero byte is built with an explicit size of 6, since a string made from the
  // literal alone would stop at "Bo" and leave nothing after the zero to test.
  const Case cases[] = {
      {0, "Ignored", ""},
      {5, "Alice Smith", "Alice"},
      {6, std::string("Bo\0b  ", 6), "Bo"},
      {35, std::string(35, 'x'), std::string(35, 'x')},
      {200, std::string(35, 'y'), std::string(35, 'y')},  // a damaged length byte
  };
  for (const Case& c : cases) {
    UserRecord record;
    record.bytes[0] = c.length;
    // The text starts at byte 1, after the length byte, so 35 bytes of it fill bytes 1 to 35.
    std::copy(c.text.begin(), c.text.end(), record.bytes.begin() + 1);
    record.bytes[36] = 'Z';  // the first byte after the name text never shows
    EXPECT_EQ(user_display_name(record), c.expected) << int{c.length};
  }
}

}  // namespace
}  // namespace qv
