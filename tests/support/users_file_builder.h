#pragma once

// Builds users files in memory from a few readable rows, so a test reads as the table of users
// it is about. Opaque bytes get a fixed non-zero pattern, so a test that compares whole files
// also proves that a run carried them through unchanged.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/user_record.h"

namespace qv::testing {

struct UserSpec {
  std::string name;
  std::uint16_t level = 0;
  std::int16_t uploads = 0;
  std::int16_t downloads = 0;
  std::int16_t msgs = 0;
  std::int16_t calls = 0;
  std::int16_t upload_kb = 0;
  std::int16_t download_kb = 0;
  std::array<std::uint8_t, 4> flags{};
};

// One 158-byte record. The name's length byte is the name's size (at most 35; write the byte
// itself to store another), the bytes after the name are filler, and every opaque byte holds a
// pattern.
std::string make_record(const UserSpec& user);
std::string make_users_file(const std::vector<UserSpec>& users);

// The same bytes as a record in memory, for the unit tests of the per-record logic.
// REQUIRES: bytes.size() == 158.
UserRecord record_from(const std::string& bytes);
UserRecord record_of(const UserSpec& user);

// The same record with its security level (and optionally flags) replaced: the expected bytes
// after a run that changed only those.
std::string with_level(std::string record, std::uint16_t level);
std::string with_flags(std::string record, std::array<std::uint8_t, 4> flags);

// Field access on a record held as a string of 158 bytes.
std::uint16_t record_field(const std::string& file, std::size_t record_index, std::size_t offset);
std::uint16_t record_level(const std::string& file, std::size_t record_index);

}  // namespace qv::testing
