#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "framework/diag/diag.h"
#include "framework/types/field_table.h"
#include "framework/types/object.h"
#include "framework/types/traits.h"
#include "framework/value/value.h"

// Custom object type/value pairs for nested attributes. One template serves
// every pair; a generated pair is only its record, its field table and three
// constructor functions:
//
//   struct StorageValue : types::CustomObject<StorageValue> {
//     static constexpr std::string_view kValueName = "StorageValue";
//     static constexpr std::string_view kTypeName = "StorageType";
//     types::String PerformanceClass;
//     types::Int64 Size;
//     static const types::FieldTable<StorageValue>& Fields();  // {"performance_class", ...}, {"size", ...}
//   };
//   using StorageType = types::CustomObjectType<StorageValue>;
//   inline std::pair<StorageValue, diag::Diagnostics> NewStorageValue(const types::AttrTypes& t,
//                                                                     const types::AttrValues& v) {
//     return StorageValue::New(t, v);
//   }
//   inline StorageValue NewStorageValueMust(const types::AttrTypes& t, const types::AttrValues& v) {
//     return StorageValue::Must(t, v);
//   }
//   inline StorageValue NewStorageValueUnknown() { return StorageValue::Unknown(); }
//
// A nested object member inside a pair is a generic types::Object whose type
// the table names: {"write", &ConnectionInfoValue::Write, WriteValue::ObjectType()}.
namespace framework::types {

template <typename V>
class CustomObjectType;

namespace internal {

// The non-template halves of the pair operations; `record` is the V.
void NewCustomObject(const FieldTableBase& table, std::string_view value_name, const AttrTypes& types,
                     const AttrValues& values, void* record, ValueState* state, diag::Diagnostics* diags);
bool CustomObjectFromAttributes(const FieldTableBase& table, const AttrValues& values, void* record,
                                diag::Diagnostics* diags);
base::Error CustomObjectFromValue(const FieldTableBase& table, const value::Type& own_type,
                                  const value::Value& v, void* record, ValueState* state);
base::Result<value::Value> CustomObjectToValue(const FieldTableBase& table, const value::Type& own_type,
                                               const void* record, ValueState state);
[[noreturn]] void MustFailed(std::string_view function, const diag::Diagnostics& diags);

}  // namespace internal

template <typename V>
class CustomObject {
 public:
  bool IsNull() const { return state_ == ValueState::kNull; }
  bool IsUnknown() const { return state_ == ValueState::kUnknown; }

  // Member name to member type; a new map on every call.
  static AttrTypes AttributeTypes() { return V::Fields().Types(); }
  // The plain object type of the members, built once.
  static const value::Type& ObjectType() {
    static const value::Type type = value::Type::Object(AttributeTypes());
    return type;
  }
  CustomObjectType<V> Type() const { return {}; }
  // The value's name ("StorageValue").
  std::string ToString() const { return std::string(V::kValueName); }

  // Same state and, when known, every member equal.
  bool Equal(const V& other) const {
    if (state_ != other.state_) {
      return false;
    }
    if (state_ != ValueState::kKnown) {
      return true;
    }
    auto a = ToTerraformValue();
    auto b = other.ToTerraformValue();
    return a.ok() && b.ok() && *a == *b;
  }
  bool operator==(const V& other) const { return Equal(other); }

  // The generic object of the members in this value's state.
  std::pair<Object, diag::Diagnostics> ToObjectValue() const {
    if (state_ == ValueState::kNull) {
      return {ObjectNull(AttributeTypes()), {}};
    }
    if (state_ == ValueState::kUnknown) {
      return {ObjectUnknown(AttributeTypes()), {}};
    }
    base::Result<value::Value> v = ToTerraformValue();
    if (!v.ok()) {
      return {ObjectUnknown(AttributeTypes()), internal::ConversionError(v.error())};
    }
    return ObjectValue(AttributeTypes(), v->Attributes());
  }

  base::Result<value::Value> ToTerraformValue() const {
    return internal::CustomObjectToValue(V::Fields(), ObjectType(), static_cast<const V*>(this), state_);
  }

  // NewStorageValue: checks the maps against each other, then reads the
  // members; any error gives an unknown value.
  static std::pair<V, diag::Diagnostics> New(const AttrTypes& types, const AttrValues& values) {
    std::pair<V, diag::Diagnostics> out;
    internal::NewCustomObject(V::Fields(), V::kValueName, types, values, &out.first, &out.first.state_,
                              &out.second);
    return out;
  }
  // NewStorageValueMust: as New; an error stops the program.
  static V Must(const AttrTypes& types, const AttrValues& values) {
    auto [v, diags] = New(types, values);
    if (diags.HasError()) {
      internal::MustFailed(std::string("New") + std::string(V::kValueName) + "Must", diags);
    }
    return v;
  }
  // NewStorageValueUnknown: unknown, members null.
  static V Unknown() {
    V v;
    v.state_ = ValueState::kUnknown;
    return v;
  }

 private:
  friend class CustomObjectType<V>;
  ValueState state_ = ValueState::kNull;
};

// The type half of a pair ("StorageType").
template <typename V>
class CustomObjectType {
 public:
  AttrTypes AttributeTypes() const { return V::AttributeTypes(); }
  const value::Type& TerraformType() const { return V::ObjectType(); }
  bool Equal(const CustomObjectType&) const { return true; }
  std::string ToString() const { return std::string(V::kTypeName); }
  // A null value.
  V ValueType() const { return V(); }

  // A known value from a generic object: a missing member stops at once with
  // "Attribute Missing"; members of the wrong kind are all reported.
  std::pair<std::optional<V>, diag::Diagnostics> ValueFromObject(const Object& object) const {
    std::pair<std::optional<V>, diag::Diagnostics> out;
    V v;
    if (!internal::CustomObjectFromAttributes(V::Fields(), object.Attributes(), &v, &out.second)) {
      return out;
    }
    v.state_ = ValueState::kKnown;
    out.first = std::move(v);
    return out;
  }

  base::Result<V> ValueFromTerraform(const value::Value& wire) const {
    V v;
    if (base::Error err = internal::CustomObjectFromValue(V::Fields(), V::ObjectType(), wire, &v, &v.state_)) {
      return err;
    }
    return v;
  }
};

template <typename V>
concept IsCustomObject = std::is_base_of_v<CustomObject<V>, V>;

template <IsCustomObject V>
struct ValueTraits<V> {
  static constexpr std::string_view kKindName = V::kValueName;
  static std::optional<value::Type> StaticType() { return V::ObjectType(); }
  static bool Accepts(const value::Type& type) { return type.kind() == value::Kind::kObject; }
  static base::Result<V> FromValue(const value::Value& v) { return CustomObjectType<V>().ValueFromTerraform(v); }
  static base::Result<value::Value> ToValue(const V& t, const value::Type& type) {
    base::Result<value::Value> v = t.ToTerraformValue();
    if (v.ok() && v->type() != type) {
      return internal::WrongType(type, v->type());
    }
    return v;
  }
};

}  // namespace framework::types
