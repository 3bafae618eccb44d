#include "sdk/core/jsonrecord/user_info.h"

#include <algorithm>

namespace sdk::core::jsonrecord {

UserInfo FindUserInfo(std::string_view text) {
  UserInfo info;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  size_t start = std::min(text.find_first_not_of(" \t"), text.size());
  while (start < text.size() && letter(text[start])) {
    ++start;
  }
  start = std::min(text.find_first_not_of(":/", start), text.size());
  info.url = text.substr(0, start).ends_with("//");
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos) {
    return info;
  }
  info.begin = start;
  info.end = at;
  const size_t colon = text.substr(start, at - start).find(':');
  info.secret = colon == std::string_view::npos ? start : start + colon + 1;
  return info;
}

}  // namespace sdk::core::jsonrecord
