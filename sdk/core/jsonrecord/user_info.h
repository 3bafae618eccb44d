#pragma once

#include <cstddef>
#include <string_view>

namespace sdk::core::jsonrecord {

// Where the user information of a URL stands, whatever text a mistyped
// endpoint has around it ("http//", "http:///", a user name whose ':' was
// lost): when the text holds an '@', everything from the end of its scheme
// part up to its last '@'. The scheme part is, after the leading blanks,
// the leading ASCII letters (perhaps none) and the run of ':' and '/' right
// after them; without such a run there is none ("ht!tp://", a bare
// "token@host"), and the user info starts after the blanks. A host or
// path mistyped before the last '@' is hidden with it: no parser agrees on
// where such a text's user info ends, and libcurl takes more than most.
struct UserInfo {
  bool url = false;           // the scheme part ends with "//": the text names a host
  size_t begin = 0, end = 0;  // the user info, up to its '@'; empty when there is none
  // Where its secret begins, up to `end`: after the first ':' (the
  // password), or at `begin` when it has no ':' (a token may stand there).
  size_t secret = 0;
};

// Where a user info may end: at the text's last '@' (an endpoint, which
// may be mistyped anywhere), or at the last '@' before the host's end, the
// first '/', '?', '#' after the scheme part or ';' that a parameter follows
// (a URL in a text, whose path, query or parameters may hold an '@' of
// their own: "jdbc:sqlserver://db:1433;user=app@corp").
enum class UserInfoEnd : unsigned char { kLastAt, kHost };

UserInfo FindUserInfo(std::string_view text, UserInfoEnd end = UserInfoEnd::kLastAt);
// The secret of a user info: after its first ':' (the password), or all of
// it when it has none (a token may stand there).
std::string_view UserInfoSecret(std::string_view info);

}  // namespace sdk::core::jsonrecord
