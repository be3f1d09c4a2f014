#pragma once

// Whole numbers in the board's binary files and in those the programs write for themselves:
// least significant byte first, in `width` bytes, assembled byte by byte.

#include <cstddef>
#include <cstdint>

namespace qv {

// `out` is a std::string or a std::vector of bytes.
template <typename Bytes>
void append_little_endian(Bytes& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    out.push_back(static_cast<typename Bytes::value_type>(value >> (8 * i)));
}

inline void store_little_endian(std::uint8_t* out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t load_little_endian(const std::uint8_t* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i)
    value = (value << 8) | bytes[i - 1];
  return value;
}

}  // namespace qv
