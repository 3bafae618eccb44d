#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// What a key's words say of the value it is given: the senses of the words
// keys are made of, and the verdict they make together.
namespace sdk::core::jsonrecord::internal {

// Always secret, whatever the records declare: the token members and the
// assertions a token request carries.
inline constexpr std::string_view kTokenNames[] = {"access_token", "refresh_token", "id_token", "assertion",
                                                   "client_assertion"};

// A character as KeyMatches compares it: ASCII in lower case, the long s and
// the Kelvin sign as the letters they fold to; any other as a byte no name has.
constexpr unsigned char Folded(int rune) {
  if (rune == 0x017F) {
    return 's';
  }
  if (rune == 0x212A) {
    return 'k';
  }
  if (rune >= 'A' && rune <= 'Z') {
    return static_cast<unsigned char>(rune + ('a' - 'A'));
  }
  return rune >= 0 && rune < 0x80 ? static_cast<unsigned char>(rune) : 0xFF;
}

// What a key says of the value it is given.
enum class Key : uint8_t {
  kPlain,
  // A signed URL's signature ("sig", "X-Zq-Signature"): secret as a query
  // parameter or form field only.
  kSignature,
  // A secret whose last word is no secret word in the singular: a number
  // under it is a count and shows ("tokens", "secret_value").
  kSecret,
  // A secret, a number too: its last word is a secret word in the singular
  // ("password", "db_token", "APIKey"), or it is a secret name.
  kSecretWord,
  // A header's credential, whatever its shape: its whole value hides
  // ("Authorization", "Set-Cookie", "X-Zq-Subscription-Key").
  kCredential,
};
// Whether a member, an element or a field under the key hides a string, and
// a number.
bool HidesStrings(Key key);
bool HidesNumbers(Key key);

// What a key says when `named` tells whether it is a secret name: a name is
// a secret word, but a credential's key stays one; else what its words say.
Key NamedKey(bool named, std::string_view key);

// What a key says: a token member or assertion or one of `records`, matched
// as the readers match keys, is Key::kSecretWord; any other key says what
// its words do ("DBPassword", "x-api-key", "USERPWD" are secret; "token_type",
// "has_password", "nextPageToken", "pass_through" are not).
Key KeyOf(std::string_view key, std::span<const std::string_view> records);

// The keys of a pair: a "name" or "key" that names a secret, and the "value"
// beside it, before or after it ({"name":"PGPASSWORD","value":"..."},
// "- name: PGPASSWORD", "env[0][value]=...&env[0][name]=PGPASSWORD").
bool IsPairName(std::string_view key);
bool IsPairValue(std::string_view key);

// Whether a word says nothing of a value ("required", "expired",
// "invalid", "missing"): what a key's last word says when it says what the
// value is about.
bool IsStopWord(std::string_view word);

// The words, in lower case, that a key secret by its words may end in
// ("password", "token", "apikey", "key"), for a search that finds such keys.
const std::vector<std::string_view>& SecretKeyWords();

}  // namespace sdk::core::jsonrecord::internal
