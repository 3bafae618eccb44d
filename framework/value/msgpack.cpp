/*
 * Converts between msgpack bytes and typed values, with a schema type guiding both directions.
 * Encoding recurses over value and type and writes through one packer into a string sink;
 * container headers carry a count and so precede their contents. Decoding unpacks the input into
 * an object tree that still points into the input bytes, then recurses over tree and type and
 * copies what it keeps. Expected mismatches travel as error results, while exceptions from the
 * msgpack library are caught in the public functions, apart from those of refinement payloads,
 * which are caught where they are read.
 */
#include "framework/value/msgpack.h"

#include <cmath>
#include <exception>
#include <iterator>
#include <limits>

#include <msgpack.hpp>

#include "base/limits.h"
#include "base/strings.h"
#include "framework/value/codec_internal.h"
#include "framework/value/type_json.h"

namespace framework::value {

using internal::Fail;

namespace {

namespace mt = msgpack::type;

// The one extension type whose body is read; other extension types decode to a plain unknown.
constexpr int8_t kRefinedUnknownExt = 12;
// These numbers are the integer keys of the refinement map on the wire, so they must not be
// renumbered.
enum RefinementKey : uint64_t {
  kIsNull = 1,
  kStringPrefix = 2,
  kNumberLower = 3,
  kNumberUpper = 4,
  kLengthLower = 5,
  kLengthUpper = 6,
};

// ---------------------------------------------------------------- encode

struct Sink {
  // msgpack::packer needs nothing from its stream but a write(pointer, length) member, which
  // appends here.
  std::string out;
  void write(const char* p, size_t n) { out.append(p, n); }
};
using Packer = msgpack::packer<Sink>;

void PackString(Packer& pk, std::string_view s) {
  std::string scratch;
  // The repair must come before the length header, because it can change the size: "k" followed by
  // ff is 2 bytes, but 4 once ff becomes ef bf bd. The scratch string lives until the body is
  // written, so a view into it stays valid.
  s = internal::ValidUTF8(s, scratch);
  pk.pack_str(static_cast<uint32_t>(s.size()));
  pk.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
}

void PackNumber(Packer& pk, const Number& n) {
  // Integers are tried first, so 3.0 goes out as the integer 3. The packer picks the shortest
  // form: 1 takes one byte, 200 takes cc c8.
  if (auto i = n.AsInt64()) {
    pk.pack_int64(*i);
    return;
  }
  // Integers beyond int64 go as text, exact, like every other non-int64 integer.
  if (auto d = n.AsExactDouble(); d && (std::isinf(*d) || std::trunc(*d) != *d)) {
    // Reached by infinities and by fractions that a double holds exactly, such as 1.5. An integral
    // double is kept out: 2^63 would fit one, yet it is sent as text.
    pk.pack_double(*d);
    return;
  }
  PackString(pk, n.ToString());
}

base::Error Encode(Packer& pk, const Value& v, const Type& ty);

base::Error Encode(Packer& pk, const Value& v, const Type& ty) {
  // Must precede the unknown and null tests, so that an unknown or null string under Dynamic still
  // carries its type. The type goes first in the pair because the decoder needs it to read the
  // second element.
  if (ty.kind() == Kind::kDynamic && v.type().kind() != Kind::kDynamic) {
    std::string type_json = TypeJSON(v.type());
    pk.pack_array(2);
    pk.pack_bin(static_cast<uint32_t>(type_json.size()));
    pk.pack_bin_body(type_json.data(), static_cast<uint32_t>(type_json.size()));
    return Encode(pk, v, v.type());
  }
  if (v.IsUnknown()) {
    pk.pack_ext(1, 0);
    // Gives d4 00 00: a one-byte extension of type 0 whose body is a single zero byte. The length
    // is passed explicitly since the body is itself a NUL.
    pk.pack_ext_body("\0", 1);
    return {};
  }
  if (v.IsNull()) {
    pk.pack_nil();
    return {};
  }
  if (v.type().kind() != ty.kind()) return internal::Required(ty);
  switch (ty.kind()) {
    case Kind::kString: PackString(pk, v.AsString()); return {};
    case Kind::kNumber: PackNumber(pk, v.AsNumber()); return {};
    case Kind::kBool: v.AsBool() ? pk.pack_true() : pk.pack_false(); return {};
    case Kind::kList:
    case Kind::kSet:
    case Kind::kTuple:
      // The count has to be written before the elements. If an element fails afterwards, the
      // unfinished bytes are discarded with the sink in EncodeMsgpack.
      pk.pack_array(static_cast<uint32_t>(v.Elements().size()));
      return internal::ForEachElement(
          v, ty, [&](const Value& e, const Type& t) { return Encode(pk, e, t); });
    case Kind::kMap:
      pk.pack_map(static_cast<uint32_t>(v.Attributes().size()));
      for (const auto& [key, e] : v.Attributes()) {
        PackString(pk, key);
        if (auto err = Encode(pk, e, ty.Element())) return internal::AtKey(err, key);
      }
      return {};
    case Kind::kObject:
      // The header counts the declared attributes, not those of the value. A value with other
      // attributes ends in an error, so a header that disagrees with its entries does not leave
      // EncodeMsgpack.
      pk.pack_map(static_cast<uint32_t>(ty.Attributes().size()));
      return internal::ForEachAttribute(
          v, ty, [&](const std::string& name, const Value& attr, const Type& t) {
            PackString(pk, name);
            return Encode(pk, attr, t);
          });
    case Kind::kDynamic: break;
  }
  return internal::Required(ty);
}

// ---------------------------------------------------------------- decode

bool ReferenceInput(mt::object_type, std::size_t, void*) { return true; }

msgpack::object_handle Unpack(std::string_view data, size_t& offset) {
  // No container can claim more entries than there are bytes, which stops a
  // few bytes from asking for gigabytes; the depth bounds the decoder's recursion.
  size_t n = data.size();
  // ReferenceInput answers true for each string, binary and extension body, so the objects point
  // into data instead of holding copies. The data must therefore outlive the returned handle. On
  // return, offset stands just behind the object read; malformed or short input throws.
  return msgpack::unpack(data.data(), n, offset, ReferenceInput, nullptr,
                         msgpack::unpack_limit(n, n, n, n, n, base::kMaxNestingDepth));
}

// Accepts both wire forms of a string. The view borrows the input bytes, so callers copy it before
// storing it.
std::optional<std::string_view> StringOf(const msgpack::object& o) {
  if (o.type == mt::STR) return std::string_view(o.via.str.ptr, o.via.str.size);
  if (o.type == mt::BIN) return std::string_view(o.via.bin.ptr, o.via.bin.size);
  return std::nullopt;
}

std::optional<Number> NumberOf(const msgpack::object& o) {
  switch (o.type) {
    case mt::POSITIVE_INTEGER:
      // via.u64 can exceed int64: 2^63 fails this test and goes through its decimal text, where a
      // cast would turn it negative.
      if (o.via.u64 <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Number::FromInt(static_cast<int64_t>(o.via.u64));
      }
      return Number::FromText(std::to_string(o.via.u64));
    case mt::NEGATIVE_INTEGER: return Number::FromInt(o.via.i64);
    case mt::FLOAT32:
    case mt::FLOAT64:
      // NaN has no Number form, so it reports no value and the caller answers "number is
      // required". For both float widths the library stores the value widened in via.f64.
      if (std::isnan(o.via.f64)) return std::nullopt;
      return Number::FromDouble(o.via.f64);
    case mt::STR: return Number::FromText(std::string_view(o.via.str.ptr, o.via.str.size));
    default: return std::nullopt;
  }
}

// A bound is a pair of number and inclusive flag: 92 00 c3 reads as 0, inclusive. Other shapes
// give no bound rather than an error.
std::optional<NumberBound> BoundOf(const msgpack::object& o) {
  if (o.type != mt::ARRAY || o.via.array.size != 2) return std::nullopt;
  auto n = NumberOf(o.via.array.ptr[0]);
  const msgpack::object& inclusive = o.via.array.ptr[1];
  if (!n || inclusive.type != mt::BOOLEAN) return std::nullopt;
  return NumberBound{std::move(*n), inclusive.via.boolean};
}

std::optional<int64_t> LengthOf(const msgpack::object& o) {
  if (o.type != mt::POSITIVE_INTEGER ||
      o.via.u64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int64_t>(o.via.u64);
}

// Refinements only inform; a payload we cannot read leaves a plain unknown.
Refinements ReadRefinements(const msgpack::object_ext& ext, const Type& ty) {
  Refinements r;
  size_t offset = 0;
  msgpack::object_handle payload;
  try {
    // ext.size counts the body without the type byte, and data() points behind that byte. The
    // payload is a msgpack document of its own.
    payload = Unpack(std::string_view(ext.data(), ext.size), offset);
  } catch (const std::exception&) {
    // Without this local catch the exception would reach DecodeMsgpack and fail the entire value
    // over a hint.
    return r;
  }
  const msgpack::object& m = payload.get();
  if (m.type != mt::MAP) return r;
  for (uint32_t i = 0; i < m.via.map.size; ++i) {
    const msgpack::object& key = m.via.map.ptr[i].key;
    const msgpack::object& val = m.via.map.ptr[i].val;
    if (key.type != mt::POSITIVE_INTEGER) continue;
    switch (key.via.u64) {
      case kIsNull:
        // False is stored as well: "known not to be null" differs from an unset optional, which
        // says nothing.
        if (val.type == mt::BOOLEAN) r.is_null = val.via.boolean;
        break;
      case kStringPrefix:
        if (ty.kind() == Kind::kString && val.type == mt::STR) {
          r.string_prefix = std::string(val.via.str.ptr, val.via.str.size);
        }
        break;
      // The type is checked because a refinement makes sense for its own kind only; one for
      // another kind is ignored. An unreadable bound assigns an empty optional and so leaves that
      // side open.
      case kNumberLower:
      case kNumberUpper:
        if (ty.kind() == Kind::kNumber) {
          (key.via.u64 == kNumberLower ? r.number_lower : r.number_upper) = BoundOf(val);
        }
        break;
      case kLengthLower:
      case kLengthUpper:
        if (ty.IsCollection()) {
          (key.via.u64 == kLengthLower ? r.length_lower : r.length_upper) = LengthOf(val);
        }
        break;
      default: break;
    }
  }
  return r;
}

// A Dynamic unknown has no concrete type to refine, so its payload is not even read.
Value DecodeUnknown(const msgpack::object_ext& ext, const Type& ty) {
  if (ext.type() != kRefinedUnknownExt || ty.kind() == Kind::kDynamic) return Value::Unknown(ty);
  Refinements r = ReadRefinements(ext, ty);
  // The comparison with an optional is false when unset. An unknown that is certainly null is
  // already decided, so c7 03 0c 81 01 c3, the map {1: true}, becomes a known null.
  if (r.is_null == true) return Value::Null(ty);
  return Value::Unknown(ty, std::move(r));
}

base::Result<Value> Decode(const msgpack::object& o, const Type& ty);

// An extension never arrives here from Decode, which handles it first. The second element is
// decoded against the parsed type, so a typed unknown inside the pair works like one outside.
base::Result<Value> DecodeDynamic(const msgpack::object& o) {
  if (o.type == mt::NIL) return Value::Null(Type::Dynamic());
  if (o.type != mt::ARRAY || o.via.array.size != 2) {
    return Fail("dynamic value array must have exactly two elements");
  }
  auto type_json = StringOf(o.via.array.ptr[0]);
  if (!type_json) return Fail("dynamic value type must be bytes");
  auto ty = ParseTypeJSON(*type_json);
  if (!ty.ok()) return ty.error();
  return Decode(o.via.array.ptr[1], ty.value());
}

base::Result<Value> DecodeMap(const msgpack::object& o, const Type& ty) {
  std::map<std::string, Value> out;
  for (uint32_t i = 0; i < o.via.map.size; ++i) {
    const auto& kv = o.via.map.ptr[i];
    auto key = StringOf(kv.key);
    if (!key) return Fail("map keys must be strings");
    auto e = Decode(kv.val, ty.Element());
    if (!e.ok()) return internal::AtKey(e.error(), *key);
    // The hint makes insertion cheap when keys arrive sorted and does no harm otherwise. A
    // repeated map key overwrites the earlier entry.
    out.insert_or_assign(out.end(), std::string(*key), std::move(e).value());
  }
  return internal::MakeMap(ty.Element(), std::move(out));
}

// Three checks together prove that no attribute is missing: the counts are equal, each key is
// declared, and none repeats. With a and b declared, the keys a, a pass the count but fail as a
// duplicate. Dropping one of these checks would let an incomplete object reach MakeObject.
base::Result<Value> DecodeObject(const msgpack::object& o, const Type& ty) {
  const auto& types = ty.Attributes();
  if (o.via.map.size != types.size()) {
    return Fail("an object with " + std::to_string(types.size()) + " attributes is required (" +
                std::to_string(o.via.map.size) + " given)");
  }
  std::map<std::string, Value> out;
  auto next = types.begin();  // Terraform sends keys sorted: usually no lookup needed
  for (uint32_t i = 0; i < o.via.map.size; ++i) {
    const auto& kv = o.via.map.ptr[i];
    auto key = StringOf(kv.key);
    if (!key) return Fail("attribute names must be strings");
    auto t = next != types.end() && next->first == *key ? next : types.find(std::string(*key));
    if (t == types.end()) return Fail("unsupported attribute " + base::Quote(*key));
    // Follows the key just matched, even after a lookup, so one key out of place does not cost the
    // shortcut for the rest.
    next = std::next(t);
    auto e = Decode(kv.val, t->second);
    if (!e.ok()) return internal::InAttribute(e.error(), t->first);
    // emplace_hint does not report whether it inserted, so an unchanged size is the sign of a
    // duplicate.
    size_t before = out.size();
    out.emplace_hint(out.end(), t->first, std::move(e).value());
    if (out.size() == before) return Fail("duplicate attribute " + base::Quote(*key));
  }
  return internal::MakeObject(ty, std::move(out));
}

base::Result<Value> Decode(const msgpack::object& o, const Type& ty) {
  // Extensions come before the Dynamic branch, since an unknown of Dynamic type is sent bare and
  // not as a pair.
  if (o.type == mt::EXT) return DecodeUnknown(o.via.ext, ty);
  if (ty.kind() == Kind::kDynamic) return DecodeDynamic(o);
  if (o.type == mt::NIL) return Value::Null(ty);
  switch (ty.kind()) {
    case Kind::kString:
      if (auto s = StringOf(o)) return Value::String(std::string(*s));
      break;
    case Kind::kNumber:
      if (auto n = NumberOf(o)) return Value::Number(std::move(*n));
      // NumberOf gives the same empty answer for a wrong wire type and for bad text; the text case
      // is told apart here to quote it in the message.
      if (o.type == mt::STR) {
        return Fail("invalid number " + base::Quote(std::string_view(o.via.str.ptr, o.via.str.size)));
      }
      break;
    case Kind::kBool:
      if (o.type == mt::BOOLEAN) return Value::Bool(o.via.boolean);
      break;
    case Kind::kList:
    case Kind::kSet:
    case Kind::kTuple:
      if (o.type == mt::ARRAY) {
        return internal::DecodeSequence(ty, o.via.array.size, [&](size_t i, const Type& t) {
          return Decode(o.via.array.ptr[i], t);
        });
      }
      break;
    case Kind::kMap:
      if (o.type == mt::MAP) return DecodeMap(o, ty);
      break;
    case Kind::kObject:
      if (o.type == mt::MAP) return DecodeObject(o, ty);
      break;
    case Kind::kDynamic: break;
  }
  return internal::Required(ty);
}

}  // namespace

base::Result<std::string> EncodeMsgpack(const Value& v, const Type& schema_type) {
  try {
    Sink sink;
    Packer pk(sink);
    if (auto err = Encode(pk, v, schema_type)) return err;
    // A member is not moved implicitly on return, so without the explicit move the whole buffer
    // would be copied.
    return std::move(sink.out);
  } catch (const std::exception& e) {
    return Fail(std::string("encode msgpack: ") + e.what());
  }
}

base::Result<Value> DecodeMsgpack(std::string_view data, const Type& schema_type) {
  try {
    size_t offset = 0;
    msgpack::object_handle handle = Unpack(data, offset);
    // Unpack stops after one object, so leftover bytes have to be detected by comparing the offset
    // with the input size.
    if (offset != data.size()) return Fail("invalid msgpack: unexpected data after the value");
    return Decode(handle.get(), schema_type);
  } catch (const msgpack::depth_size_overflow&) {
    // This handler has to stand before the general one, which would also match the depth exception
    // and give a less clear message.
    return Fail("invalid msgpack: " + internal::NestingTooDeep());
  } catch (const std::exception& e) {
    return Fail(std::string("invalid msgpack: ") + e.what());
  }
}

}  // namespace framework::value
