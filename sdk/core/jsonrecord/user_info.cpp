#include "sdk/core/jsonrecord/user_info.h"

#include "sdk/core/jsonrecord/mask_words.h"

// Loops of their own, not find_first_of: that one searches its set once
// for each character, and every URL of a text is read so.
namespace sdk::core::jsonrecord {

namespace {

using internal::IsBlank;
using internal::IsLetter;
using internal::IsSchemeByte;
using internal::IsWordByte;

// Where a URL's host part ends, from `start` on: at its first '/', '?' or
// '#', or at a ';' that a parameter follows ("db:1433;user=app"), as a
// password may hold a ';' of its own.
size_t HostEnd(std::string_view text, size_t start) {
  // A scheme of several parts ("jdbc:sqlserver://") names its host after
  // its last "//".
  if (!text.substr(0, start).ends_with("//")) {
    size_t i = start;
    while (i < text.size() && (IsSchemeByte(text[i]) || text[i] == ':')) {
      ++i;
    }
    if (text.substr(i, 2) == "//") {
      start = i + 2;
    }
  }
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' || c == '?' || c == '#') {
      return i;
    }
    if (c != ';') {
      continue;
    }
    size_t key = i + 1;
    while (key < text.size() && IsWordByte(text[key])) {
      ++key;
    }
    if (key > i + 1 && key < text.size() && text[key] == '=') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

UserInfo FindUserInfo(std::string_view text, UserInfoEnd end) {
  UserInfo info;
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) {
    ++first;
  }
  size_t letters = first;
  while (letters < text.size() && IsLetter(text[letters])) {
    ++letters;
  }
  // Letters that no ':' or '/' follows are no scheme: they may be the user's
  // ("eyJhbGciOi.x@h").
  size_t run = letters;
  while (run < text.size() && (text[run] == ':' || text[run] == '/')) {
    ++run;
  }
  const size_t start = run > letters ? run : first;
  info.url = text.substr(0, start).ends_with("//");
  const size_t host_end = end == UserInfoEnd::kHost ? HostEnd(text, start) : std::string_view::npos;
  const size_t at = text.substr(0, host_end).rfind('@');
  if (at == std::string_view::npos || at < start) {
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
