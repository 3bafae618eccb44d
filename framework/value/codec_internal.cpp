/*
 * Parses JSON text into a tree of nodes, builds typed containers from decoded elements and makes
 * errors that say where in a value they arose. The parser reports to TreeBuilder in document
 * order, and ParseJSONTree then moves the finished tree out or turns the failure into an error. An
 * error starts in Fail with an empty path, and each level on the way out puts its own step in
 * front. The container builders use the schema's type as it stands unless it holds Dynamic, when
 * the elements supply it.
 */
#include "framework/value/codec_internal.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "base/limits.h"
#include "base/strings.h"

namespace framework::value::internal {

std::string NestingTooDeep() {
  return "nesting exceeds " + std::to_string(base::kMaxNestingDepth) + " levels";
}

base::Error Fail(std::string message) {
  return base::MakeError<PathError>(std::string(), std::move(message));
}

namespace {

// Steps go in front because the innermost level reports first: AtIndex(err, 0) gives [0], then
// InAttribute with "tags" gives .tags[0]. An error that is not a PathError has no path to extend,
// so its whole message goes behind the new step.
base::Error Prefixed(const base::Error& err, std::string step) {
  if (auto* p = base::IsA<PathError>(err)) {
    return base::MakeError<PathError>(step + p->path(), p->message());
  }
  return base::MakeError<PathError>(std::move(step), err.Message());
}

}  // namespace

base::Error InAttribute(const base::Error& err, std::string_view name) {
  return Prefixed(err, "." + std::string(name));
}
base::Error AtIndex(const base::Error& err, size_t index) {
  return Prefixed(err, "[" + std::to_string(index) + "]");
}
base::Error AtKey(const base::Error& err, std::string_view key) {
  return Prefixed(err, "[" + base::Quote(key) + "]");
}

base::Error Required(const Type& type) {
  switch (type.kind()) {
    case Kind::kString: return Fail("string is required");
    case Kind::kNumber: return Fail("number is required");
    case Kind::kBool: return Fail("bool is required");
    case Kind::kList: return Fail("a list is required");
    case Kind::kSet: return Fail("a set is required");
    case Kind::kMap: return Fail("a map is required");
    case Kind::kObject: return Fail("an object is required");
    case Kind::kTuple: return Fail("a tuple is required");
    case Kind::kDynamic: break;
  }
  return Fail("a value is required");
}

base::Error TupleLengthRequired(const Type& tuple_type) {
  return Fail("a tuple of length " + std::to_string(tuple_type.Elements().size()) +
              " is required");
}

// The result may point into scratch, so scratch has to outlive it and stay unchanged. Valid input
// is not copied.
std::string_view ValidUTF8(std::string_view s, std::string& scratch) {
  if (base::IsValidUTF8(s)) return s;
  scratch = base::RepairUTF8(s);
  return scratch;
}

namespace {

// Finds the one element type of a collection. A schema type without Dynamic is taken without a
// look at the elements; otherwise they must all share one type: two strings give string, a string
// and a number give an error.
template <typename Range, typename TypeOf>
base::Result<Type> ElementType(Kind kind, const Type& schema_element, const Range& elements,
                               TypeOf type_of) {
  // With no elements there is nothing to learn the type from, so it keeps its Dynamic.
  if (!schema_element.ContainsDynamic() || elements.empty()) return schema_element;
  const Type& first = type_of(*elements.begin());
  for (const auto& e : elements) {
    if (type_of(e) != first) {
      const char* word = kind == Kind::kList ? "list" : kind == Kind::kSet ? "set" : "map";
      return Fail(std::string("inconsistent ") + word + " element types");
    }
  }
  return first;
}

}  // namespace

base::Result<Value> MakeCollection(Kind kind, const Type& schema_element,
                                   std::vector<Value> elements) {
  auto element = ElementType(kind, schema_element, elements,
                             [](const Value& v) -> const Type& { return v.type(); });
  if (!element.ok()) return element.error();
  // Any kind but kSet becomes a list here, so a caller must pass one of these two.
  if (kind == Kind::kSet) return Value::Set(std::move(element).value(), std::move(elements));
  return Value::List(std::move(element).value(), std::move(elements));
}

base::Result<Value> MakeMap(const Type& schema_element, std::map<std::string, Value> elements) {
  auto element = ElementType(Kind::kMap, schema_element, elements,
                             [](const auto& kv) -> const Type& { return kv.second.type(); });
  if (!element.ok()) return element.error();
  return Value::Map(std::move(element).value(), std::move(elements));
}

Value MakeObject(const Type& schema, std::map<std::string, Value> attributes) {
  if (!schema.ContainsDynamic()) return Value::Object(schema, std::move(attributes));
  std::map<std::string, Type> types;
  // The map is walked in key order, so each name belongs at the end and the hint saves the search.
  // The types are read before the attributes are moved away.
  for (const auto& [name, v] : attributes) types.emplace_hint(types.end(), name, v.type());
  return Value::Object(Type::Object(std::move(types)), std::move(attributes));
}

Value MakeTuple(const Type& schema, std::vector<Value> elements) {
  if (!schema.ContainsDynamic()) return Value::Tuple(schema, std::move(elements));
  std::vector<Type> types;
  types.reserve(elements.size());
  for (const auto& v : elements) types.push_back(v.type());
  return Value::Tuple(Type::Tuple(std::move(types)), std::move(elements));
}

namespace {

// long double floats keep numbers up to ~1e4932 finite, so the parser does
// not refuse them; only the text the lexer saw is used.
using SaxJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                     std::uint64_t, long double>;

// Receives the parser's events; a callback that returns false stops the parse. stack_ holds the
// open containers, outermost first. A new node goes into the last of them, or becomes the root
// when none is open.
class TreeBuilder {
 public:
  using string_t = std::string;
  using binary_t = SaxJson::binary_t;

  bool null() { return Add(JsonNode{}); }
  bool boolean(bool v) {
    JsonNode n;
    n.kind = JsonNode::Kind::kBool;
    n.boolean = v;
    return Add(std::move(n));
  }
  bool number_integer(std::int64_t v) { return Number(std::to_string(v)); }
  bool number_unsigned(std::uint64_t v) { return Number(std::to_string(v)); }
  // An integer too large for 64 bits arrives here as well, and taking the parser's text instead of
  // the rounded number keeps all its digits.
  bool number_float(long double, const std::string& text) { return Number(text); }
  bool string(std::string& v) {
    JsonNode n;
    n.kind = JsonNode::Kind::kString;
    n.text = std::move(v);
    return Add(std::move(n));
  }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(JsonNode::Kind::kObject); }
  bool key(std::string& k) {
    // The member's value comes next and is appended to items, which keeps the two lists parallel.
    // A repeated name is kept as a further entry.
    stack_.back()->keys.push_back(std::move(k));
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(JsonNode::Kind::kArray); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // A state holds sensitive values: the message quotes nothing of it.
    error_ = "invalid JSON: " + base::JSONErrorText(e.what());
    return false;
  }

  JsonNode& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool Number(std::string text) {
    JsonNode n;
    n.kind = JsonNode::Kind::kNumber;
    n.text = std::move(text);
    return Add(std::move(n));
  }
  // Children are only appended to the innermost open container, so the
  // pointers on the stack stay valid.
  JsonNode* Add(JsonNode n) {
    // The pointer returned is never null, so the callbacks that return it as a bool report
    // success.
    if (stack_.empty()) {
      root_ = std::move(n);
      return &root_;
    }
    stack_.back()->items.push_back(std::move(n));
    return &stack_.back()->items.back();
  }
  bool Open(JsonNode::Kind kind) {
    // Checked before the container is added: with a limit of 10000, the 10000th open level is
    // accepted and the next one refused.
    if (stack_.size() >= base::kMaxNestingDepth) {
      error_ = "invalid JSON: " + internal::NestingTooDeep();
      return false;
    }
    JsonNode n;
    n.kind = kind;
    stack_.push_back(Add(std::move(n)));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  JsonNode root_;
  std::vector<JsonNode*> stack_;
  std::string error_;
};

}  // namespace

base::Result<JsonNode> ParseJSONTree(std::string_view data) {
  TreeBuilder builder;
  try {
    if (!SaxJson::sax_parse(data, &builder)) {
      // Open and parse_error leave their reason in the builder; the bare text is for a stop that
      // left none.
      return Fail(builder.error().empty() ? "invalid JSON" : builder.error());
    }
  } catch (const std::exception& e) {
    return Fail("invalid JSON: " + base::JSONErrorText(e.what()));
  }
  return std::move(builder.root());
}

void AppendJSONString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string scratch;
  s = ValidUTF8(s, scratch);
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace framework::value::internal
