#include "sdk/core/jsonrecord/user_info.h"

#include <algorithm>

namespace sdk::core::jsonrecord {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A host name's bytes (IDN ones included) or an IP literal, then an
// optional port of digits.
bool IsHostPort(std::string_view authority) {
  size_t i = 0;
  if (authority.starts_with('[')) {
    i = authority.find(']');
    if (i == kNone) {
      return false;
    }
    ++i;
  } else {
    while (i < authority.size() && (IsAlpha(authority[i]) || IsDigit(authority[i]) || authority[i] == '-' ||
                                    authority[i] == '.' || authority[i] == '_' || authority[i] == '~' ||
                                    authority[i] == '%' || static_cast<unsigned char>(authority[i]) >= 0x80)) {
      ++i;
    }
  }
  if (i == authority.size()) {
    return true;
  }
  if (authority[i] != ':' || i + 1 == authority.size()) {
    return false;
  }
  return std::all_of(authority.begin() + static_cast<std::ptrdiff_t>(i) + 1, authority.end(), IsDigit);
}

}  // namespace

UserInfo FindUserInfo(std::string_view text) {
  UserInfo info;
  size_t start = std::min(text.find_first_not_of(" \t"), text.size());
  if (text.substr(start, 2) == "//") {
    start += 2;
    info.url = true;
  } else if (const size_t colon = text.find(':', start); colon != kNone && text.substr(colon, 3) == "://") {
    start = colon + 3;
    info.url = true;
  }
  const size_t authority_end = std::min(text.find_first_of("/?#", start), text.size());
  const std::string_view authority = text.substr(start, authority_end - start);
  size_t at = authority.rfind('@');
  if (at != kNone) {
    at += start;
  } else if (!IsHostPort(authority)) {
    at = text.rfind('@');
  }
  if (at == kNone || at < start) {
    return info;
  }
  info.begin = start;
  info.end = at;
  const size_t colon = text.substr(start, at - start).find(':');
  info.secret = colon == kNone ? start : start + colon + 1;
  return info;
}

}  // namespace sdk::core::jsonrecord
