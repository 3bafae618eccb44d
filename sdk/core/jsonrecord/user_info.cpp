#include "sdk/core/jsonrecord/user_info.h"

#include <algorithm>

namespace sdk::core::jsonrecord {

UserInfo FindUserInfo(std::string_view text) {
  UserInfo info;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const size_t first = std::min(text.find_first_not_of(" \t"), text.size());
  size_t letters = first;
  while (letters < text.size() && letter(text[letters])) {
    ++letters;
  }
  // Letters that no ':' or '/' follows are no scheme: they may be the user's
  // ("eyJhbGciOi.x@h").
  const size_t run = std::min(text.find_first_not_of(":/", letters), text.size());
  const size_t start = run > letters ? run : first;
  info.url = text.substr(0, start).ends_with("//");
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos) {
    return info;
  }
  info.begin = start;
  info.end = at;
  const std::string_view user_info = text.substr(start, at - start);
  info.secret = at - UserInfoSecret(user_info).size();
  return info;
}

std::string_view UserInfoSecret(std::string_view info) {
  const size_t colon = info.find(':');
  return colon == std::string_view::npos ? info : info.substr(colon + 1);
}

}  // namespace sdk::core::jsonrecord
