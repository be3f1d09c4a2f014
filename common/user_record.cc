#include "common/user_record.h"

#include <algorithm>
#include <cstring>

namespace qv {

std::string_view user_display_name(const UserRecord& record) {
  const std::size_t length = std::min<std::size_t>(record.bytes[kNameLengthOffset], kMaxNameLength);
  const char* text = reinterpret_cast<const char*>(record.bytes.data() + kNameTextOffset);
  const void* zero = std::memchr(text, 0, length);
  return {text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : length};
}

}  // namespace qv
