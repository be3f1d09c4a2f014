#pragma once

// One user of the users file: a fixed 158-byte record. The board's software owns the format,
// so every field is read and written byte by byte, least significant byte first, and every
// byte the system does not interpret travels through a run unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/little_endian.h"

namespace qv {

inline constexpr std::size_t kUserRecordSize = 158;
inline constexpr std::size_t kMaxNameLength = 35;

struct UserRecord {
  std::array<std::uint8_t, kUserRecordSize> bytes{};
};
static_assert(sizeof(UserRecord) == kUserRecordSize, "records are read and written in place");

// Byte offsets of the 16-bit fields the system interprets.
enum class Field : std::size_t {
  msgs = 128,
  security_level = 132,
  calls = 134,
  uploads = 136,
  downloads = 138,
  upload_kb = 140,
  download_kb = 142,
};

inline constexpr std::size_t kNameLengthOffset = 0;
inline constexpr std::size_t kNameTextOffset = 1;
inline constexpr std::size_t kFlagsOffset = 120;

inline std::uint16_t get_field_unsigned(const UserRecord& record, Field field) {
  return static_cast<std::uint16_t>(
      load_little_endian(record.bytes.data() + static_cast<std::size_t>(field), 2));
}

// The level manager treats every field as signed: a stored 65535 acts as -1.
inline std::int16_t get_field(const UserRecord& record, Field field) {
  return static_cast<std::int16_t>(get_field_unsigned(record, field));
}

inline void set_field(UserRecord& record, Field field, std::int16_t value) {
  store_little_endian(record.bytes.data() + static_cast<std::size_t>(field),
                      static_cast<std::uint16_t>(value), 2);
}

inline std::int16_t security_level(const UserRecord& r) {
  return get_field(r, Field::security_level);
}
inline void set_security_level(UserRecord& r, std::int16_t v) {
  set_field(r, Field::security_level, v);
}
inline std::int16_t msgs(const UserRecord& r) {
  return get_field(r, Field::msgs);
}
inline std::int16_t calls(const UserRecord& r) {
  return get_field(r, Field::calls);
}
inline std::int16_t uploads(const UserRecord& r) {
  return get_field(r, Field::uploads);
}
inline std::int16_t downloads(const UserRecord& r) {
  return get_field(r, Field::downloads);
}
inline std::int16_t upload_kb(const UserRecord& r) {
  return get_field(r, Field::upload_kb);
}
inline std::int16_t download_kb(const UserRecord& r) {
  return get_field(r, Field::download_kb);
}

// Flag sets A to D are the bytes 120 to 123; REQUIRES: 0 <= set_index < 4.
inline std::uint8_t& flag_set(UserRecord& r, int set_index) {
  return r.bytes[kFlagsOffset + static_cast<std::size_t>(set_index)];
}
inline std::uint8_t flag_set(const UserRecord& r, int set_index) {
  return r.bytes[kFlagsOffset + static_cast<std::size_t>(set_index)];
}

using FlagSets = std::array<std::uint8_t, 4>;

inline FlagSets flag_sets(const UserRecord& r) {
  return {r.bytes[kFlagsOffset], r.bytes[kFlagsOffset + 1], r.bytes[kFlagsOffset + 2],
          r.bytes[kFlagsOffset + 3]};
}

// The flags that are set, as the mass edit names them: "A1 A3 C8" (bit 0 of set A is A1, bit 7
// of set D is D8), "" when none is.
std::string flag_names(const FlagSets& flags);
// Appends flag_names(flags) to `out`.
void append_flag_names(std::string& out, const FlagSets& flags);

// The printable name: text bytes 1 to L (L the length byte, at most 35 even in a damaged
// record), ended early at the first zero byte. The view points into the record.
std::string_view user_display_name(const UserRecord& record);

}  // namespace qv
