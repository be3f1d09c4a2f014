#include "common/user_record.h"

#include <algorithm>
#include <bit>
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
  append_flag_names(names, flags);
  return names;
}

// Put together on the stack and appended once: the lister names the flags of every record,
// and growing the string name by name cost a check of its room for every byte.
void append_flag_names(std::string& out, const FlagSets& flags) {
  // 32 names of two bytes, each after a blank; the first blank is left out.
  char names[3 * 8 * std::tuple_size_v<FlagSets>];
  std::size_t length = 0;
  for (std::size_t set = 0; set < flags.size(); ++set) {
    for (unsigned bits = flags[set]; bits != 0; bits &= bits - 1) {
      names[length] = ' ';
      names[length + 1] = static_cast<char>('A' + set);
      names[length + 2] = static_cast<char>('1' + std::countr_zero(bits));
      length += 3;
    }
  }
  if (length > 0) out.append(names + 1, length - 1);
}

}  // namespace qv
