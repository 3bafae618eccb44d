#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sdk/core/jsonrecord/mask_search.h"

namespace sdk::core::jsonrecord::internal {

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

// The mask's rules, one row each (RuleOf): what finds a value, what the
// value must be to hide where it stands, and how the rest of the body is
// searched for it. Whatever finds it, a value is looked for elsewhere only
// when it looks like a secret (LooksLikeSecret) or the body cuts it off;
// the call's own secrets always, whatever they are.
enum class Finder : uint8_t {
  kMember,      // a JSON member's key, in the body or echoed in a text ("\"password\": ...")
  kElement,     // an XML element's or attribute's name, in the body or echoed ("<password>...")
  kField,       // a field's key, no blank before '=': a form, a query, an environment line
  kKeyLine,     // a key and ':' or " = " as headers, YAML, properties and logs write it, anywhere in a line
  kProse,       // a secret name and what joins it to the next word ("the password is ...")
  kUserInfo,    // a URL's user info, whatever names it
  kCredential,  // a credential's key (Key::kCredential), in any of the forms above: the whole value
  kPair,        // the "value" beside a "name" or "key" that is a secret key ({"name":"PGPASSWORD","value":...})
  kPrivateKey,  // a PEM private key block, from its BEGIN line through its END line
};
enum class Test : uint8_t {
  kAny,    // whatever it is
  kKind,   // by its JSON kind: a string whatever it is, a number as its key says
           // (HidesNumbers), true, false and null never; an object or a list is
           // walked, its own members by their keys, its other strings read as a
           // key's line is (Reading::kWords)
  kLooks,  // quoted, or a word that looks like a secret; a URL, a path or a host and port never
};
enum class Elsewhere : uint8_t {
  kLeadingRuns,  // whole, and by its leading runs: an echo cut short
  kWhole,        // only whole: it may be no secret, and its leading runs would hide ordinary words
};
struct Rule {
  Test test;
  Elsewhere elsewhere;
};
constexpr Rule RuleOf(Finder finder) {
  switch (finder) {
    case Finder::kMember:
    case Finder::kPair:
      return {Test::kKind, Elsewhere::kLeadingRuns};
    case Finder::kElement:
    case Finder::kField:
    case Finder::kCredential:
      return {Test::kAny, Elsewhere::kLeadingRuns};
    case Finder::kKeyLine:
    case Finder::kProse:
      return {Test::kLooks, Elsewhere::kWhole};
    case Finder::kUserInfo:
    case Finder::kPrivateKey:
      return {Test::kAny, Elsewhere::kWhole};
  }
  return {Test::kAny, Elsewhere::kLeadingRuns};
}

// The keys of a pair: a "name" or "key" that names a secret, and the "value"
// beside it ({"name":"PGPASSWORD","value":"..."}, "- name: PGPASSWORD").
bool IsPairName(std::string_view key);
bool IsPairValue(std::string_view key);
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
// "2024-05-01"), and so is a date with a time ("2024-05-01T10:00:00Z"); a
// path of two segments or more and a host and port of localhost, an IPv4
// address or a dotted name are places, and a URL is one but for its user
// info.
bool LooksLikeSecret(std::string_view text);

// How a text is read: as a text, or as a key's line is, word by word, as a
// string inside a secret's object or list.
enum class Reading : uint8_t { kText, kWords };

// What a key says: a token member or assertion or one of `records`, matched
// as the readers match keys, is Key::kSecretWord; any other key says what
// its words do ("DBPassword", "x-api-key", "USERPWD" are secret; "token_type",
// "has_password", "nextPageToken", "pass_through" are not).
Key KeyOf(std::string_view key, std::span<const std::string_view> records);

// The secret names (the token members and assertions, and the caller's), and
// the values a text gives them and the keys secret by their words.
class Names {
 public:
  explicit Names(std::span<const std::string_view> records);

  // As KeyOf, by the names' automaton.
  Key KeyOf(std::string_view key) const;

  // Calls found(begin, end, finder) for each value a text gives a name or a
  // key, by the rules of Finder:
  // - a member, an element or a field: "\"password\": \"k3y\"", "<password>k3y",
  //   "password=k3y", "DB_TOKEN=k3y", an ODBC "PWD={k3y;x}" with its braces;
  // - a key and ':' or " = ": each word to the end of the line that looks
  //   like a secret, or a quoted value ("X-Auth-Token: Xk9mP2vL7q",
  //   "(client_secret: Xk9mP2vL7q)"); a value of words stays
  //   ("admin_password: must not be empty");
  // - prose: the next word, whatever joins it to the name (blanks, newlines,
  //   ':', '=', ',', "is", "was", "now", "set", "to", "has", "been", "reset",
  //   "changed", or several: "has been set to:"), without the brackets, quote
  //   marks and punctuation around it: a quoted word whatever it is, a word
  //   that looks like a secret; a URL, a path of two segments or more and a
  //   host and port of localhost, an IPv4 address or a dotted name give
  //   nothing ("password is non-compliant", "uri localhost:5432 refused");
  // - a credential's whole value ("Authorization: Basic dXNlcjpwYXNz"), a
  //   pair's value, a URL's user info, a PEM private key block.
  // The search goes on after a value, at a plain word, which may be a name
  // itself, or inside a place, which may hold a field: each byte is read a
  // few times at most.
  template <typename F>
  void Values(std::string_view text, Reading reading, F found) const {
    // A value needs a name, what joins them and itself.
    if (text.size() < 3) {
      return;
    }
    Scan scan(*this, text, reading);
    for (Value v = scan.Next(); v.begin != kNone; v = scan.Next()) {
      found(v.begin, v.end, v.finder);
    }
    const uint8_t marks = Marks(text);
    for (Value v = (marks & kUserInfoMark) != 0 ? NextUserInfo(text, 0) : Value{}; v.begin != kNone;
         v = NextUserInfo(text, v.next)) {
      found(v.begin, v.end, v.finder);
    }
    for (Value v = (marks & kPrivateKeyMark) != 0 ? NextPrivateKey(text, 0) : Value{}; v.begin != kNone;
         v = NextPrivateKey(text, v.next)) {
      found(v.begin, v.end, v.finder);
    }
  }

 private:
  struct Value {
    size_t begin = kNone, end = kNone;
    Finder finder = Finder::kField;
    size_t next = 0;  // where the search goes on
  };

  // The values a text gives names and keys, one after another.
  class Scan {
   public:
    Scan(const Names& names, std::string_view text, Reading reading)
        : names_(names), text_(text), words_end_(reading == Reading::kWords ? text.size() : 0) {}
    // The next value; none: begin is kNone.
    Value Next();

   private:
    enum class Form : uint8_t { kNone, kElement, kField, kMember, kKeyLine, kProse };
    struct Given {
      Form form = Form::kNone;
      size_t at = kNone;    // where the value starts
      size_t name = kNone;  // where the name or key begins
      Key key = Key::kPlain;
      bool pair = false;  // the "value" of a pair, which takes the key its "name" gave
    };
    Given FormOf(size_t begin, size_t end, bool name) const;
    Given NameAt(size_t end) const;
    Given KeyAt(size_t end);
    Value ValueOf(const Given& given);
    Value NextWord();

    const Names& names_;
    std::string_view text_;
    size_t at_ = 0;          // where the search goes on
    int32_t state_ = 0;      // of the names' automaton
    size_t quiet_ = 0;       // where the place that prose gave a name ends: no prose inside it
    size_t words_end_;       // a key's line: its words before this are tested
    Key pair_ = Key::kPlain;  // what the last "name" or "key" named: the "value" after it takes it
  };

  // Whether the key is a secret name, matched as the readers match keys.
  bool IsName(std::string_view key) const;

  // The user info of the next URL from text[from] on: a word from a scheme
  // walked back from its "//", or a "//" that starts a word.
  static Value NextUserInfo(std::string_view text, size_t from);
  // The next PEM private key block from text[from] on, to the end of the
  // text when its END line is cut off.
  static Value NextPrivateKey(std::string_view text, size_t from);
  // Which marks a text holds: only '@' ends a URL's user info, and a PEM
  // line starts with dashes.
  static constexpr uint8_t kUserInfoMark = 1, kPrivateKeyMark = 2;
  static uint8_t Marks(std::string_view text);

  Automaton search_;  // the names in lower case, over the text's characters folded as keys are
};

}  // namespace sdk::core::jsonrecord::internal
