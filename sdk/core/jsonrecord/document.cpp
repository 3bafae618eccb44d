#include "sdk/core/jsonrecord/document.h"

#include <cstring>
#include <exception>

#include <nlohmann/json.hpp>

#include "base/limits.h"
#include "base/strings.h"

namespace sdk::core::jsonrecord {
namespace {

// Builds the Node tree from nlohmann's SAX events. Only the innermost open
// container grows, so pointers to the outer ones stay valid.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  explicit TreeBuilder(Node& root) : root_(root) {}

  bool null() { return Put(Node{}); }
  bool boolean(bool v) {
    Node n;
    n.type = Node::Type::kBool;
    n.boolean = v;
    return Put(std::move(n));
  }
  bool number_integer(json::number_integer_t v) { return Number(std::to_string(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return Number(std::to_string(v)); }
  bool number_float(json::number_float_t, const json::string_t& literal) { return Number(literal); }
  bool string(json::string_t& v) {
    Node n;
    n.type = Node::Type::kString;
    n.text = std::move(v);
    return Put(std::move(n));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(size_t) { return Open(Node::Type::kObject); }
  bool key(json::string_t& k) {
    stack_.back()->members.push_back(Node::Member{std::move(k), Node{}});
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(Node::Type::kArray); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = base::JSONErrorText(ex.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool Number(std::string literal) {
    Node n;
    n.type = Node::Type::kNumber;
    n.text = std::move(literal);
    return Put(std::move(n));
  }
  // Places a value: the root, the next array item, or the value of the last key.
  Node* Slot() {
    if (stack_.empty()) {
      return &root_;
    }
    Node* top = stack_.back();
    if (top->type == Node::Type::kArray) {
      top->items.emplace_back();
      return &top->items.back();
    }
    return &top->members.back().value;
  }
  bool Put(Node n) {
    *Slot() = std::move(n);
    return true;
  }
  bool Open(Node::Type type) {
    if (stack_.size() >= base::kMaxNestingDepth) {
      error_ = "exceeded max depth";
      return false;
    }
    Node* slot = Slot();
    slot->type = type;
    stack_.push_back(slot);
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  Node& root_;
  std::vector<Node*> stack_;
  std::string error_;
};

}  // namespace

std::string_view KindName(Node::Type type) {
  switch (type) {
    case Node::Type::kNull: return "null";
    case Node::Type::kBool: return "bool";
    case Node::Type::kNumber: return "number";
    case Node::Type::kString: return "string";
    case Node::Type::kArray: return "array";
    case Node::Type::kObject: return "object";
  }
  return "value";
}

base::Result<Node> ParseJSON(std::string_view text) {
  Node root;
  TreeBuilder builder(root);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return base::New("invalid JSON: " + base::JSONErrorText(e.what()));
  }
  if (!ok) {
    return base::New(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return root;
}

}  // namespace sdk::core::jsonrecord
