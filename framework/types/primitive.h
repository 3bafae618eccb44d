#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "framework/value/value.h"

// Typed attribute values, the counterparts of the Go framework's basetypes.
// Every value is null, unknown or known; the default-constructed value is null.
// "Set" means known and not null.
namespace framework::types {

enum class ValueState { kNull, kUnknown, kKnown };

namespace internal {

// The state and content every primitive value has; the kinds below add
// their accessor and conversions.
template <typename T>
class Scalar {
 public:
  bool IsNull() const { return state_ == ValueState::kNull; }
  bool IsUnknown() const { return state_ == ValueState::kUnknown; }

 protected:
  template <typename D>
  static D Make(ValueState state, T v) {
    D d;
    d.state_ = state;
    d.value_ = std::move(v);
    return d;
  }
  // Same state and, when known, the same content.
  bool Same(const Scalar& o) const { return state_ == o.state_ && (state_ != ValueState::kKnown || value_ == o.value_); }
  // `known` rendered, or <null> / <unknown>.
  std::string Render(std::string known) const;
  // The plain value of `type`; `known` makes the known one.
  value::Value Plain(const value::Type& type, value::Value (*known)(T)) const;

  ValueState state_ = ValueState::kNull;
  T value_{};
};

}  // namespace internal

class String : public internal::Scalar<std::string> {
 public:
  // The text; empty when null or unknown.
  const std::string& ValueString() const { return value_; }
  bool Equal(const String& other) const { return Same(other); }
  bool operator==(const String& other) const { return Equal(other); }
  // `"text"`, `<null>` or `<unknown>`, for messages.
  std::string ToString() const;
  value::Value ToValue() const;

 private:
  friend String StringUnknown();
  friend String StringValue(std::string v);
};

String StringNull();
String StringUnknown();
String StringValue(std::string v);

class Bool : public internal::Scalar<bool> {
 public:
  // false when null or unknown.
  bool ValueBool() const { return value_; }
  bool Equal(const Bool& other) const { return Same(other); }
  bool operator==(const Bool& other) const { return Equal(other); }
  std::string ToString() const;
  value::Value ToValue() const;

 private:
  friend Bool BoolUnknown();
  friend Bool BoolValue(bool v);
};

Bool BoolNull();
Bool BoolUnknown();
Bool BoolValue(bool v);

class Int64 : public internal::Scalar<int64_t> {
 public:
  // 0 when null or unknown.
  int64_t ValueInt64() const { return value_; }
  bool Equal(const Int64& other) const { return Same(other); }
  bool operator==(const Int64& other) const { return Equal(other); }
  std::string ToString() const;
  value::Value ToValue() const;

 private:
  friend Int64 Int64Unknown();
  friend Int64 Int64Value(int64_t v);
};

Int64 Int64Null();
Int64 Int64Unknown();
Int64 Int64Value(int64_t v);

class Int32 : public internal::Scalar<int32_t> {
 public:
  // 0 when null or unknown.
  int32_t ValueInt32() const { return value_; }
  bool Equal(const Int32& other) const { return Same(other); }
  bool operator==(const Int32& other) const { return Equal(other); }
  std::string ToString() const;
  value::Value ToValue() const;

 private:
  friend Int32 Int32Unknown();
  friend Int32 Int32Value(int32_t v);
};

Int32 Int32Null();
Int32 Int32Unknown();
Int32 Int32Value(int32_t v);

// Any value rendered as the Go framework renders attribute values in
// messages: `"text"`, `3`, `true`, `["a","b"]`, `{"k":1}`, `<null>`, `<unknown>`.
std::string ValueString(const value::Value& v);

}  // namespace framework::types
