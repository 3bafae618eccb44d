/*
 * Converts between JSON text and typed values, steered by a schema type that is walked in step
 * with the data. Decoding first parses the whole text into a node tree, then recurses over tree
 * and type together; encoding recurses over value and type and appends to one shared string. In
 * both directions the Dynamic case is settled first, because there the concrete type comes from
 * the data and the recursion restarts with it. Errors return as results, and the container levels
 * add their attribute or key to the path on the way out.
 */
#include "framework/value/json.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/strings.h"
#include "framework/value/codec_internal.h"

namespace framework::value {

using internal::Fail;
using internal::JsonNode;
using JK = JsonNode::Kind;

namespace {

// ---------------------------------------------------------------- decode

base::Result<Value> Decode(const JsonNode& n, const Type& ty);

// The wrapper's keys may come in either order, so both nodes are located before the type is
// parsed; the value cannot be decoded until its type is known. A bare null has no wrapper and
// stays a null of Dynamic type, whereas {"type": "string", "value": null} gives a null string.
base::Result<Value> DecodeDynamic(const JsonNode& n) {
  if (n.kind == JK::kNull) return Value::Null(Type::Dynamic());
  if (n.kind != JK::kObject) return Fail("a dynamically-typed value must be a JSON object");
  const JsonNode* type = nullptr;
  const JsonNode* value = nullptr;
  for (size_t i = 0; i < n.keys.size(); ++i) {
    if (n.keys[i] == "type") {
      type = &n.items[i];
    } else if (n.keys[i] == "value") {
      value = &n.items[i];
    } else {
      return Fail("invalid key " + base::Quote(n.keys[i]) + " in dynamically-typed value");
    }
  }
  if (type == nullptr) return Fail("missing type in dynamically-typed value");
  if (value == nullptr) return Fail("missing value in dynamically-typed value");
  auto ty = internal::TypeFromJSON(*type);
  if (!ty.ok()) return ty.error();
  return Decode(*value, ty.value());
}

// A merge of two sorted sequences. With members b, x, a and declared attributes a, c, the order is
// a, b, x: a is decoded, b is skipped as smaller than c, and x stops the scan, so c becomes null.
base::Result<Value> DecodeObject(const JsonNode& n, const Type& ty) {
  // Members in key order, walked beside the sorted attribute types.
  std::vector<size_t> order(n.keys.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return n.keys[a] < n.keys[b]; });
  // Sorting puts equal keys side by side, so comparing neighbours finds each repeat. This runs
  // before the merge and therefore also rejects a repeated key that the type does not declare.
  for (size_t i = 1; i < order.size(); ++i) {
    if (n.keys[order[i]] == n.keys[order[i - 1]]) {
      return Fail("duplicate attribute " + base::Quote(n.keys[order[i]]));
    }
  }
  std::map<std::string, Value> out;
  auto m = order.begin();
  for (const auto& [name, t] : ty.Attributes()) {
    while (m != order.end() && n.keys[*m] < name) ++m;  // not declared: dropped
    if (m == order.end() || n.keys[*m] != name) {
      out.emplace_hint(out.end(), name, Value::Null(t));
      continue;
    }
    // The increment consumes the matched member, so the next attribute starts its scan behind it.
    // The names arrive in ascending order, which is what makes the end of the map the right
    // insertion hint.
    auto e = Decode(n.items[*m++], t);
    if (!e.ok()) return internal::InAttribute(e.error(), name);
    out.emplace_hint(out.end(), name, std::move(e).value());
  }
  return internal::MakeObject(ty, std::move(out));
}

base::Result<Value> DecodeMap(const JsonNode& n, const Type& ty) {
  std::map<std::string, Value> out;
  for (size_t i = 0; i < n.items.size(); ++i) {
    auto e = Decode(n.items[i], ty.Element());
    if (!e.ok()) return internal::AtKey(e.error(), n.keys[i]);
    // Unlike an object, a map accepts a repeated key, and the last one wins.
    out.insert_or_assign(n.keys[i], std::move(e).value());
  }
  return internal::MakeMap(ty.Element(), std::move(out));
}

// Dynamic must be tested ahead of null, since DecodeDynamic decides what a null means there. A
// node kind that fits no conversion leaves the switch by break and ends in the shared "required"
// error.
base::Result<Value> Decode(const JsonNode& n, const Type& ty) {
  if (ty.kind() == Kind::kDynamic) return DecodeDynamic(n);
  if (n.kind == JK::kNull) return Value::Null(ty);
  switch (ty.kind()) {
    case Kind::kString:
      // A number node hands over its source text, so 1.50 becomes the string "1.50" and not "1.5".
      if (n.kind == JK::kString || n.kind == JK::kNumber) return Value::String(n.text);
      if (n.kind == JK::kBool) return Value::String(n.boolean ? "true" : "false");
      break;
    case Kind::kNumber:
      if (n.kind == JK::kString || n.kind == JK::kNumber) {
        if (auto number = Number::FromText(n.text)) return Value::Number(std::move(*number));
        return Fail("invalid number " + base::Quote(n.text));
      }
      break;
    case Kind::kBool:
      if (n.kind == JK::kBool) return Value::Bool(n.boolean);
      if (n.kind == JK::kString && (n.text == "true" || n.text == "false")) {
        return Value::Bool(n.text == "true");
      }
      break;
    case Kind::kList:
    case Kind::kSet:
    case Kind::kTuple:
      if (n.kind == JK::kArray) {
        return internal::DecodeSequence(
            ty, n.items.size(), [&](size_t i, const Type& t) { return Decode(n.items[i], t); });
      }
      break;
    case Kind::kMap:
      if (n.kind == JK::kObject) return DecodeMap(n, ty);
      break;
    case Kind::kObject:
      if (n.kind == JK::kObject) return DecodeObject(n, ty);
      break;
    case Kind::kDynamic: break;
  }
  return internal::Required(ty);
}

// ---------------------------------------------------------------- encode

base::Error Encode(std::string& out, const Value& v, const Type& ty);

// A concrete value under a Dynamic type is wrapped together with its type, then encoded against
// that type, so the wrapper is not added twice at one level. The wrap precedes the null test;
// otherwise a null string would be written as a bare null and lose its type.
base::Error Encode(std::string& out, const Value& v, const Type& ty) {
  if (ty.kind() == Kind::kDynamic && v.type().kind() != Kind::kDynamic) {
    out += "{\"value\":";
    if (auto err = Encode(out, v, v.type())) return err;
    out += ",\"type\":";
    internal::AppendTypeJSON(out, v.type());
    out += '}';
    return {};
  }
  if (v.IsUnknown()) return Fail("value is not known");
  if (v.IsNull()) {
    out += "null";
    return {};
  }
  // This compares the outer kind alone; element and attribute types are checked as the recursion
  // reaches them.
  if (v.type().kind() != ty.kind()) return internal::Required(ty);
  switch (ty.kind()) {
    case Kind::kString: internal::AppendJSONString(out, v.AsString()); return {};
    case Kind::kNumber: {
      auto d = v.AsNumber().AsExactDouble();
      // JSON has no literal for infinity. A finite number goes out as its own text, not through
      // the double, so digits a double cannot hold survive.
      if (d && !std::isfinite(*d)) return Fail("cannot serialize infinity as JSON");
      out += v.AsNumber().ToString();
      return {};
    }
    case Kind::kBool: out += v.AsBool() ? "true" : "false"; return {};
    case Kind::kList:
    case Kind::kSet:
    case Kind::kTuple: {
      out += '[';
      bool first = true;
      auto err = internal::ForEachElement(v, ty, [&](const Value& e, const Type& t) {
        if (!first) out += ',';
        first = false;
        return Encode(out, e, t);
      });
      // The bracket is appended even after a failed element; EncodeJSON then returns the error and
      // drops the partial text.
      out += ']';
      return err;
    }
    case Kind::kMap: {
      out += '{';
      bool first = true;
      for (const auto& [key, e] : v.Attributes()) {
        if (!first) out += ',';
        first = false;
        internal::AppendJSONString(out, key);
        out += ':';
        if (auto err = Encode(out, e, ty.Element())) return internal::AtKey(err, key);
      }
      out += '}';
      return {};
    }
    case Kind::kObject: {
      out += '{';
      bool first = true;
      auto err = internal::ForEachAttribute(
          v, ty, [&](const std::string& name, const Value& attr, const Type& t) {
            if (!first) out += ',';
            first = false;
            internal::AppendJSONString(out, name);
            out += ':';
            return Encode(out, attr, t);
          });
      out += '}';
      return err;
    }
    case Kind::kDynamic: break;
  }
  return internal::Required(ty);
}

}  // namespace

base::Result<Value> DecodeJSON(std::string_view data, const Type& schema_type) {
  auto tree = internal::ParseJSONTree(data);
  if (!tree.ok()) return tree.error();
  return Decode(tree.value(), schema_type);
}

base::Result<std::string> EncodeJSON(const Value& v, const Type& schema_type) {
  std::string out;
  // The error is tested before the text is returned, so a caller never receives half an encoding.
  if (auto err = Encode(out, v, schema_type)) return err;
  return out;
}

}  // namespace framework::value
