/*
 * Turns two raw parts of a user record into text: the name, as a view into the record's own bytes,
 * and the flag bits, as a new string.
 */
#include "common/user_record.h"

#include <algorithm>
#include <cstring>

namespace qv {

std::string_view user_display_name(const UserRecord& record) {
  const std::size_t length = std::min<std::size_t>(record.bytes[kNameLengthOffset], kMaxNameLength);
  const char* text = reinterpret_cast<const char*>(record.bytes.data() + kNameTextOffset);
  // The search covers only the capped length, so a length byte of 200 still reads no further than
  // 35 bytes.
  const void* zero = std::memchr(text, 0, length);
  return {text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : length};
}

std::string flag_names(const FlagSets& flags) {
  std::string names;
  for (std::size_t set = 0; set < flags.size(); ++set) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((flags[set] & (1u << bit)) == 0) continue;
      if (!names.empty()) names.push_back(' ');
      // Bit 7 of set 2 gives 'A' + 2 and '1' + 7, which is "C8".
      names.push_back(static_cast<char>('A' + set));
      names.push_back(static_cast<char>('1' + bit));
    }
  }
  return names;
}

}  // namespace qv
