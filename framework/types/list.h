#pragma once

#include <utility>
#include <vector>

#include "framework/diag/diag.h"
#include "framework/types/primitive.h"
#include "framework/value/value.h"

namespace framework::types {

// A list value with its element type (the Go framework's basetypes.ListValue).
// Elements are plain values; ElementsAs reads them into typed ones.
class List {
 public:
  List() = default;  // null; the element type is dynamic until given
  bool IsNull() const { return state_ == ValueState::kNull; }
  bool IsUnknown() const { return state_ == ValueState::kUnknown; }
  const value::Type& ElementType() const { return element_type_; }
  // Empty unless known.
  const std::vector<value::Value>& Elements() const { return elements_; }
  // Reads the elements into `target` (std::string, int64_t, bool, types::String,
  // types::Int64, a custom object value ...). A null list gives an empty
  // target; an unknown one is an error unless `allow_unhandled`.
  template <typename T>
  diag::Diagnostics ElementsAs(std::vector<T>* target, bool allow_unhandled = false) const;

  // Same element type, same state and, when known, pairwise equal elements.
  bool Equal(const List& other) const;
  bool operator==(const List& other) const { return Equal(other); }
  std::string ToString() const;
  value::Type Type() const { return value::Type::List(element_type_); }
  value::Value ToValue() const;

 private:
  friend List ListNull(value::Type element_type);
  friend List ListUnknown(value::Type element_type);
  friend std::pair<List, diag::Diagnostics> ListValue(value::Type element_type,
                                                      std::vector<value::Value> elements);
  ValueState state_ = ValueState::kNull;
  value::Type element_type_;
  std::vector<value::Value> elements_;
};

List ListNull(value::Type element_type);
List ListUnknown(value::Type element_type);
// A known list; every element must be of `element_type`. On error the result is unknown.
std::pair<List, diag::Diagnostics> ListValue(value::Type element_type, std::vector<value::Value> elements);
// As ListValue; an error is a programming fault and stops the program.
List ListValueMust(value::Type element_type, std::vector<value::Value> elements);
// A known list from typed elements: ListValueFrom(value::Type::String(), acl).
template <typename T>
std::pair<List, diag::Diagnostics> ListValueFrom(value::Type element_type, const std::vector<T>& elements);

}  // namespace framework::types
