#pragma once

#include <cstdint>
#include <string>

#include "framework/value/value.h"

// Typed attribute values, the counterparts of the Go framework's basetypes.
// Every value is null, unknown or known; the default-constructed value is null.
// "Set" means known and not null.
namespace framework::types {

enum class ValueState { kNull, kUnknown, kKnown };

class String {
 public:
  String() = default;
  bool IsNull() const { return state_ == ValueState::kNull; }
  bool IsUnknown() const { return state_ == ValueState::kUnknown; }
  // The text; empty when null or unknown.
  const std::string& ValueString() const { return value_; }
  // Same state and, when known, the same text.
  bool Equal(const String& other) const;
  bool operator==(const String& other) const { return Equal(other); }
  // `"text"`, `<null>` or `<unknown>`, for messages.
  std::string ToString() const;
  value::Value ToValue() const;

 private:
  friend String StringUnknown();
  friend String StringValue(std::string v);
  ValueState state_ = ValueState::kNull;
  std::string value_;
};

String StringNull();
String StringUnknown();
String StringValue(std::string v);

class Bool {
 public:
  Bool() = default;
  bool IsNull() const { return state_ == ValueState::kNull; }
  bool IsUnknown() const { return state_ == ValueState::kUnknown; }
  // false when null or unknown.
  bool ValueBool() const { return value_; }
  bool Equal(const Bool& other) const;
  bool operator==(const Bool& other) const { return Equal(other); }
  std::string ToString() const;
  value::Value ToValue() const;

 private:
  friend Bool BoolUnknown();
  friend Bool BoolValue(bool v);
  ValueState state_ = ValueState::kNull;
  bool value_ = false;
};

Bool BoolNull();
Bool BoolUnknown();
Bool BoolValue(bool v);

class Int64 {
 public:
  Int64() = default;
  bool IsNull() const { return state_ == ValueState::kNull; }
  bool IsUnknown() const { return state_ == ValueState::kUnknown; }
  // 0 when null or unknown.
  int64_t ValueInt64() const { return value_; }
  bool Equal(const Int64& other) const;
  bool operator==(const Int64& other) const { return Equal(other); }
  std::string ToString() const;
  value::Value ToValue() const;

 private:
  friend Int64 Int64Unknown();
  friend Int64 Int64Value(int64_t v);
  ValueState state_ = ValueState::kNull;
  int64_t value_ = 0;
};

Int64 Int64Null();
Int64 Int64Unknown();
Int64 Int64Value(int64_t v);

class Int32 {
 public:
  Int32() = default;
  bool IsNull() const { return state_ == ValueState::kNull; }
  bool IsUnknown() const { return state_ == ValueState::kUnknown; }
  // 0 when null or unknown.
  int32_t ValueInt32() const { return value_; }
  bool Equal(const Int32& other) const;
  bool operator==(const Int32& other) const { return Equal(other); }
  std::string ToString() const;
  value::Value ToValue() const;

 private:
  friend Int32 Int32Unknown();
  friend Int32 Int32Value(int32_t v);
  ValueState state_ = ValueState::kNull;
  int32_t value_ = 0;
};

Int32 Int32Null();
Int32 Int32Unknown();
Int32 Int32Value(int32_t v);

// Any value rendered as the Go framework renders attribute values in
// messages: `"text"`, `3`, `true`, `["a","b"]`, `{"k":1}`, `<null>`, `<unknown>`.
std::string ValueString(const value::Value& v);

}  // namespace framework::types
