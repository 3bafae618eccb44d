#pragma once

#include <span>
#include <string_view>

#include "sdk/core/jsonrecord/mask_search.h"

namespace sdk::core::jsonrecord::internal {

// Whether a key names a secret: a token member or assertion or one of
// `records`, matched as the readers match keys, or a key secret by its words
// ("DBPassword", "clientSecretValue", "x-api-key", "USERPWD"; not
// "token_type", "has_password", "nextPageToken").
bool IsSecretName(std::string_view key, std::span<const std::string_view> records);

// The secret names (the token members and assertions, and the caller's), and
// the values a text gives them.
class Names {
 public:
  explicit Names(std::span<const std::string_view> records);

  // As IsSecretName, by the names' automaton.
  bool Matches(std::string_view key) const;

  // Calls found(begin, end, prose) for each value that the text gives a
  // secret name, and for each URL's user info (`prose`: it is looked for
  // elsewhere only whole), whatever names it ("zq://***@db", by FindUserInfo):
  // - as a field, a member or an element does, whatever the value:
  //   "password=k3y" (no blank before '='), a member of an echoed JSON
  //   document ("\"password\": 1234"), "<password>k3y"; there a key secret
  //   by its words is a name too ("DB_TOKEN=k3y");
  // - as a line does that starts with a key of two words or more secret by
  //   its words, then ':', or '=' after blanks: the rest of the line
  //   ("X-Auth-Token: k3y", "  - api_key: k3y", "clientSecret = k3y");
  // - as prose does (`prose`): the next word, up to a blank, whatever joins
  //   it to the name (blanks, newlines, ':', '=', ',', "is", "was", "now",
  //   "set", "to", "has", "been", "reset", "changed", or several: "has been
  //   set to:"), without the brackets, quote marks and punctuation around
  //   it: a quoted word whatever it is ("password 'k3y'", "password:
  //   `k3y`"); a URL of any scheme nothing (its user info hides all the
  //   same); another word when it looks like a secret: six characters or
  //   more, one of them a digit or a symbol, or four joined words or more
  //   in lower case ("password S3CR3Tpw7f3a9Q does not meet the policy",
  //   "correct-horse-battery-staple"). A word of letters joined by '-', '_'
  //   or '\'' here and there, digits joined by '-', '.',
  //   ':' or '/', a date with a time, a path of two segments or more and a
  //   host and port of localhost, an IPv4 address or a dotted name give
  //   nothing ("password is non-compliant", "password: PASSWORD_TOO_SHORT",
  //   "password: 12-128 characters", "uri localhost:5432 refused"); a path
  //   or a host and port of another shape is a word like any other
  //   ("password: /x9Kq2mZ", "password: Summer:2024").
  // The search goes on after a value, at a plain word, which may be a name
  // itself, or inside a place, which may hold a field: each byte is read a
  // few times at most.
  template <typename F>
  void Values(std::string_view text, F found) const {
    // A value needs a name, what joins them and itself.
    if (text.size() < 3) {
      return;
    }
    for (Value v = Next(text, 0, 0); v.begin != kNone; v = Next(text, v.next, v.quiet)) {
      found(v.begin, v.end, v.prose);
    }
    const uint8_t marks = Marks(text);
    for (Value v = (marks & kLineMark) != 0 ? NextLineValue(text, 0) : Value{}; v.begin != kNone;
         v = NextLineValue(text, v.next)) {
      found(v.begin, v.end, v.prose);
    }
    for (Value v = (marks & kUserInfoMark) != 0 ? NextUserInfo(text, 0) : Value{}; v.begin != kNone;
         v = NextUserInfo(text, v.next)) {
      found(v.begin, v.end, v.prose);
    }
  }

 private:
  struct Value {
    size_t begin = kNone, end = kNone;
    size_t next = 0;   // where the search goes on
    size_t quiet = 0;  // where the place prose gave a name ends (a URL, a path, a host and port): no prose before it
    bool prose = false;
  };
  Value Next(std::string_view text, size_t from, size_t quiet) const;
  // Which marks a text holds: only ':' or '=' gives a line's key a value,
  // and only '@' ends a URL's user info.
  static constexpr uint8_t kLineMark = 1, kUserInfoMark = 2;
  static uint8_t Marks(std::string_view text);
  // The next value a line gives its key, from the line that starts at
  // text[from] on (LineValue).
  static Value NextLineValue(std::string_view text, size_t from);
  // The user info of the next URL from text[from] on: a word from a scheme
  // walked back from its "//", or a "//" that starts a word.
  static Value NextUserInfo(std::string_view text, size_t from);

  Automaton search_;  // the names in lower case, over the text's characters folded as keys are
};

}  // namespace sdk::core::jsonrecord::internal
