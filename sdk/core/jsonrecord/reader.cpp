#include "sdk/core/jsonrecord/reader.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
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

using Type = Document::Type;
using Value = Document::Value;

// What one whole read shares: the top record's name and the key path, for
// the messages of type errors, and what storing the values read takes
// beyond the records' own size.
struct ReadState {
  std::string top;
  std::vector<std::string_view> path;
  std::size_t cost = 0;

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

  // A text stored in a std::string, which holds short ones in itself.
  void Text(std::string_view text) {
    static const std::size_t in_place = std::string().capacity();
    if (text.size() > in_place) {
      cost += text.size() + 1;
    }
  }
};

// The refusal that one reader notes and reports after the object: the
// first, so that none after it is even made.
struct Deferred {
  base::Error first;
  template <typename Make>
  void Note(Make make) {
    if (!first) {
      first = make();
    }
  }
};

// How type errors name a value: its kind, and for a number that does not fit
// an integer, the number itself.
std::string ValueKind(Value n) { return std::string(KindName(n.type())); }
std::string NumberText(Value n) { return "number " + std::string(n.text()); }

// A whole decimal integer within T; `out` is left alone otherwise.
template <typename T>
bool ParseInt(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  T v;
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end) {
    return false;
  }
  out = v;
  return true;
}

// Stores a value where the walk stores (a null storage: a walk that only checks).
template <typename T>
void Store(void* storage, T value) {
  if (storage != nullptr) {
    *static_cast<T*>(storage) = std::move(value);
  }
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

bool HasMember(Value obj, std::string_view key) {
  for (const Document::Member& m : obj.members()) {
    if (m.key == key) {
      return true;
    }
  }
  return false;
}

// Every walk below takes a storage that may be null: the walk then checks
// and counts what it would store, and stores nothing.
base::Error ReadRecordNode(ReadState& st, const RecordInfo& info, Value node, void* record);
base::Error DecodeObject(ReadState& st, Deferred& deferred, const RecordInfo& info, Value obj, void* record,
                         bool disallow_unknown);

base::Error ReadEnumNode(ReadState& st, const TypeOps& ops, Value node, void* value) {
  const EnumInfo& info = ops.enumeration();
  if (info.base == EnumBase::kText) {
    std::string_view text;
    if (node.type() == Type::kString) {
      text = node.text();
    } else if (node.type() != Type::kNull) {
      return st.TypeError(ValueKind(node), "string");
    }
    if (!EnumIsValid(info, text)) {
      return base::New(fmt::format("{} is not a valid {}", text, info.name));
    }
    st.Text(text);
    if (value != nullptr) {
      ops.set_enum_text(value, std::string(text));
    }
    return {};
  }
  std::int64_t number = 0;
  std::string_view type = info.base == EnumBase::kUint32 ? "uint32" : "int32";
  if (node.type() == Type::kNumber) {
    bool ok = false;
    if (info.base == EnumBase::kUint32) {
      std::uint32_t v;
      ok = ParseInt(node.text(), v);
      number = v;
    } else {
      std::int32_t v;
      ok = ParseInt(node.text(), v);
      number = v;
    }
    if (!ok) {
      return st.TypeError(NumberText(node), type);
    }
  } else if (node.type() != Type::kNull) {
    return st.TypeError(ValueKind(node), type);
  }
  if (!EnumIsValid(info, number)) {
    return base::New(fmt::format("{} is not a valid {}", number, info.name));
  }
  if (value != nullptr) {
    ops.set_enum_number(value, number);
  }
  return {};
}

// Reads `node` as a whole into a new alternative's record: its strict reader
// when it has one, else the lenient reading.
base::Error ReadWhole(ReadState& outer, const RecordInfo& info, Value node, void* record);

constexpr std::string_view kNoMap = "failed to unmarshal JSON into map for the discriminator lookup";

base::Error ReadOneOfNode(ReadState& st, const OneOfInfo& info, Value node, void* value) {
  if (node.type() != Type::kNull && node.type() != Type::kObject) {
    return base::New(std::string(kNoMap));
  }
  // As in a map of the members, the last member of that exact name counts.
  std::optional<Value> discriminator;
  for (const Document::Member& m : node.members()) {
    if (m.key == info.discriminator) {
      discriminator = m.value;
    }
  }
  if (!discriminator || discriminator->type() != Type::kString) {
    return {};
  }
  for (const OneOfAlternative& alt : info.alternatives) {
    if (discriminator->text() != alt.value) {
      continue;
    }
    // Held by a shared_ptr: the record and the pointer's counts in one block.
    st.cost += alt.record().size + 2 * sizeof(long);
    void* held = value != nullptr ? alt.emplace(value) : nullptr;
    if (base::Error err = ReadWhole(st, alt.record(), node, held)) {
      if (value != nullptr) {
        alt.reset(value);
      }
      return base::New(fmt::format("failed to unmarshal {} as {}: {}", info.name, alt.name, err.Message()));
    }
    return {};
  }
  return {};
}

// One value of type `ops` into `storage`. Null leaves scalars and records
// without a reader of their own as they are; enumerations, strict records and
// one-ofs get the null through their own readers.
base::Error DecodeElement(ReadState& st, Deferred& deferred, const TypeOps& ops, Value node, void* storage,
                          bool disallow_unknown) {
  bool null = node.type() == Type::kNull;
  switch (ops.kind) {
    case Kind::kText:
      if (node.type() == Type::kString) {
        st.Text(node.text());
        Store(storage, std::string(node.text()));
      } else if (!null) {
        deferred.Note([&] { return st.TypeError(ValueKind(node), ops.name); });
      }
      return {};
    case Kind::kBool:
      if (node.type() == Type::kBool) {
        Store(storage, node.boolean());
      } else if (!null) {
        deferred.Note([&] { return st.TypeError(ValueKind(node), ops.name); });
      }
      return {};
    case Kind::kInt32:
    case Kind::kInt64:
      if (node.type() == Type::kNumber) {
        std::int32_t i32 = 0;
        std::int64_t i64 = 0;
        bool ok = ops.kind == Kind::kInt32 ? ParseInt(node.text(), i32) : ParseInt(node.text(), i64);
        if (!ok) {
          deferred.Note([&] { return st.TypeError(NumberText(node), ops.name); });
        } else if (ops.kind == Kind::kInt32) {
          Store(storage, i32);
        } else {
          Store(storage, i64);
        }
      } else if (!null) {
        deferred.Note([&] { return st.TypeError(ValueKind(node), ops.name); });
      }
      return {};
    case Kind::kTime: {
      if (null) {
        return {};
      }
      if (node.type() != Type::kString) {
        return base::New("Time.UnmarshalJSON: input is not a JSON string");
      }
      auto parsed = Time::Parse(node.text());
      if (!parsed.ok()) {
        return parsed.error();
      }
      Store(storage, parsed.value());
      return {};
    }
    case Kind::kEnum:
      return ReadEnumNode(st, ops, node, storage);
    case Kind::kOneOf:
      return ReadOneOfNode(st, ops.oneof(), node, storage);
    case Kind::kRecord: {
      const RecordInfo& info = ops.record();
      if (info.strict) {
        return ReadRecordNode(st, info, node, storage);
      }
      if (node.type() == Type::kObject) {
        return DecodeObject(st, deferred, info, node, storage, disallow_unknown);
      }
      if (!null) {
        deferred.Note([&] { return st.TypeError(ValueKind(node), info.name); });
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

base::Error DecodeMember(ReadState& st, Deferred& deferred, const FieldInfo& f, Value node, void* member,
                         bool disallow_unknown) {
  if (node.type() == Type::kNull && f.shape != Shape::kValue) {
    if (member != nullptr) {
      f.reset(member);
    }
    return {};
  }
  switch (f.shape) {
    case Shape::kValue:
      return DecodeElement(st, deferred, *f.type, node, member, disallow_unknown);
    case Shape::kOptional:
      return DecodeElement(st, deferred, *f.type, node, member != nullptr ? f.emplace(member) : nullptr,
                           disallow_unknown);
    case Shape::kList:
      if (node.type() != Type::kArray) {
        deferred.Note([&] { return st.TypeError(ValueKind(node), "[]" + ElementTypeName(*f.type)); });
        return {};
      }
      // The list is made at its final size: growing it would hold up to
      // three times its elements while they move.
      st.cost += node.size() * f.type->size;
      if (member != nullptr) {
        f.emplace(member);
        f.reserve(member, node.size());
      }
      for (Value item : node.items()) {
        void* slot = member != nullptr ? f.append(member) : nullptr;
        if (base::Error err = DecodeElement(st, deferred, *f.type, item, slot, disallow_unknown)) {
          return err;
        }
      }
      return {};
  }
  return {};
}

base::Error DecodeObject(ReadState& st, Deferred& deferred, const RecordInfo& info, Value obj, void* record,
                         bool disallow_unknown) {
  for (const Document::Member& m : obj.members()) {
    const FieldInfo* f = Match(info, m.key);
    if (f == nullptr) {
      if (disallow_unknown) {
        deferred.Note([&] { return base::New("json: unknown field " + base::Quote(m.key)); });
      }
      continue;
    }
    st.path.push_back(f->key);
    base::Error err =
        DecodeMember(st, deferred, *f, m.value, record != nullptr ? f->member(record) : nullptr, disallow_unknown);
    st.path.pop_back();
    if (err) {
      return err;
    }
  }
  return {};
}

// A record's own strict reader on one value; null reads as an object
// without members.
base::Error ReadRecordNode(ReadState& st, const RecordInfo& info, Value node, void* record) {
  if (node.type() != Type::kNull && node.type() != Type::kObject) {
    return base::New(fmt::format("json: cannot unmarshal {} into record {}", ValueKind(node), info.name));
  }
  for (const FieldInfo& f : info.fields) {
    if (f.required && !HasMember(node, f.key)) {
      return base::New(fmt::format("no value given for required property {}", f.key));
    }
  }
  std::unique_ptr<void, void (*)(void*)> twin(record != nullptr ? info.create() : nullptr, info.destroy);
  Deferred deferred;
  if (base::Error err = DecodeObject(st, deferred, info, node, twin.get(), true)) {
    return err;
  }
  if (deferred.first) {
    return deferred.first;
  }
  if (record != nullptr) {
    info.assign(record, twin.get());
  }
  return {};
}

std::string TopName(const RecordInfo& info) { return std::string(info.strict ? "_" : "") + std::string(info.name); }

base::Error ReadWholeIn(ReadState& st, const RecordInfo& info, Value node, void* record) {
  if (info.strict) {
    return ReadRecordNode(st, info, node, record);
  }
  if (node.type() == Type::kNull) {
    return {};
  }
  if (node.type() != Type::kObject) {
    return st.TypeError(ValueKind(node), info.name);
  }
  Deferred deferred;
  if (base::Error err = DecodeObject(st, deferred, info, node, record, false)) {
    return err;
  }
  return deferred.first;
}

base::Error ReadWhole(ReadState& outer, const RecordInfo& info, Value node, void* record) {
  ReadState st{TopName(info), {}, outer.cost};
  base::Error err = ReadWholeIn(st, info, node, record);
  outer.cost = st.cost;
  return err;
}

// What storing a read's values may take beyond the records' own size,
// together with the document read: 14 times the text. With the reply's body
// that keeps a reply within 16 times its size; only a reply made to exhaust
// memory needs more (a long list of empty texts builds 32 bytes for every 3).
constexpr std::size_t kBytesPerTextByte = 14;
constexpr std::size_t kMinAllowance = std::size_t{1} << 20;

// Reads `text` in two walks: the first stores nothing and finds the first
// error and what storing takes; the second stores. A read that fails keeps
// `target` as it was, unless `keep_partial`: then it keeps what the walk
// stored before the failure.
template <typename Walk>
base::Error ReadDocument(std::string_view text, const std::string& top, bool keep_partial, void* target, Walk walk,
                         std::string_view invalid = {}) {
  auto doc = Document::Parse(text);
  if (!doc.ok()) {
    return invalid.empty() ? doc.error() : base::New(std::string(invalid));
  }
  ReadState check{top, {}};
  base::Error err = walk(check, doc->Root(), nullptr);
  if (err && !keep_partial) {
    return err;
  }
  const std::size_t allowance = std::max(kMinAllowance, kBytesPerTextByte * text.size());
  if (check.cost + doc->Bytes() > allowance) {
    return base::New(fmt::format("json: storing the values of this text would take more than {} times its size",
                                 kBytesPerTextByte));
  }
  ReadState st{top, {}};
  return walk(st, doc->Root(), target);
}

}  // namespace

base::Error ReadStrict(std::string_view text, const RecordInfo& info, void* record) {
  return ReadDocument(text, "_" + std::string(info.name), false, record, [&info](ReadState& st, Value root, void* r) {
    return ReadRecordNode(st, info, root, r);
  });
}

base::Error Unmarshal(std::string_view text, const RecordInfo& info, void* record) {
  return ReadDocument(text, TopName(info), !info.strict, record, [&info](ReadState& st, Value root, void* r) {
    return ReadWholeIn(st, info, root, r);
  });
}

base::Error ReadEnum(std::string_view text, const TypeOps& ops, void* value) {
  auto doc = Document::Parse(text);
  if (!doc.ok()) {
    return doc.error();
  }
  ReadState st;
  return ReadEnumNode(st, ops, doc->Root(), value);
}

base::Error ReadOneOf(std::string_view text, const OneOfInfo& info, void* value) {
  return ReadDocument(
      text, "", false, value,
      [&info](ReadState& st, Value root, void* v) { return ReadOneOfNode(st, info, root, v); }, kNoMap);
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
