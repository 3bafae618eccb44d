#pragma once

#include <map>
#include <string>
#include <utility>

#include "framework/diag/diag.h"
#include "framework/types/primitive.h"
#include "framework/value/value.h"

namespace framework::types {

// Attribute name to type, and to value, of an object.
using AttrTypes = std::map<std::string, value::Type>;
using AttrValues = std::map<std::string, value::Value>;

// A generic object value (the Go framework's basetypes.ObjectValue): its
// attribute types, and when known its attribute values.
class Object {
 public:
  Object() = default;  // null, without attributes
  bool IsNull() const { return state_ == ValueState::kNull; }
  bool IsUnknown() const { return state_ == ValueState::kUnknown; }
  const AttrTypes& AttributeTypes() const { return types_; }
  // Empty unless known.
  const AttrValues& Attributes() const { return values_; }
  // Same attribute types, same state and, when known, equal attributes.
  bool Equal(const Object& other) const;
  bool operator==(const Object& other) const { return Equal(other); }
  std::string ToString() const;
  value::Type Type() const { return value::Type::Object(types_); }
  value::Value ToValue() const;

 private:
  friend Object ObjectNull(AttrTypes types);
  friend Object ObjectUnknown(AttrTypes types);
  friend std::pair<Object, diag::Diagnostics> ObjectValue(AttrTypes types, AttrValues values);
  ValueState state_ = ValueState::kNull;
  AttrTypes types_;
  AttrValues values_;
};

Object ObjectNull(AttrTypes types);
Object ObjectUnknown(AttrTypes types);
// A known object; every type needs a value of that type and no value may be
// extra. On error the result is unknown.
std::pair<Object, diag::Diagnostics> ObjectValue(AttrTypes types, AttrValues values);
// As ObjectValue; an error is a programming fault and stops the program.
Object ObjectValueMust(AttrTypes types, AttrValues values);

}  // namespace framework::types
