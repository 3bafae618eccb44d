#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/types/list.h"
#include "framework/types/object.h"
#include "framework/types/primitive.h"
#include "framework/value/value.h"

namespace framework::types {

// How a C++ type converts to and from a plain value. Field tables, GetAttribute/
// SetAttribute and ElementsAs use it; a type without a specialisation does not
// compile there. Each specialisation has:
//   kKindName      the name used in messages ("types::String")
//   StaticType()   the value type when it is fixed by the C++ type (nullopt for
//                  List and Object, whose types come from the schema or a table)
//   Accepts(type)  whether a value of `type` is of this kind
//   FromValue(v)   the typed value, or an error
//   ToValue(t, type)  the plain value of schema type `type`, or an error
template <typename T>
struct ValueTraits;

// Whether the number fits an integer of `bits` bits (64 or 32). The error
// says why not, as the user is to read it: "Value 1.5 is not an integer.",
// "Value 2147483648 cannot be represented as a 32-bit integer."
base::Error CheckInteger(const value::Number& n, int bits);

namespace internal {
// Shared error texts of the conversions.
base::Error NullNotHandled(std::string_view target);
base::Error UnknownNotHandled(std::string_view target);
base::Error WrongType(const value::Type& want, const value::Type& got);
}  // namespace internal

#define QV_DECLARE_VALUE_TRAITS(T, KIND)                                          \
  template <>                                                                      \
  struct ValueTraits<T> {                                                          \
    static constexpr std::string_view kKindName = KIND;                           \
    static std::optional<value::Type> StaticType();                               \
    static bool Accepts(const value::Type& type);                                 \
    static base::Result<T> FromValue(const value::Value& v);                      \
    static base::Result<value::Value> ToValue(const T& t, const value::Type& type); \
  };

QV_DECLARE_VALUE_TRAITS(String, "types::String")
QV_DECLARE_VALUE_TRAITS(Bool, "types::Bool")
QV_DECLARE_VALUE_TRAITS(Int64, "types::Int64")
QV_DECLARE_VALUE_TRAITS(Int32, "types::Int32")
QV_DECLARE_VALUE_TRAITS(List, "types::List")
QV_DECLARE_VALUE_TRAITS(Object, "types::Object")
// Plain C++ values: a null or unknown value cannot be read into them.
QV_DECLARE_VALUE_TRAITS(std::string, "string")
QV_DECLARE_VALUE_TRAITS(int64_t, "int64")
QV_DECLARE_VALUE_TRAITS(int32_t, "int32")
QV_DECLARE_VALUE_TRAITS(bool, "bool")
// The plain value itself, unconverted.
QV_DECLARE_VALUE_TRAITS(value::Value, "value")
#undef QV_DECLARE_VALUE_TRAITS

// String literals convert like std::string (SetAttribute(path::Root("id"), "x")).
template <size_t N>
struct ValueTraits<char[N]> {
  static base::Result<value::Value> ToValue(const char (&t)[N], const value::Type& type) {
    return ValueTraits<std::string>::ToValue(std::string(t), type);
  }
};

namespace internal {
diag::Diagnostics ConversionError(const base::Error& err);
}  // namespace internal

template <typename T>
diag::Diagnostics List::ElementsAs(std::vector<T>* target, bool allow_unhandled) const {
  diag::Diagnostics diags;
  target->clear();
  if (IsNull() || (IsUnknown() && allow_unhandled)) {
    return diags;
  }
  if (IsUnknown()) {
    diags.Append(internal::ConversionError(internal::UnknownNotHandled("list")));
    return diags;
  }
  target->reserve(elements_.size());
  for (const value::Value& e : elements_) {
    base::Result<T> r = ValueTraits<T>::FromValue(e);
    if (!r.ok()) {
      diags.Append(internal::ConversionError(r.error()));
      target->clear();
      return diags;
    }
    target->push_back(std::move(r).value());
  }
  return diags;
}

template <typename T>
std::pair<List, diag::Diagnostics> ListValueFrom(value::Type element_type, const std::vector<T>& elements) {
  std::vector<value::Value> values;
  values.reserve(elements.size());
  for (const T& e : elements) {
    base::Result<value::Value> r = ValueTraits<T>::ToValue(e, element_type);
    if (!r.ok()) {
      return {ListUnknown(element_type), internal::ConversionError(r.error())};
    }
    values.push_back(std::move(r).value());
  }
  return ListValue(std::move(element_type), std::move(values));
}

}  // namespace framework::types
