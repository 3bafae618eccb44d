#pragma once

#include <cstddef>
#include <string_view>

namespace sdk::core::jsonrecord {

// Where the user information of a URL stands, whatever text a mistyped
// endpoint has around it: after the leading blanks and an optional
// "scheme://" (any text before the first ':' followed by "//") or "//", up
// to the last '@' before the host. A URL that parses has it inside its
// authority (up to the first '/', '?' or '#'). One that holds '/', '?' or
// '#' in its user info parses nowhere: when the authority holds no '@' and
// does not read as host[:port] either, the user info runs to the last '@'
// of the text.
struct UserInfo {
  bool url = false;           // the text begins with "scheme://" or "//"
  size_t begin = 0, end = 0;  // the user info, up to its '@'; empty when there is none
  // Where its secret begins, up to `end`: after the first ':' (the
  // password), or at `begin` when it has no ':' (a token may stand there).
  size_t secret = 0;
};

UserInfo FindUserInfo(std::string_view text);

}  // namespace sdk::core::jsonrecord
