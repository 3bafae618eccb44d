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

// Whether a member or form field named `key` holds a secret string: a secret
// name matched as the readers match keys (KeyMatches), or a key that has a
// secret word among its words ("password", "passwd", "pwd", "passphrase",
// "secret", "token", "credential", "authorization", "cookie", "pass" as its
// last word, and "key" after "api", "access", "private", "secret", "auth",
// "client", "account" or "subscription"), unless its last word says what
// the value is about ("token_type", "apiKeyId", "tokens_used",
// "password_reset_required", "secret_store"), its first that it is a yes or
// no ("has_password"), or it names a page ("nextPageToken").
bool IsSecretKey(std::string_view key, std::span<const std::string_view> names = {});

// The body as an error text may show it, whatever its status:
// - XML in UTF-16 (with or without a byte-order mark) or declared
//   ISO-8859-1 is shown as the UTF-8 text the XML reader decodes; a body is
//   read as JSON only when it is JSON (every bare word a literal or a
//   number), as XML only when it opens with a tag, else as one text;
// - every text (the body, a JSON string, an XML text, a form field's value
//   once percent-decoded) is read by every rule of internal::Finder, none
//   turning another off: a secret member's value by its kind (a string
//   whatever it is, a number where the key's last word is a secret word in
//   the singular, never true, false or null; an object or a list walked, in
//   the body or echoed in a text), an element's, an attribute's, a field's
//   or a command line option's whatever it is ("password=...", "-P ..."), a
//   key's after ':' or " = " and a name's in prose when it is quoted or
//   looks like a secret ("password S3CR3Tpw7f3a9Q does not ...", not
//   "password is required" or "admin_password: must not be empty"), a
//   credential's whole when it starts with a scheme, is a cookie list or
//   looks like a secret ("Authorization: ***", not "Authorization: denied
//   for project p-1"), a name/value pair's in either order, a URL's user
//   info, a PEM private key block, a signed URL's signature;
// - what a rule hides is blanked wherever else it stands when it may be a
//   secret (it looks like one, is one long word of letters that says
//   nothing of a value, or a number of six digits or more; a word prose or
//   a key's line gives only when it looks like one, and only whole), and so
//   are the request's secrets of any length and the password of a URL
//   among them, in every text as the readers decode it (JSON strings by the
//   JSON library's lexer, XML texts by expat, joined across sections,
//   comments and references) and in its percent-decoded view (any bytes
//   escaped, hex digits in either case); a run of a value's leading
//   characters hides when it holds 12 of them, or two thirds of a shorter
//   value but at least 6 (in a URL from its password on), and at the end of
//   a string or text 4; a value cut off by the end of the body hides the
//   rest of every text it starts in.
// A text the XML reader refuses is "***". A body the masks cannot follow at
// all (a control character, a JSON string the reader refuses, a secret cut
// before it is long enough to look for, more than 64 XML texts the reader
// refuses), or whose own secret values pass 64 KiB in all, is shown as
// "***" alone. Works on broken and cut-off bodies, in time linear in the
// body and the values' length and, near the size limit, in about twice the
// body's memory.
std::string MaskBody(std::string_view body, const Secrets& secrets = {});

}  // namespace sdk::core::jsonrecord
