#include "sdk/core/jsonrecord/reader.h"

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "sdk/core/jsonrecord/document.h"

namespace sdk::core::jsonrecord {

size_t KeyEndAt(std::string_view text, size_t at, std::string_view key) {
  size_t i = at;
  for (char k : key) {
    if (i >= text.size()) {
      return std::string_view::npos;
    }
    size_t len;
    int r = base::DecodeRune(text, i, len);
    if (r == 0x017F) {
      r = 's';
    } else if (r == 0x212A) {
      r = 'k';
    } else if (r >= 'A' && r <= 'Z') {
      r += 'a' - 'A';
    }
    int want = static_cast<unsigned char>(k);
    if (want >= 'A' && want <= 'Z') {
      want += 'a' - 'A';
    }
    if (r != want) {
      return std::string_view::npos;
    }
    i += len;
  }
  return i;
}

bool KeyMatches(std::string_view member, std::string_view key) { return KeyEndAt(member, 0, key) == member.size(); }

namespace {

const Node& EmptyObject() {
  static const Node* empty = [] {
    auto* n = new Node;
    n->type = Node::Type::kObject;
    return n;
  }();
  return *empty;
}

// What one whole read shares: the top record's name and the key path, for
// the messages of type errors.
struct ReadState {
  std::string top;
  std::vector<std::string_view> path;

  base::Error TypeError(std::string_view value, std::string_view type) const {
    if (path.empty()) {
      return base::New(fmt::format("json: cannot unmarshal {} into value of type {}", value, type));
    }
    std::string where = top;
    for (std::string_view key : path) {
      where += ".";
      where += key;
    }
    return base::New(fmt::format("json: cannot unmarshal {} into field {} of type {}", value, where, type));
  }
};

// The refusal that one reader notes and reports after the object: the first.
struct Deferred {
  base::Error first;
  void Note(base::Error e) {
    if (!first) {
      first = std::move(e);
    }
  }
};

// How type errors name a value: its kind, and for a number that does not fit
// an integer, the number itself.
std::string ValueKind(const Node& n) { return std::string(KindName(n.type)); }
std::string NumberText(const Node& n) { return "number " + n.text; }

// A whole decimal integer within T; `out` is left alone otherwise.
template <typename T>
bool ParseInt(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  T v;
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end) {
    return false;
  }
  out = v;
  return true;
}

const FieldInfo* Match(const RecordInfo& info, std::string_view member) {
  for (const FieldInfo& f : info.fields) {
    if (f.key == member) {
      return &f;
    }
  }
  for (const FieldInfo& f : info.fields) {
    if (KeyMatches(member, f.key)) {
      return &f;
    }
  }
  return nullptr;
}

base::Error ReadRecordNode(ReadState& st, const RecordInfo& info, const Node& node, void* record);
base::Error DecodeObject(ReadState& st, Deferred& deferred, const RecordInfo& info, const Node& obj, void* record,
                         bool disallow_unknown);

base::Error ReadEnumNode(const ReadState& st, const TypeOps& ops, const Node& node, void* value) {
  const EnumInfo& info = ops.enumeration();
  if (info.base == EnumBase::kText) {
    std::string text;
    if (node.type == Node::Type::kString) {
      text = node.text;
    } else if (node.type != Node::Type::kNull) {
      return st.TypeError(ValueKind(node), "string");
    }
    if (!EnumIsValid(info, text)) {
      return base::New(fmt::format("{} is not a valid {}", text, info.name));
    }
    ops.set_enum_text(value, std::move(text));
    return {};
  }
  std::int64_t number = 0;
  std::string_view type = info.base == EnumBase::kUint32 ? "uint32" : "int32";
  if (node.type == Node::Type::kNumber) {
    bool ok = false;
    if (info.base == EnumBase::kUint32) {
      std::uint32_t v;
      ok = ParseInt(node.text, v);
      number = v;
    } else {
      std::int32_t v;
      ok = ParseInt(node.text, v);
      number = v;
    }
    if (!ok) {
      return st.TypeError(NumberText(node), type);
    }
  } else if (node.type != Node::Type::kNull) {
    return st.TypeError(ValueKind(node), type);
  }
  if (!EnumIsValid(info, number)) {
    return base::New(fmt::format("{} is not a valid {}", number, info.name));
  }
  ops.set_enum_number(value, number);
  return {};
}

// Reads `node` as a whole into a new alternative's record: its strict reader
// when it has one, else the lenient reading.
base::Error ReadWhole(const RecordInfo& info, const Node& node, void* record);

base::Error ReadOneOfNode(const OneOfInfo& info, const Node& node, void* value) {
  const Node* obj = &node;
  if (node.type == Node::Type::kNull) {
    obj = &EmptyObject();
  } else if (node.type != Node::Type::kObject) {
    return base::New("failed to unmarshal JSON into map for the discriminator lookup");
  }
  // As in a map of the members, the last member of that exact name counts.
  const Node* discriminator = nullptr;
  for (const Node::Member& m : obj->members) {
    if (m.key == info.discriminator) {
      discriminator = &m.value;
    }
  }
  if (discriminator == nullptr || discriminator->type != Node::Type::kString) {
    return {};
  }
  for (const OneOfAlternative& alt : info.alternatives) {
    if (discriminator->text != alt.value) {
      continue;
    }
    void* held = alt.emplace(value);
    if (base::Error err = ReadWhole(alt.record(), *obj, held)) {
      alt.reset(value);
      return base::New(fmt::format("failed to unmarshal {} as {}: {}", info.name, alt.name, err.Message()));
    }
    return {};
  }
  return {};
}

// One value of type `ops` into `storage`. Null leaves scalars and records
// without a reader of their own as they are; enumerations, strict records and
// one-ofs get the null through their own readers.
base::Error DecodeElement(ReadState& st, Deferred& deferred, const TypeOps& ops, const Node& node, void* storage,
                          bool disallow_unknown) {
  bool null = node.type == Node::Type::kNull;
  switch (ops.kind) {
    case Kind::kText:
      if (node.type == Node::Type::kString) {
        *static_cast<std::string*>(storage) = node.text;
      } else if (!null) {
        deferred.Note(st.TypeError(ValueKind(node), ops.name));
      }
      return {};
    case Kind::kBool:
      if (node.type == Node::Type::kBool) {
        *static_cast<bool*>(storage) = node.boolean;
      } else if (!null) {
        deferred.Note(st.TypeError(ValueKind(node), ops.name));
      }
      return {};
    case Kind::kInt32:
    case Kind::kInt64:
      if (node.type == Node::Type::kNumber) {
        bool ok = ops.kind == Kind::kInt32 ? ParseInt(node.text, *static_cast<std::int32_t*>(storage))
                                           : ParseInt(node.text, *static_cast<std::int64_t*>(storage));
        if (!ok) {
          deferred.Note(st.TypeError(NumberText(node), ops.name));
        }
      } else if (!null) {
        deferred.Note(st.TypeError(ValueKind(node), ops.name));
      }
      return {};
    case Kind::kTime: {
      if (null) {
        return {};
      }
      if (node.type != Node::Type::kString) {
        return base::New("Time.UnmarshalJSON: input is not a JSON string");
      }
      auto parsed = Time::Parse(node.text);
      if (!parsed.ok()) {
        return parsed.error();
      }
      *static_cast<Time*>(storage) = parsed.value();
      return {};
    }
    case Kind::kEnum:
      return ReadEnumNode(st, ops, node, storage);
    case Kind::kOneOf:
      return ReadOneOfNode(ops.oneof(), node, storage);
    case Kind::kRecord: {
      const RecordInfo& info = ops.record();
      if (info.strict) {
        return ReadRecordNode(st, info, node, storage);
      }
      if (node.type == Node::Type::kObject) {
        return DecodeObject(st, deferred, info, node, storage, disallow_unknown);
      }
      if (!null) {
        deferred.Note(st.TypeError(ValueKind(node), info.name));
      }
      return {};
    }
  }
  return {};
}

std::string ElementTypeName(const TypeOps& ops) {
  switch (ops.kind) {
    case Kind::kRecord: return std::string(ops.record().name);
    case Kind::kEnum: return std::string(ops.enumeration().name);
    case Kind::kOneOf: return std::string(ops.oneof().name);
    default: return std::string(ops.name);
  }
}

base::Error DecodeMember(ReadState& st, Deferred& deferred, const FieldInfo& f, const Node& node, void* member,
                         bool disallow_unknown) {
  if (node.type == Node::Type::kNull && f.shape != Shape::kValue) {
    f.reset(member);
    return {};
  }
  switch (f.shape) {
    case Shape::kValue:
      return DecodeElement(st, deferred, *f.type, node, member, disallow_unknown);
    case Shape::kOptional:
      return DecodeElement(st, deferred, *f.type, node, f.emplace(member), disallow_unknown);
    case Shape::kList:
      if (node.type != Node::Type::kArray) {
        deferred.Note(st.TypeError(ValueKind(node), "[]" + ElementTypeName(*f.type)));
        return {};
      }
      f.emplace(member);
      for (const Node& item : node.items) {
        if (base::Error err = DecodeElement(st, deferred, *f.type, item, f.append(member), disallow_unknown)) {
          return err;
        }
      }
      return {};
  }
  return {};
}

base::Error DecodeObject(ReadState& st, Deferred& deferred, const RecordInfo& info, const Node& obj, void* record,
                         bool disallow_unknown) {
  for (const Node::Member& m : obj.members) {
    const FieldInfo* f = Match(info, m.key);
    if (f == nullptr) {
      if (disallow_unknown) {
        deferred.Note(base::New("json: unknown field " + base::Quote(m.key)));
      }
      continue;
    }
    st.path.push_back(f->key);
    base::Error err = DecodeMember(st, deferred, *f, m.value, f->member(record), disallow_unknown);
    st.path.pop_back();
    if (err) {
      return err;
    }
  }
  return {};
}

// A record's own strict reader on one value.
base::Error ReadRecordNode(ReadState& st, const RecordInfo& info, const Node& node, void* record) {
  const Node* obj = &node;
  if (node.type == Node::Type::kNull) {
    obj = &EmptyObject();
  } else if (node.type != Node::Type::kObject) {
    return base::New(fmt::format("json: cannot unmarshal {} into record {}", ValueKind(node), info.name));
  }
  for (const FieldInfo& f : info.fields) {
    if (!f.required) {
      continue;
    }
    bool present = false;
    for (const Node::Member& m : obj->members) {
      if (m.key == f.key) {
        present = true;
        break;
      }
    }
    if (!present) {
      return base::New(fmt::format("no value given for required property {}", f.key));
    }
  }
  std::unique_ptr<void, void (*)(void*)> twin(info.create(), info.destroy);
  Deferred deferred;
  if (base::Error err = DecodeObject(st, deferred, info, *obj, twin.get(), true)) {
    return err;
  }
  if (deferred.first) {
    return deferred.first;
  }
  info.assign(record, twin.get());
  return {};
}

base::Error ReadWhole(const RecordInfo& info, const Node& node, void* record) {
  ReadState st{std::string(info.strict ? "_" : "") + std::string(info.name), {}};
  if (info.strict) {
    return ReadRecordNode(st, info, node, record);
  }
  if (node.type == Node::Type::kNull) {
    return {};
  }
  if (node.type != Node::Type::kObject) {
    return st.TypeError(ValueKind(node), info.name);
  }
  Deferred deferred;
  if (base::Error err = DecodeObject(st, deferred, info, node, record, false)) {
    return err;
  }
  return deferred.first;
}

}  // namespace

base::Error ReadStrict(std::string_view text, const RecordInfo& info, void* record) {
  auto doc = ParseJSON(text);
  if (!doc.ok()) {
    return doc.error();
  }
  ReadState st{"_" + std::string(info.name), {}};
  return ReadRecordNode(st, info, doc.value(), record);
}

base::Error Unmarshal(std::string_view text, const RecordInfo& info, void* record) {
  auto doc = ParseJSON(text);
  if (!doc.ok()) {
    return doc.error();
  }
  return ReadWhole(info, doc.value(), record);
}

base::Error ReadEnum(std::string_view text, const TypeOps& ops, void* value) {
  auto doc = ParseJSON(text);
  if (!doc.ok()) {
    return doc.error();
  }
  return ReadEnumNode(ReadState{}, ops, doc.value(), value);
}

base::Error ReadOneOf(std::string_view text, const OneOfInfo& info, void* value) {
  auto doc = ParseJSON(text);
  if (!doc.ok()) {
    return base::New("failed to unmarshal JSON into map for the discriminator lookup");
  }
  return ReadOneOfNode(info, doc.value(), value);
}

bool EnumIsValid(const EnumInfo& info, std::string_view text) {
  for (std::string_view allowed : info.texts) {
    if (allowed == text) {
      return true;
    }
  }
  return false;
}

bool EnumIsValid(const EnumInfo& info, std::int64_t number) {
  for (std::int64_t allowed : info.numbers) {
    if (allowed == number) {
      return true;
    }
  }
  return false;
}

}  // namespace sdk::core::jsonrecord
