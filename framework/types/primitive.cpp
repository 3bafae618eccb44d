#include "framework/types/primitive.h"

#include <vector>

#include "base/strings.h"

namespace framework::types {

namespace {

constexpr const char* kNullString = "<null>";
constexpr const char* kUnknownString = "<unknown>";

template <typename T>
std::string StateString(const T& v, std::string known) {
  if (v.IsUnknown()) {
    return kUnknownString;
  }
  if (v.IsNull()) {
    return kNullString;
  }
  return known;
}

}  // namespace

bool String::Equal(const String& o) const {
  return state_ == o.state_ && (state_ != ValueState::kKnown || value_ == o.value_);
}
std::string String::ToString() const { return StateString(*this, state_ == ValueState::kKnown ? base::Quote(value_) : ""); }
value::Value String::ToValue() const {
  if (IsNull()) {
    return value::Value::Null(value::Type::String());
  }
  if (IsUnknown()) {
    return value::Value::Unknown(value::Type::String());
  }
  return value::Value::String(value_);
}
String StringNull() { return String(); }
String StringUnknown() {
  String s;
  s.state_ = ValueState::kUnknown;
  return s;
}
String StringValue(std::string v) {
  String s;
  s.state_ = ValueState::kKnown;
  s.value_ = std::move(v);
  return s;
}

bool Bool::Equal(const Bool& o) const {
  return state_ == o.state_ && (state_ != ValueState::kKnown || value_ == o.value_);
}
std::string Bool::ToString() const { return StateString(*this, value_ ? "true" : "false"); }
value::Value Bool::ToValue() const {
  if (IsNull()) {
    return value::Value::Null(value::Type::Bool());
  }
  if (IsUnknown()) {
    return value::Value::Unknown(value::Type::Bool());
  }
  return value::Value::Bool(value_);
}
Bool BoolNull() { return Bool(); }
Bool BoolUnknown() {
  Bool b;
  b.state_ = ValueState::kUnknown;
  return b;
}
Bool BoolValue(bool v) {
  Bool b;
  b.state_ = ValueState::kKnown;
  b.value_ = v;
  return b;
}

bool Int64::Equal(const Int64& o) const {
  return state_ == o.state_ && (state_ != ValueState::kKnown || value_ == o.value_);
}
std::string Int64::ToString() const { return StateString(*this, std::to_string(value_)); }
value::Value Int64::ToValue() const {
  if (IsNull()) {
    return value::Value::Null(value::Type::Number());
  }
  if (IsUnknown()) {
    return value::Value::Unknown(value::Type::Number());
  }
  return value::Value::Int(value_);
}
Int64 Int64Null() { return Int64(); }
Int64 Int64Unknown() {
  Int64 i;
  i.state_ = ValueState::kUnknown;
  return i;
}
Int64 Int64Value(int64_t v) {
  Int64 i;
  i.state_ = ValueState::kKnown;
  i.value_ = v;
  return i;
}

bool Int32::Equal(const Int32& o) const {
  return state_ == o.state_ && (state_ != ValueState::kKnown || value_ == o.value_);
}
std::string Int32::ToString() const { return StateString(*this, std::to_string(value_)); }
value::Value Int32::ToValue() const {
  if (IsNull()) {
    return value::Value::Null(value::Type::Number());
  }
  if (IsUnknown()) {
    return value::Value::Unknown(value::Type::Number());
  }
  return value::Value::Int(value_);
}
Int32 Int32Null() { return Int32(); }
Int32 Int32Unknown() {
  Int32 i;
  i.state_ = ValueState::kUnknown;
  return i;
}
Int32 Int32Value(int32_t v) {
  Int32 i;
  i.state_ = ValueState::kKnown;
  i.value_ = v;
  return i;
}

std::string ValueString(const value::Value& v) {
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
