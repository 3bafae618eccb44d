/*
 * Converts between plain values and C++ types, with one ValueTraits specialisation per type.
 * Reading a primitive checks the kind, then the state, then the content; plain C++ types go
 * through their typed counterpart after null and unknown are refused. Writing checks the value
 * against the schema type, by kind for primitives and by full type for known lists and objects.
 * Failures come back as base::Error, and ConversionError turns one into a diagnostic for callers
 * that report diagnostics.
 */
#include "framework/types/traits.h"

#include "framework/types/internal.h"
#include "framework/value/type_json.h"

namespace framework::types {

namespace internal {

// Types appear in messages as JSON, so a number type reads as "number" with its quotes, and an
// object type lists its attributes.
std::string TypeString(const value::Type& type) { return value::TypeJSON(type); }

// `target` is a kind name such as "string" or "int64", or "list" when ElementsAs reports an
// unknown list.
base::Error NullNotHandled(std::string_view target) {
  return base::New("Received null value, however the target type (" + std::string(target) +
                   ") cannot handle null values. Use the corresponding types:: value type or a custom type that "
                   "handles null values.");
}

base::Error UnknownNotHandled(std::string_view target) {
  return base::New("Received unknown value, however the target type (" + std::string(target) +
                   ") cannot handle unknown values. Use the corresponding types:: value type or a custom type "
                   "that handles unknown values.");
}

// The order of the arguments decides the sentence: readers pass the type they can take first and
// the value's type second, while writers pass the schema type first and their own type second.
base::Error WrongType(const value::Type& want, const value::Type& got) {
  return base::New("expected " + TypeString(want) + ", got " + TypeString(got));
}

// The result holds exactly one error. The conversion's own message comes last, after the fixed
// introduction.
diag::Diagnostics ConversionError(const base::Error& err) {
  diag::Diagnostics diags;
  diags.AddError("Value Conversion Error",
                 "An unexpected error was encountered trying to convert a value. This is always an error in the "
                 "provider. Please report the following to the provider developer:\n\n" +
                     err.Message());
  return diags;
}

}  // namespace internal

// Fractions are refused first, so 1.5 is reported as not an integer and not as out of range. A
// width other than 32 is treated as 64 in the limits, though the message prints the `bits` it was
// given.
base::Error CheckInteger(const value::Number& n, int bits) {
  if (!n.IsInteger()) {
    return base::New("Value " + n.ToString() + " is not an integer.");
  }
  const int64_t max = bits == 32 ? INT32_MAX : INT64_MAX;
  const int64_t min = bits == 32 ? INT32_MIN : INT64_MIN;
  // An empty result means out of range as well, and testing it first keeps the dereferences from
  // running on it. For 32 bits, 2147483648 does convert here but exceeds the maximum of
  // 2147483647, so it is refused; for 64 bits it passes.
  std::optional<int64_t> i = n.AsInt64();
  if (!i || *i < min || *i > max) {
    return base::New("Value " + n.ToString() + " cannot be represented as a " + std::to_string(bits) +
                     "-bit integer.");
  }
  // An empty Error tests false, which is how callers see success.
  return {};
}

namespace {

// A null of the dynamic type is how an absent value arrives; it reads as null
// of any type.
bool IsUntypedNull(const value::Value& v) { return v.IsNull() && v.type().kind() == value::Kind::kDynamic; }

// The reading check. Only the kind is compared, and an untyped null passes whatever kind is
// wanted. An unknown of the dynamic type gets no such pass and is reported as a wrong type.
base::Error CheckKind(const value::Value& v, value::Kind kind, const value::Type& want) {
  if (v.type().kind() != kind && !IsUntypedNull(v)) {
    return internal::WrongType(want, v.type());
  }
  return {};
}

// The writing check. Here the schema type is the expected side of the message and the C++ type's
// own is the other; a dynamic schema type is refused too, since its kind differs.
base::Error CheckKind(const value::Type& type, value::Kind kind, const value::Type& own) {
  if (type.kind() != kind) {
    return internal::WrongType(type, own);
  }
  return {};
}

// Needs a known number. The dereference relies on CheckInteger having failed already for a number
// with no 64-bit form.
base::Result<int64_t> ReadInteger(const value::Value& v, int bits) {
  if (base::Error err = CheckInteger(v.AsNumber(), bits)) {
    return err;
  }
  return *v.AsNumber().AsInt64();
}

// What tells the primitive kinds apart: their plain kind and type, and how a
// known plain value reads into the typed one.
template <typename S>
struct Scalar;
// ScalarFromValue calls Known only after checking kind, null and unknown, so the accessor fits the
// value. Reading a text cannot fail, but the Result return keeps the signature shared with the
// integer kinds.
template <>
struct Scalar<String> {
  static constexpr value::Kind kKind = value::Kind::kString;
  static value::Type Type() { return value::Type::String(); }
  static String Unknown() { return StringUnknown(); }
  static base::Result<String> Known(const value::Value& v) { return StringValue(v.AsString()); }
};
template <>
struct Scalar<Bool> {
  static constexpr value::Kind kKind = value::Kind::kBool;
  static value::Type Type() { return value::Type::Bool(); }
  static Bool Unknown() { return BoolUnknown(); }
  static base::Result<Bool> Known(const value::Value& v) { return BoolValue(v.AsBool()); }
};
template <>
struct Scalar<Int64> {
  static constexpr value::Kind kKind = value::Kind::kNumber;
  static value::Type Type() { return value::Type::Number(); }
  static Int64 Unknown() { return Int64Unknown(); }
  static base::Result<Int64> Known(const value::Value& v) {
    base::Result<int64_t> i = ReadInteger(v, 64);
    // Both arms name the Result type because an Int64 and an Error have no common type for the
    // conditional.
    return i.ok() ? base::Result<Int64>(Int64Value(*i)) : base::Result<Int64>(i.error());
  }
};
template <>
struct Scalar<Int32> {
  static constexpr value::Kind kKind = value::Kind::kNumber;
  static value::Type Type() { return value::Type::Number(); }
  static Int32 Unknown() { return Int32Unknown(); }
  static base::Result<Int32> Known(const value::Value& v) {
    base::Result<int64_t> i = ReadInteger(v, 32);
    // The narrowing cast loses nothing, because ReadInteger has held the number to the 32-bit
    // range.
    return i.ok() ? base::Result<Int32>(Int32Value(static_cast<int32_t>(*i))) : base::Result<Int32>(i.error());
  }
};

template <typename S>
base::Result<S> ScalarFromValue(const value::Value& v) {
  // The kind is checked even for a null, so a null number does not read as a String, while an
  // untyped null goes on to become S(), which is null.
  if (base::Error err = CheckKind(v, Scalar<S>::kKind, Scalar<S>::Type())) {
    return err;
  }
  if (v.IsNull()) {
    return S();
  }
  if (v.IsUnknown()) {
    return Scalar<S>::Unknown();
  }
  return Scalar<S>::Known(v);
}

template <typename S>
base::Result<value::Value> ScalarToValue(const S& s, const value::Type& type) {
  // The state needs no test here: the typed value's ToValue writes null and unknown with the
  // primitive's own type.
  if (base::Error err = CheckKind(type, Scalar<S>::kKind, Scalar<S>::Type())) {
    return err;
  }
  return s.ToValue();
}

// A plain C++ value reads like its typed kind, but only when known and not null.
template <typename S, typename P, typename Get>
base::Result<P> PlainFromValue(const value::Value& v, std::string_view name, Get get) {
  // These tests come before the kind check, so a null number read into std::string is reported as
  // an unhandled null and not as a wrong type.
  if (v.IsNull()) {
    return internal::NullNotHandled(name);
  }
  if (v.IsUnknown()) {
    return internal::UnknownNotHandled(name);
  }
  // Going through the typed kind brings its kind and range checks along: 2147483648 read as
  // int32_t fails here.
  base::Result<S> typed = ScalarFromValue<S>(v);
  if (!typed.ok()) {
    return typed.error();
  }
  // `get` is a member function pointer such as &Int32::ValueInt32. The value is known by now, so
  // the accessor's default for null or unknown cannot be mistaken for content.
  return ((*typed).*get)();
}

}  // namespace

// --- types::String, Bool, Int64, Int32 and their plain C++ values ----------------

std::optional<value::Type> ValueTraits<String>::StaticType() { return value::Type::String(); }
bool ValueTraits<String>::Accepts(const value::Type& t) { return t.kind() == value::Kind::kString; }
base::Result<String> ValueTraits<String>::FromValue(const value::Value& v) { return ScalarFromValue<String>(v); }
base::Result<value::Value> ValueTraits<String>::ToValue(const String& s, const value::Type& type) {
  return ScalarToValue(s, type);
}

std::optional<value::Type> ValueTraits<Bool>::StaticType() { return value::Type::Bool(); }
bool ValueTraits<Bool>::Accepts(const value::Type& t) { return t.kind() == value::Kind::kBool; }
base::Result<Bool> ValueTraits<Bool>::FromValue(const value::Value& v) { return ScalarFromValue<Bool>(v); }
base::Result<value::Value> ValueTraits<Bool>::ToValue(const Bool& b, const value::Type& type) {
  return ScalarToValue(b, type);
}

std::optional<value::Type> ValueTraits<Int64>::StaticType() { return value::Type::Number(); }
// The width is no part of the value type, so every number type is accepted here and a fraction or
// an oversized number fails only in FromValue.
bool ValueTraits<Int64>::Accepts(const value::Type& t) { return t.kind() == value::Kind::kNumber; }
base::Result<Int64> ValueTraits<Int64>::FromValue(const value::Value& v) { return ScalarFromValue<Int64>(v); }
base::Result<value::Value> ValueTraits<Int64>::ToValue(const Int64& i, const value::Type& type) {
  return ScalarToValue(i, type);
}

std::optional<value::Type> ValueTraits<Int32>::StaticType() { return value::Type::Number(); }
bool ValueTraits<Int32>::Accepts(const value::Type& t) { return t.kind() == value::Kind::kNumber; }
base::Result<Int32> ValueTraits<Int32>::FromValue(const value::Value& v) { return ScalarFromValue<Int32>(v); }
base::Result<value::Value> ValueTraits<Int32>::ToValue(const Int32& i, const value::Type& type) {
  return ScalarToValue(i, type);
}

std::optional<value::Type> ValueTraits<std::string>::StaticType() { return value::Type::String(); }
bool ValueTraits<std::string>::Accepts(const value::Type& t) { return t.kind() == value::Kind::kString; }
base::Result<std::string> ValueTraits<std::string>::FromValue(const value::Value& v) {
  return PlainFromValue<String, std::string>(v, kKindName, &String::ValueString);
}
// A plain C++ value has no null or unknown state, so it is wrapped as known: an empty string is
// written as a known empty text, not as null. The other plain types do likewise, with 0 and false.
base::Result<value::Value> ValueTraits<std::string>::ToValue(const std::string& s, const value::Type& type) {
  return ScalarToValue(StringValue(s), type);
}

std::optional<value::Type> ValueTraits<int64_t>::StaticType() { return value::Type::Number(); }
bool ValueTraits<int64_t>::Accepts(const value::Type& t) { return t.kind() == value::Kind::kNumber; }
base::Result<int64_t> ValueTraits<int64_t>::FromValue(const value::Value& v) {
  return PlainFromValue<Int64, int64_t>(v, kKindName, &Int64::ValueInt64);
}
base::Result<value::Value> ValueTraits<int64_t>::ToValue(const int64_t& i, const value::Type& type) {
  return ScalarToValue(Int64Value(i), type);
}

std::optional<value::Type> ValueTraits<int32_t>::StaticType() { return value::Type::Number(); }
bool ValueTraits<int32_t>::Accepts(const value::Type& t) { return t.kind() == value::Kind::kNumber; }
base::Result<int32_t> ValueTraits<int32_t>::FromValue(const value::Value& v) {
  return PlainFromValue<Int32, int32_t>(v, kKindName, &Int32::ValueInt32);
}
base::Result<value::Value> ValueTraits<int32_t>::ToValue(const int32_t& i, const value::Type& type) {
  return ScalarToValue(Int32Value(i), type);
}

std::optional<value::Type> ValueTraits<bool>::StaticType() { return value::Type::Bool(); }
bool ValueTraits<bool>::Accepts(const value::Type& t) { return t.kind() == value::Kind::kBool; }
base::Result<bool> ValueTraits<bool>::FromValue(const value::Value& v) {
  return PlainFromValue<Bool, bool>(v, kKindName, &Bool::ValueBool);
}
base::Result<value::Value> ValueTraits<bool>::ToValue(const bool& b, const value::Type& type) {
  return ScalarToValue(BoolValue(b), type);
}

// --- types::List, Object ---------------------------------------------------------

std::optional<value::Type> ValueTraits<List>::StaticType() { return std::nullopt; }
// Only the kind is compared; the element type is left to FromValue and ToValue.
bool ValueTraits<List>::Accepts(const value::Type& t) { return t.kind() == value::Kind::kList; }
base::Result<List> ValueTraits<List>::FromValue(const value::Value& v) {
  // This must precede the kind check, which would refuse the dynamic type. There is no element
  // type to carry over, so the result is the default List.
  if (IsUntypedNull(v)) {
    return List();
  }
  if (v.type().kind() != value::Kind::kList) {
    // A list of dynamic stands for a list of whatever element type in the message.
    return internal::WrongType(value::Type::List(value::Type::Dynamic()), v.type());
  }
  const value::Type& element = v.type().Element();
  if (v.IsNull()) {
    return ListNull(element);
  }
  if (v.IsUnknown()) {
    return ListUnknown(element);
  }
  // ListValue checks the elements against the element type. An Error holds one message, so only
  // the detail of the first diagnostic is passed on.
  auto [list, diags] = ListValue(element, v.Elements());
  if (diags.HasError()) {
    return base::New(diags[0].detail);
  }
  return list;
}
base::Result<value::Value> ValueTraits<List>::ToValue(const List& l, const value::Type& type) {
  if (type.kind() != value::Kind::kList) {
    return internal::WrongType(type, l.Type());
  }
  // A null or unknown list takes its element type from the schema, so a
  // default-constructed member writes as a null of the right type.
  if (l.IsNull()) {
    return value::Value::Null(type);
  }
  if (l.IsUnknown()) {
    return value::Value::Unknown(type);
  }
  // A known list must match the schema type in full: a list of numbers is refused for a list of
  // strings, not converted.
  if (l.Type() != type) {
    return internal::WrongType(type, l.Type());
  }
  return l.ToValue();
}

std::optional<value::Type> ValueTraits<Object>::StaticType() { return std::nullopt; }
bool ValueTraits<Object>::Accepts(const value::Type& t) { return t.kind() == value::Kind::kObject; }
// Follows the same steps as the List reader, with the attribute types in place of the element
// type.
base::Result<Object> ValueTraits<Object>::FromValue(const value::Value& v) {
  if (IsUntypedNull(v)) {
    return Object();
  }
  if (v.type().kind() != value::Kind::kObject) {
    // The empty object type stands for an object with whatever attributes in the message.
    return internal::WrongType(value::Type::Object({}), v.type());
  }
  const AttrTypes& types = v.type().Attributes();
  if (v.IsNull()) {
    return ObjectNull(types);
  }
  if (v.IsUnknown()) {
    return ObjectUnknown(types);
  }
  auto [object, diags] = ObjectValue(types, v.Attributes());
  if (diags.HasError()) {
    return base::New(diags[0].detail);
  }
  return object;
}
base::Result<value::Value> ValueTraits<Object>::ToValue(const Object& o, const value::Type& type) {
  if (type.kind() != value::Kind::kObject) {
    return internal::WrongType(type, o.Type());
  }
  // As with lists, null and unknown take the schema type before the full comparison below, so an
  // object that holds no attribute types can still be written as null.
  if (o.IsNull()) {
    return value::Value::Null(type);
  }
  if (o.IsUnknown()) {
    return value::Value::Unknown(type);
  }
  // A known object with an attribute lacking, added or of another type is refused.
  if (o.Type() != type) {
    return internal::WrongType(type, o.Type());
  }
  return o.ToValue();
}

std::optional<value::Type> ValueTraits<value::Value>::StaticType() { return std::nullopt; }
bool ValueTraits<value::Value>::Accepts(const value::Type&) { return true; }
base::Result<value::Value> ValueTraits<value::Value>::FromValue(const value::Value& v) { return v; }
base::Result<value::Value> ValueTraits<value::Value>::ToValue(const value::Value& v, const value::Type& type) {
  // An untyped null is given the schema type, and must be caught before the comparison, which it
  // would fail. A null of another concrete type does reach the comparison and is refused.
  if (IsUntypedNull(v)) {
    return value::Value::Null(type);
  }
  // Unknown values are held to the full type too, since only untyped nulls are adapted.
  if (v.type() != type) {
    return internal::WrongType(type, v.type());
  }
  return v;
}

}  // namespace framework::types
