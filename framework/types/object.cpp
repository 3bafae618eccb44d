/*
 * Implements the generic object value, which keeps its attribute types in every state and its
 * attribute values only when known. Construction goes through the map checks shared with custom
 * objects, and conversion rebuilds the object type from the stored types.
 */
#include "framework/types/object.h"

#include "framework/types/custom_object.h"
#include "framework/types/internal.h"

namespace framework::types {

bool Object::Equal(const Object& o) const {
  // The attribute types count even for null and unknown objects, so two nulls with different
  // attributes are unequal.
  return state_ == o.state_ && types_ == o.types_ && (state_ != ValueState::kKnown || values_ == o.values_);
}

std::string Object::ToString() const {
  if (IsUnknown()) {
    return "<unknown>";
  }
  if (IsNull()) {
    return "<null>";
  }
  return ValueString(ToValue());
}

value::Value Object::ToValue() const {
  if (IsNull()) {
    return value::Value::Null(Type());
  }
  if (IsUnknown()) {
    return value::Value::Unknown(Type());
  }
  return value::Value::Object(Type(), values_);
}

Object ObjectNull(AttrTypes types) {
  Object o;
  o.types_ = std::move(types);
  return o;
}

Object ObjectUnknown(AttrTypes types) {
  Object o = ObjectNull(std::move(types));
  o.state_ = ValueState::kUnknown;
  return o;
}

std::pair<Object, diag::Diagnostics> ObjectValue(AttrTypes types, AttrValues values) {
  diag::Diagnostics diags;
  // Types {id: String} with values for id and x fail with "Extra Object Attribute Value"; two
  // empty maps pass and give a known object without attributes.
  internal::CheckAttributeMaps("Object", types, values, &diags);
  if (diags.HasError()) {
    return {ObjectUnknown(std::move(types)), diags};
  }
  Object o = ObjectNull(std::move(types));
  o.state_ = ValueState::kKnown;
  o.values_ = std::move(values);
  return {std::move(o), diags};
}

Object ObjectValueMust(AttrTypes types, AttrValues values) {
  auto [o, diags] = ObjectValue(std::move(types), std::move(values));
  if (diags.HasError()) {
    internal::MustFailed("ObjectValueMust", diags);
  }
  return o;
}

}  // namespace framework::types
