#pragma once

// Whole numbers in the board's binary files and in those the programs write for themselves:
// least significant byte first, in `width` bytes, assembled byte by byte.

#include <cstddef>
#include <cstdint>
#include <utility>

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

// The same for a width known when compiling, put together as one expression of its bytes, which
// the compiler reads as a single number: for the fields read millions of times a run.
template <std::size_t Width>
std::uint64_t load_little_endian(const std::uint8_t* bytes) {
  static_assert(Width >= 1 && Width <= 8);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((static_cast<std::uint64_t>(bytes[I]) << (8 * I)) | ...);
  }
  (std::make_index_sequence<Width>{});
}

}  // namespace qv
