/*
 * Converts between Type and its compact JSON text in both directions. Writing walks the type
 * recursively and appends to one string. Reading first parses the text into a JsonNode tree, then
 * builds the Type from the innermost part outwards. An error in a nested type is returned
 * unchanged through each enclosing level, so a caller gets either a whole Type or the first error
 * met.
 */
#include "framework/value/type_json.h"

#include "base/strings.h"
#include "framework/value/codec_internal.h"

namespace framework::value {

namespace internal {

void AppendTypeJSON(std::string& out, const Type& type) {
  switch (type.kind()) {
    case Kind::kString: out += "\"string\""; return;
    case Kind::kNumber: out += "\"number\""; return;
    case Kind::kBool: out += "\"bool\""; return;
    case Kind::kDynamic: out += "\"dynamic\""; return;
    case Kind::kList: out += "[\"list\","; break;
    case Kind::kSet: out += "[\"set\","; break;
    case Kind::kMap: out += "[\"map\","; break;
    case Kind::kObject: {
      out += "[\"object\",{";
      bool first = true;
      // The attributes sit in a std::map, so names come out sorted and equal types produce the
      // same text whatever order they were built in.
      for (const auto& [name, t] : type.Attributes()) {
        if (!first) out += ',';
        first = false;
        AppendJSONString(out, name);
        out += ':';
        AppendTypeJSON(out, t);
      }
      out += "}]";
      return;
    }
    case Kind::kTuple: {
      out += "[\"tuple\",[";
      bool first = true;
      for (const auto& t : type.Elements()) {
        if (!first) out += ',';
        first = false;
        AppendTypeJSON(out, t);
      }
      out += "]]";
      return;
    }
  }
  // Reached by list, set and map, which left the switch with their array still open. A list of
  // number has written ["list", so far and now gains "number" and the closing bracket.
  AppendTypeJSON(out, type.Element());
  out += ']';
}

base::Result<Type> TypeFromJSON(const JsonNode& node) {
  using K = JsonNode::Kind;
  if (node.kind == K::kString) {
    if (node.text == "string") return Type::String();
    if (node.text == "number") return Type::Number();
    if (node.text == "bool") return Type::Bool();
    if (node.text == "dynamic") return Type::Dynamic();
    return Fail("invalid primitive type name " + base::Quote(node.text));
  }
  // The emptiness test must come before items[0] is read.
  if (node.kind != K::kArray || node.items.empty() || node.items[0].kind != K::kString) {
    return Fail("invalid type description");
  }
  const std::string& name = node.items[0].text;
  bool collection = name == "list" || name == "set" || name == "map";
  if (!collection && name != "object" && name != "tuple") {
    return Fail("invalid complex type kind name " + base::Quote(name));
  }
  // Guarantees that items[1] exists for the three argument shapes handled below.
  if (node.items.size() != 2) {
    return Fail(base::Quote(name) + " type must have exactly one argument");
  }
  const JsonNode& arg = node.items[1];
  if (collection) {
    auto element = TypeFromJSON(arg);
    if (!element.ok()) return element.error();
    if (name == "list") return Type::List(std::move(element).value());
    if (name == "set") return Type::Set(std::move(element).value());
    return Type::Map(std::move(element).value());
  }
  if (name == "object") {
    if (arg.kind != K::kObject) return Fail("object type attributes must be a JSON object");
    std::map<std::string, Type> attributes;
    // In an object node keys[i] is the name belonging to items[i], so both are walked with one
    // index.
    for (size_t i = 0; i < arg.items.size(); ++i) {
      auto t = TypeFromJSON(arg.items[i]);
      if (!t.ok()) return t.error();
      // emplace keeps an existing entry and reports false, which turns a repeated name into an
      // error instead of silently dropping its second type.
      if (!attributes.emplace(arg.keys[i], std::move(t).value()).second) {
        return Fail("duplicate object attribute " + base::Quote(arg.keys[i]));
      }
    }
    return Type::Object(std::move(attributes));
  }
  if (arg.kind != K::kArray) return Fail("tuple type elements must be a JSON array");
  std::vector<Type> elements;
  elements.reserve(arg.items.size());
  for (const auto& item : arg.items) {
    auto t = TypeFromJSON(item);
    if (!t.ok()) return t.error();
    elements.push_back(std::move(t).value());
  }
  return Type::Tuple(std::move(elements));
}

}  // namespace internal

std::string TypeJSON(const Type& type) {
  std::string out;
  internal::AppendTypeJSON(out, type);
  return out;
}

base::Result<Type> ParseTypeJSON(std::string_view data) {
  auto tree = internal::ParseJSONTree(data);
  if (!tree.ok()) return tree.error();
  return internal::TypeFromJSON(tree.value());
}

}  // namespace framework::value
