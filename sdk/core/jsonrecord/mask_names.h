#pragma once

#include <span>
#include <string_view>

#include "sdk/core/jsonrecord/mask_search.h"

namespace sdk::core::jsonrecord::internal {

// Whether a key names a secret, a token member or assertion or one of
// `records`, matched as the readers match keys.
bool IsSecretName(std::string_view key, std::span<const std::string_view> records);

// The secret names (the token members and assertions, and the caller's), and
// the values a text gives them.
class Names {
 public:
  explicit Names(std::span<const std::string_view> records);

  // As IsSecretName, by the names' automaton.
  bool Matches(std::string_view key) const;

  // Calls found(begin, end) for each value that the text gives a secret
  // name as a field, a member or an element does ("password=k3y",
  // "\"password\": \"k3y\"", "<password>k3y"), or as prose does with "is"
  // or "was", perhaps "set to" ("the password is k3y", "password was set to
  // k3y"); any other word after a name introduces nothing. Each byte is read
  // once: the search goes on after the value.
  template <typename F>
  void Values(std::string_view text, F found) const {
    for (Value v = Next(text, 0); v.begin != kNone; v = Next(text, v.next)) {
      found(v.begin, v.end);
    }
  }

 private:
  struct Value {
    size_t begin, end;  // none: kNone
    size_t next;        // where the search goes on
  };
  Value Next(std::string_view text, size_t from) const;

  Automaton search_;  // the names in lower case, over the text's characters folded as keys are
};

}  // namespace sdk::core::jsonrecord::internal
