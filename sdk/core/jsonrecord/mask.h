#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sdk::core::jsonrecord {

// What a body shown in an error text must not show. The token members
// ("access_token", "refresh_token", "id_token") and the assertions a token
// request carries ("assertion", "client_assertion") are always secret.
struct Secrets {
  // The keys (and member names, which XML bodies use) of the records'
  // secret members.
  std::span<const std::string_view> names = {};
  // Secret values the request carried.
  std::span<const std::string> values = {};
};

// Whether a member or form field named `key` holds a secret: matched as the
// readers match keys (KeyMatches).
bool IsSecretKey(std::string_view key, std::span<const std::string_view> names = {});

// The body as an error text may show it, whatever its status:
// - XML in UTF-16 (with or without a byte-order mark) or declared
//   ISO-8859-1 is shown as the UTF-8 text the XML reader decodes;
// - the values of secret members (JSON members, XML elements and
//   attributes; keys matched as the readers match them) become "***";
// - those values, and the request's secrets, are blanked wherever else they
//   stand, in any text as a reader of the body decodes it (JSON escapes, XML
//   character references); a value cut off by the end of the body hides the
//   rest of every text it starts in;
// - a text that names a secret in a form no mask follows ("password=...",
//   an echoed document) is shown as "***".
// A body the masks cannot follow at all (a control character, a JSON string
// with an escape JSON lacks, a secret cut before it is long enough to look
// for) is shown as "***" alone. Works on broken and cut-off bodies.
std::string MaskBody(std::string_view body, const Secrets& secrets = {});

}  // namespace sdk::core::jsonrecord
