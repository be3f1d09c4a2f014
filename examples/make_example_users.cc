// Writes the example users file: a dozen users of a small board, with the counts that show
// each way the level manager decides a level.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/user_record.h"

namespace {

// The rows of kUsers fill these members by position, so a reordering here must be matched in each
// row. Brace initialization rejects a constant that does not fit: a count may reach 32767, and
// 32000 is the largest used.
struct ExampleUser {
  const char* name;
  std::uint16_t level;
  std::int16_t uploads, downloads, msgs, calls, upload_kb, download_kb;
  std::uint8_t flags_a;
};

constexpr ExampleUser kUsers[] = {
    {"Sysop", 255, 410, 120, 900, 700, 32000, 9100, 0xFF},
    {"Ada Lindqvist", 20, 12, 30, 40, 25, 1500, 4100, 0x01},
    {"Brandt Osei", 20, 1, 40, 2, 60, 90, 5200, 0x00},
    {"Carmen Ruiz", 30, 60, 30, 220, 40, 7000, 3300, 0x03},
    {"Dmitri Halvorsen", 10, 0, 0, 0, 3, 0, 0, 0x00},
    {"Eliza Moreau", 40, 5, 50, 400, 60, 700, 6400, 0x01},
    {"Farid Nakamura", 20, 20, 20, 10, 10, 2100, 2050, 0x00},
    {"Greta Abernathy", 150, 8, 9, 30, 30, 800, 950, 0x00},
    {"Hugo Castellanos", 20, 3, 30, 90, 30, 300, 3900, 0x10},
    {"Ines Kowalczyk", 30, 45, 15, 5, 45, 5600, 1400, 0x00},
    {"Jonas Eberhardt", 10, 2, 2, 0, 1, 200, 180, 0x00},
    {"Kira Valdez", 20, 0, 7, 14, 7, 0, 640, 0x00},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_example_users <output file>\n", stderr);
    return 1;
  }
  // Binary mode keeps a 0x0A byte inside a record from being expanded on Windows, which would
  // shift the records after it. An existing file is emptied first.
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  for (const ExampleUser& user : kUsers) {
    qv::UserRecord record;
    const std::size_t length = std::strlen(user.name);
    // The name is stored as a length byte and bare text with no terminating zero: "Sysop" gives 5
    // and five characters. Nothing here checks the length, so a new name must fit the record's
    // name field.
    record.bytes[qv::kNameLengthOffset] = static_cast<std::uint8_t>(length);
    std::memcpy(record.bytes.data() + qv::kNameTextOffset, user.name, length);
    qv::flag_set(record, 0) = user.flags_a;
    qv::set_security_level(record, static_cast<std::int16_t>(user.level));
    qv::set_field(record, qv::Field::msgs, user.msgs);
    qv::set_field(record, qv::Field::calls, user.calls);
    qv::set_field(record, qv::Field::uploads, user.uploads);
    qv::set_field(record, qv::Field::downloads, user.downloads);
    qv::set_field(record, qv::Field::upload_kb, user.upload_kb);
    qv::set_field(record, qv::Field::download_kb, user.download_kb);
    std::fwrite(record.bytes.data(), 1, record.bytes.size(), out);
  }
  // Closing flushes what is still buffered, so a write that fails only at that point still gives
  // exit status 1.
  return std::fclose(out) == 0 ? 0 : 1;
}
