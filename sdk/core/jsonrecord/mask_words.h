#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "base/strings.h"
#include "sdk/core/jsonrecord/mask_search.h"

// What a word, and a text of words, looks like: a secret, a place, the name
// of a thing, or words.
namespace sdk::core::jsonrecord::internal {

// The character at text[i], `len` bytes long.
inline int Rune(std::string_view text, size_t i, size_t& len) {
  const auto byte = static_cast<unsigned char>(text[i]);
  len = 1;
  return byte < 0x80 ? byte : base::DecodeRune(text, i, len);
}

inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// What a URL's scheme holds after its first letter ("svn+ssh", "x-app.v2").
inline bool IsSchemeByte(char c) { return IsLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }
inline bool IsKeyByte(char c) {
  return IsWordByte(c) || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

inline constexpr std::string_view kQuotes = "\"'";
inline bool IsQuote(char c) { return c == '"' || c == '\''; }

// What opens a word of prose, and what ends one: a byte each, as every
// word is trimmed.
inline constexpr auto kOpening = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("([{<`")) {
    table[c] = true;
  }
  return table;
}();
inline constexpr auto kClosing = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(".,;:!?)]}>`'\"")) {
    table[c] = true;
  }
  return table;
}();
inline bool IsOpening(char c) { return kOpening[static_cast<unsigned char>(c)]; }
inline bool IsClosing(char c) { return kClosing[static_cast<unsigned char>(c)]; }

// Whether a word is a URL: "//" after a scheme of any kind, a letter then
// letters, digits, '+', '-' or '.', each part ending with ':'
// ("https://h/cb", "jdbc:postgresql://db/app"), or after nothing
// ("//h/cb"); not "ab//Xk9#", which may be a password.
bool IsURL(std::string_view word);
// Whether a word names a place that is no URL: a path of two segments or
// more or under the home folder, a host and port, or an e-mail address.
bool IsPlace(std::string_view word);

// Whether a word is a path: two segments or more of path characters, or
// any under the home folder ("~/.config/app"), a query perhaps after them
// ("/v1/projects/p1?limit=abc"). One segment, or one with another symbol,
// may be a password ("/x9Kq2mZ", "/aB3+kLm9QzX=").
bool IsPath(std::string_view word);
// Whether a word is a path of two segments or more or under the home
// folder, or a file name ("/etc/certs/client.key", "credentials.json"): a
// value that names where a secret is kept.
bool IsPathOrFile(std::string_view word);
// Whether a word is a pattern a value must match: it starts with '^' or
// ends with '$', holds other marks of a pattern, and what is left without
// them looks like no secret ("^postgres(ql)?://").
bool IsPattern(std::string_view word);

// A word of text[begin, end) without the brackets, quote marks and joins
// before it and the punctuation that ends a sentence after it.
std::pair<size_t, size_t> Trimmed(std::string_view text, size_t begin, size_t end);
// The text without the blanks, brackets and quote marks around it, and
// whether what is left is one word.
std::string_view TrimmedText(std::string_view text, bool& one_word);

// Whether a word of prose, or of a key's line, is a value: one that looks
// like a secret; a URL, a path or a host and port gives nothing (a URL's
// user info hides whatever names it).
bool IsValueWord(std::string_view word);
// Whether a word, trimmed, looks like a secret: a value, or a URL whose
// user info hides.
bool WordIsSecret(std::string_view word);
// Whether a URL's user info hides: it holds a password after its ':', or
// its user looks like a secret (a token there); a user's name alone is none.
bool UserInfoHides(std::string_view info);
// Whether a word is one long word of letters that may be a password of
// letters alone: eight characters or more, in lower case but for the first,
// and no stop word ("sunshinesky"; not "PasswordTooShort", "REQUIRED").
bool IsLongWord(std::string_view word);

// The authentication schemes a credential's value may start with.
inline constexpr std::string_view kSchemes[] = {"Bearer", "Basic",  "Digest",        "Negotiate",   "NTLM",
                                                "Token",  "OAuth",  "HOBA",          "AWS4-HMAC-SHA256",
                                                "Mutual", "DPoP",   "SCRAM-SHA-256", "SCRAM-SHA-1", "vapid",
                                                "Kerberos"};
// Whether a word is one of them, in any case.
bool IsScheme(std::string_view word);

// The prefixes that services put before the tokens they issue, as written;
// an access key's id ("AKIA...") names a key and is none.
inline constexpr std::string_view kTokenPrefixes[] = {
    "sk_live_", "sk_test_", "rk_live_", "rk_test_", "whsec_", "AIza",  "ghp_",  "gho_",  "ghu_",  "ghs_",
    "ghr_",     "github_pat_", "glpat-", "xoxb-",  "xoxp-",  "xoxa-", "xoxr-", "xoxs-", "xapp-", "npm_",
    "pypi-"};
// Whether a word is a token of one of those prefixes: sixteen characters
// or more after it, letters, digits, '-' and '_', and a part of eight or
// more between those with a digit or a capital ("ghp_..."; not
// "npm_config_cache_dir_v2").
bool IsPrefixedToken(std::string_view token);

// Whether a credential's value is secret by its first word, which is all
// of it is read: it starts with an authentication scheme ("Bearer ...",
// "Basic ..."), is a cookie's name=value list ("session=a3fW; Path=/"), or
// is one word that is no stop word (a subscription key).
bool StartsLikeCredential(std::string_view value);
// Whether a credential's whole value is secret: it starts like one, or it
// looks like a secret; a value of words stays ("denied for project p-1",
// "not set").
bool CredentialHides(std::string_view value);

// What a JSON member's bare value is: true, false and null say nothing of a
// secret; a number (or what a cut one starts with) is secret only as its
// key says (HidesNumbers).
bool IsLiteral(std::string_view word);
bool IsNumber(std::string_view word);

// Whether a text looks like a secret, not like words: one of its words
// (brackets, quote marks and the punctuation that ends a sentence left out)
// has six characters or more, one of them a digit or a symbol ("S3CR3Tpw",
// "Xk9#mP2$", "123456"), or is four joined words or more in lower case
// ("correct-horse-battery-staple"). Letters joined by '-', '_' or '\'' are
// a word ("non-compliant", "PASSWORD_TOO_SHORT"), digits joined by '-', '.',
// ':' or '/' a number, a range, a date, a version or a time ("12-128",
// "2024-05-01"), and so is a date with a time ("2024-05-01T10:00:00Z");
// letters then digits joined by '-' or '.' name a thing ("sha-512",
// "aes-256-gcm"), and so does an API version ("v3beta1"); a path of two
// segments or more or under the home folder ("~/.config/app") and a host
// and port of localhost, an IPv4 address or a dotted name are places, and a
// URL is one but for its user info.
bool LooksLikeSecret(std::string_view text);
// Whether a value that a member, an element, a field, a credential or a pair
// hid may be a secret: it looks like one, or it is one word of eight letters
// or more, in lower case but for the first, that says nothing of a value
// ("sunshinesky"; not "required", "PasswordTooShort" or "PASSWORD_TOO_SHORT").
bool MayBeSecret(std::string_view text);
// How a text seems: words, one long word of letters that may be a secret,
// or a secret by its looks.
enum class Seems : uint8_t { kWords, kLongWord, kSecret };
Seems HowItSeems(std::string_view text);

}  // namespace sdk::core::jsonrecord::internal
