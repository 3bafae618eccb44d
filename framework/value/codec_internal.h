#pragma once

// Pieces shared by the msgpack and JSON codecs; not part of the module's API.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/strings.h"
#include "framework/value/value.h"

namespace framework::value::internal {

// A codec error that knows where in the value it happened. The path is built
// while the error travels outwards, so the success path pays nothing.
class PathError : public base::ErrorNode {
 public:
  PathError(std::string path, std::string message)
      : path_(std::move(path)), message_(std::move(message)) {}
  std::string Message() const override {
    return path_.empty() ? message_ : path_ + ": " + message_;
  }
  const std::string& path() const { return path_; }
  const std::string& message() const { return message_; }

 private:
  std::string path_;  // Terraform's form: .name[0]["key"]
  std::string message_;
};

base::Error Fail(std::string message);
// Why input nested deeper than base::kMaxNestingDepth is refused.
std::string NestingTooDeep();
// `err` seen from one level further out: an attribute, an index or a map key.
base::Error InAttribute(const base::Error& err, std::string_view name);
base::Error AtIndex(const base::Error& err, size_t index);
base::Error AtKey(const base::Error& err, std::string_view key);

// "string is required", "a list is required", ...
base::Error Required(const Type& type);
// "a tuple of length 2 is required".
base::Error TupleLengthRequired(const Type& tuple_type);

// Calls f(name, attribute value, attribute type) for every attribute of the
// object type, in order; the object value must hold exactly those attributes.
template <typename F>
base::Error ForEachAttribute(const Value& v, const Type& object_type, F&& f) {
  const auto& attrs = v.Attributes();
  auto it = attrs.begin();
  for (const auto& [name, t] : object_type.Attributes()) {
    if (it != attrs.end() && it->first < name) break;
    if (it == attrs.end() || it->first != name) {
      return Fail("attribute " + base::Quote(name) + " is required");
    }
    if (auto err = f(name, it->second, t)) return InAttribute(err, name);
    ++it;
  }
  if (it != attrs.end()) return Fail("unsupported attribute " + base::Quote(it->first));
  return {};
}

// s itself when it is valid UTF-8, else a repaired copy kept in scratch.
std::string_view ValidUTF8(std::string_view s, std::string& scratch);

// Calls f(element, element type) for every element of a list, set or tuple
// value; a tuple must have exactly its type's length.
template <typename F>
base::Error ForEachElement(const Value& v, const Type& type, F&& f) {
  const auto& elements = v.Elements();
  bool tuple = type.kind() == Kind::kTuple;
  if (tuple && elements.size() != type.Elements().size()) return TupleLengthRequired(type);
  for (size_t i = 0; i < elements.size(); ++i) {
    if (auto err = f(elements[i], tuple ? type.Elements()[i] : type.Element())) {
      return AtIndex(err, i);
    }
  }
  return {};
}

// Builders for decoded containers. When the schema type holds Dynamic the
// value's type comes from the decoded elements instead.
base::Result<Value> MakeCollection(Kind kind, const Type& schema_element,
                                   std::vector<Value> elements);
base::Result<Value> MakeMap(const Type& schema_element, std::map<std::string, Value> elements);
Value MakeObject(const Type& schema, std::map<std::string, Value> attributes);
Value MakeTuple(const Type& schema, std::vector<Value> elements);

// A list, set or tuple of `count` items; decode(i, type) decodes item i.
template <typename F>
base::Result<Value> DecodeSequence(const Type& type, size_t count, F&& decode) {
  bool tuple = type.kind() == Kind::kTuple;
  if (tuple && count != type.Elements().size()) return TupleLengthRequired(type);
  std::vector<Value> elements;
  elements.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    base::Result<Value> e = decode(i, tuple ? type.Elements()[i] : type.Element());
    if (!e.ok()) return AtIndex(e.error(), i);
    elements.push_back(std::move(e).value());
  }
  if (tuple) return MakeTuple(type, std::move(elements));
  return MakeCollection(type.kind(), type.Element(), std::move(elements));
}

// A parsed JSON document that keeps number text exactly as written.
struct JsonNode {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;                 // string contents or number text
  std::vector<JsonNode> items;      // array items, object member values
  std::vector<std::string> keys;    // object member names, parallel to items
};
base::Result<JsonNode> ParseJSONTree(std::string_view data);

// JSON string literal of s (invalid UTF-8 repaired).
void AppendJSONString(std::string& out, std::string_view s);
// The type JSON of `type`, appended.
void AppendTypeJSON(std::string& out, const Type& type);
// The type a JSON type document describes.
base::Result<Type> TypeFromJSON(const JsonNode& node);

}  // namespace framework::value::internal
