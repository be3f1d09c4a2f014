#include "common/cp437.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace qv {
namespace {

// The upper half of code page 437: accented letters, currency, box drawing, shading, Greek
// and mathematical signs. The lower half is ASCII and the control codes.
constexpr std::array<char16_t, 128> kUpperHalf = {
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// One byte's UTF-8 form, worked out once from the code points above.
constexpr std::size_t kMaxSequenceLength = 3;
struct Utf8Sequence {
  std::uint8_t length = 0;
  std::array<char, kMaxSequenceLength> bytes{};
};

// Three bytes are enough because the table's entries are char16_t and so end at 0xFFFF. 0x00E9
// takes the middle branch and gives C3 A9; 0x25A0 takes the last and gives E2 96 A0.
constexpr Utf8Sequence encode(char32_t c) {
  Utf8Sequence s;
  if (c < 0x80) {
    s.length = 1;
    s.bytes[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    s.length = 2;
    s.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    s.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s.length = 3;
    s.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    s.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// `byte` must be below 256, or the index runs past the table. 0x82 reads entry 2, 0x00E9.
constexpr char32_t code_point_of(unsigned byte) {
  return byte < 0x80 ? static_cast<char32_t>(byte) : static_cast<char32_t>(kUpperHalf[byte - 0x80]);
}

constexpr std::array<Utf8Sequence, 256> make_utf8_table() {
  std::array<Utf8Sequence, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte)
    table[byte] = encode(code_point_of(byte));
  return table;
}

constexpr std::array<Utf8Sequence, 256> kUtf8 = make_utf8_table();

}  // namespace

char32_t cp437_code_point(unsigned char byte) {
  return code_point_of(byte);
}

// The room for the longest form is taken once, and each byte's sequence copied whole, its
// length then deciding where the next one goes: the lister translates a name for every record,
// and appending byte by byte cost a check of the room and a call for every byte.
void append_cp437_as_utf8(std::string& out, std::string_view cp437) {
  const std::size_t start = out.size();
  out.resize(start + kMaxSequenceLength * cp437.size());
  char* end = out.data() + start;
  for (const char c : cp437) {
    const Utf8Sequence& s = kUtf8[static_cast<unsigned char>(c)];
    std::memcpy(end, s.bytes.data(), kMaxSequenceLength);
    end += s.length;
  }
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace qv
