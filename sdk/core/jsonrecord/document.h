#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace sdk::core::jsonrecord {

// One JSON value as the text holds it: object members keep their document
// order and their duplicates, numbers keep their literal, because the record
// readers depend on both.
struct Node {
  enum class Type : unsigned char { kNull, kBool, kNumber, kString, kArray, kObject };
  struct Member;

  Type type = Type::kNull;
  bool boolean = false;
  // A string's decoded text, or a number's literal.
  std::string text;
  std::vector<Node> items;
  std::vector<Member> members;
};

struct Node::Member {
  std::string key;
  Node value;
};

// "string", "number", "object", ... as type errors name a JSON value.
std::string_view KindName(Node::Type type);

// Parses one JSON text (white space around it allowed, nothing else). Nesting
// deeper than base::kMaxNestingDepth is refused.
base::Result<Node> ParseJSON(std::string_view text);

}  // namespace sdk::core::jsonrecord
