#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sdk::core::jsonrecord {

// What a body shown in an error text must not show. The token members
// ("access_token", "refresh_token", "id_token"), the assertions a token
// request carries ("assertion", "client_assertion") and every key secret by
// its words ("DBPassword", "clientSecret", "x-api-key", "api_keys") are
// always secret.
struct Secrets {
  // The keys (and member names, which XML bodies use) of the records'
  // secret members, and the attributes the resource schemas keep sensitive.
  std::span<const std::string_view> names = {};
  // Secret values of the call: those the request carried, of any length.
  std::span<const std::string> values = {};
};

// Whether a member or form field named `key` holds a secret: a secret name
// matched as the readers match keys (KeyMatches), or a key that has a secret
// word among its words ("password", "passwd", "pwd", "pass", "passphrase",
// "secret", "token", "credential", "authorization", and "key" after "api",
// "access", "private", "secret", "auth", "client" or "account"), unless its
// last word says what the value is about ("token_type", "apiKeyId",
// "tokens_used"), its first that it is a yes or no ("has_password"), or it
// names a page ("nextPageToken").
bool IsSecretKey(std::string_view key, std::span<const std::string_view> names = {});

// The body as an error text may show it, whatever its status:
// - XML in UTF-16 (with or without a byte-order mark) or declared
//   ISO-8859-1 is shown as the UTF-8 text the XML reader decodes;
// - the values of secret members (JSON members, XML elements and
//   attributes; keys matched as the readers match them) become "***"; a
//   member's null, true or false hides only where it stands;
// - where a text gives a secret name a value, the value up to its end is
//   "***": as a field ("password=...", an echoed document or element),
//   whatever it is; as prose, the next word, whatever joins it to the name
//   ("password S3CR3Tpw7f3a9Q does not ...", "the password is: ..."), when
//   it is quoted (in backticks too) or looks like a secret, of a URL only
//   its user info (internal::Names::Values), never a word of letters, a
//   number, a path of two segments or a host and port of a dotted name
//   ("password is required", "password: PASSWORD_TOO_SHORT", "password
//   changed: 2024-05-01", "uri db.internal:5432 refused"); as a line gives
//   a key of two words or more, after ':' or " = ", the rest of the line
//   ("X-Auth-Token: ***");
// - a URL's user info is "***" in every text, whatever names it;
// - those values and the request's secrets, of any length, are blanked
//   wherever else they stand, in every text as the readers decode it (JSON
//   strings by the JSON library's lexer, XML texts by expat, joined across
//   sections, comments and references) and in its percent-decoded view (any
//   bytes escaped, hex digits in either case), and so is the password of a
//   URL among them; a run of a value's leading characters hides when it
//   holds 12 of them, or two thirds of a shorter value but at least 6 (in a
//   URL from its password on), and at the end of a string or text 4; a
//   value cut off by the end of the body hides the rest of every text it
//   starts in; a word prose gives is looked for only whole.
// A text the XML reader refuses is "***". A body the masks cannot follow at
// all (a control character, a JSON string the reader refuses, a secret cut
// before it is long enough to look for, more than 64 XML texts the reader
// refuses), or whose own secret values pass 64 KiB in all, is shown as
// "***" alone. Works on broken and cut-off bodies, in time linear in the
// body and the values' length and, near the size limit, in about twice the
// body's memory.
std::string MaskBody(std::string_view body, const Secrets& secrets = {});

}  // namespace sdk::core::jsonrecord
