/*
 * Lays out users as 158-byte records held in strings, and reads 16-bit fields back out of them.
 * Whole files and in-memory records both start from make_record, while the with_ functions patch a
 * finished record. The field offsets are written out in each function, so a layout change must
 * reach them all.
 */
#include "tests/support/users_file_builder.h"

#include <algorithm>
#include <cstring>

namespace qv::testing {
namespace {

// Low byte first, whatever the host's byte order: 300 (0x012C) is stored as 2C 01.
void put16(std::string& record, std::size_t offset, std::uint16_t value) {
  record[offset] = static_cast<char>(value & 0xFF);
  record[offset + 1] = static_cast<char>(value >> 8);
}

}  // namespace

std::string make_record(const UserSpec& user) {
  std::string record(158, '\0');
  for (std::size_t i = 0; i < record.size(); ++i) {
    // Stays within 0xA0 to 0xEF, so filler is never zero; the fields below overwrite their own
    // bytes.
    record[i] = static_cast<char>(0xA0 + (i * 7) % 0x50);  // opaque filler
  }
  // A 40-character name is cut to 35 and its length byte says 35.
  const std::size_t length = std::min<std::size_t>(user.name.size(), 35);
  record[0] = static_cast<char>(length);
  std::memcpy(&record[1], user.name.data(), length);
  for (std::size_t i = 0; i < 4; ++i)
    record[120 + i] = static_cast<char>(user.flags[i]);
  put16(record, 128, static_cast<std::uint16_t>(user.msgs));
  put16(record, 132, user.level);
  put16(record, 134, static_cast<std::uint16_t>(user.calls));
  put16(record, 136, static_cast<std::uint16_t>(user.uploads));
  put16(record, 138, static_cast<std::uint16_t>(user.downloads));
  put16(record, 140, static_cast<std::uint16_t>(user.upload_kb));
  put16(record, 142, static_cast<std::uint16_t>(user.download_kb));
  return record;
}

std::string make_users_file(const std::vector<UserSpec>& users) {
  std::string file;
  for (const UserSpec& user : users)
    file += make_record(user);
  return file;
}

UserRecord record_from(const std::string& bytes) {
  UserRecord record;
  std::copy_n(bytes.begin(), std::min(bytes.size(), record.bytes.size()), record.bytes.begin());
  return record;
}

UserRecord record_of(const UserSpec& user) {
  return record_from(make_record(user));
}

// Works on its own copy, so the caller's record keeps its old level.
std::string with_level(std::string record, std::uint16_t level) {
  put16(record, 132, level);
  return record;
}

std::string with_flags(std::string record, std::array<std::uint8_t, 4> flags) {
  for (std::size_t i = 0; i < 4; ++i)
    record[120 + i] = static_cast<char>(flags[i]);
  return record;
}

std::uint16_t record_field(const std::string& file, std::size_t record_index, std::size_t offset) {
  const std::size_t at = record_index * 158 + offset;
  // Without the unsigned casts, a byte of 0x80 or more could sign-extend and spoil the other half;
  // at() throws past the end.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(file.at(at)) |
                                    (static_cast<unsigned char>(file.at(at + 1)) << 8));
}

std::uint16_t record_level(const std::string& file, std::size_t record_index) {
  return record_field(file, record_index, 132);
}

}  // namespace qv::testing
