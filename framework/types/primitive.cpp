/*
 * Creates the typed primitives and turns them into message text or plain values. Factories set
 * state and content through Make, or default-construct for null. Each ToString ends in Render and
 * each ToValue in Plain, so the null and unknown cases are decided there once for all four kinds.
 * ValueString gives the same style of text for a plain value and recurses into collections.
 */
#include "framework/types/primitive.h"

#include <vector>

#include "base/strings.h"

namespace framework::types {

namespace {

constexpr const char* kNullString = "<null>";
constexpr const char* kUnknownString = "<unknown>";

// Plain takes a pointer to a function whose parameter is exactly T, hence one adapter per content
// type.
value::Value KnownString(std::string v) { return value::Value::String(std::move(v)); }
value::Value KnownBool(bool v) { return value::Value::Bool(v); }
value::Value KnownInt64(int64_t v) { return value::Value::Int(v); }
value::Value KnownInt32(int32_t v) { return value::Value::Int(v); }

}  // namespace

namespace internal {

template <typename T>
std::string Scalar<T>::Render(std::string known) const {
  // The caller has built `known` before the state is looked at, so building it must work on
  // default content: a null Int64 passes "0", which is dropped for <null>.
  if (IsUnknown()) {
    return kUnknownString;
  }
  return IsNull() ? kNullString : known;
}

template <typename T>
value::Value Scalar<T>::Plain(const value::Type& type, value::Value (*known)(T)) const {
  if (IsNull()) {
    return value::Value::Null(type);
  }
  if (IsUnknown()) {
    return value::Value::Unknown(type);
  }
  return known(value_);
}

// The member templates are defined in this source file, so other source files can link only
// against the content types instantiated here.
template class Scalar<std::string>;
template class Scalar<bool>;
template class Scalar<int64_t>;
template class Scalar<int32_t>;

}  // namespace internal

// Quote runs only on a known text; Render discards the empty placeholder.
std::string String::ToString() const { return Render(IsNull() || IsUnknown() ? "" : base::Quote(value_)); }
value::Value String::ToValue() const { return Plain(value::Type::String(), KnownString); }
String StringNull() { return String(); }
String StringUnknown() { return String::Make<String>(ValueState::kUnknown, {}); }
String StringValue(std::string v) { return String::Make<String>(ValueState::kKnown, std::move(v)); }

std::string Bool::ToString() const { return Render(value_ ? "true" : "false"); }
value::Value Bool::ToValue() const { return Plain(value::Type::Bool(), KnownBool); }
Bool BoolNull() { return Bool(); }
Bool BoolUnknown() { return Bool::Make<Bool>(ValueState::kUnknown, false); }
Bool BoolValue(bool v) { return Bool::Make<Bool>(ValueState::kKnown, v); }

std::string Int64::ToString() const { return Render(std::to_string(value_)); }
value::Value Int64::ToValue() const { return Plain(value::Type::Number(), KnownInt64); }
Int64 Int64Null() { return Int64(); }
Int64 Int64Unknown() { return Int64::Make<Int64>(ValueState::kUnknown, 0); }
Int64 Int64Value(int64_t v) { return Int64::Make<Int64>(ValueState::kKnown, v); }

std::string Int32::ToString() const { return Render(std::to_string(value_)); }
value::Value Int32::ToValue() const { return Plain(value::Type::Number(), KnownInt32); }
Int32 Int32Null() { return Int32(); }
Int32 Int32Unknown() { return Int32::Make<Int32>(ValueState::kUnknown, 0); }
Int32 Int32Value(int32_t v) { return Int32::Make<Int32>(ValueState::kKnown, v); }

std::string ValueString(const value::Value& v) {
  // State is tested before kind, so the accessors below run only on known values. Elements recurse
  // through the same tests: a list of "a" and a null gives ["a",<null>].
  if (v.IsUnknown()) {
    return kUnknownString;
  }
  if (v.IsNull()) {
    return kNullString;
  }
  switch (v.type().kind()) {
    case value::Kind::kString:
      return base::Quote(v.AsString());
    case value::Kind::kNumber:
      return v.AsNumber().ToString();
    case value::Kind::kBool:
      return v.AsBool() ? "true" : "false";
    case value::Kind::kList:
    case value::Kind::kSet:
    case value::Kind::kTuple: {
      std::vector<std::string> parts;
      for (const value::Value& e : v.Elements()) {
        parts.push_back(ValueString(e));
      }
      return "[" + base::Join(parts, ",") + "]";
    }
    case value::Kind::kMap:
    case value::Kind::kObject: {
      std::vector<std::string> parts;
      for (const auto& [k, e] : v.Attributes()) {
        parts.push_back(base::Quote(k) + ":" + ValueString(e));
      }
      return "{" + base::Join(parts, ",") + "}";
    }
    case value::Kind::kDynamic:
      break;
  }
  return kUnknownString;
}

}  // namespace framework::types
