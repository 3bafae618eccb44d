/*
 * Implements the list value: its three states, its conversion to a plain value and its checked
 * construction. The builders stack on each other: ListNull sets the element type, and ListUnknown
 * and ListValue start from it and then change the state. The element type is kept in every state,
 * so null and unknown lists still convert to typed values.
 */
#include "framework/types/list.h"

#include <vector>

#include "base/strings.h"
#include "framework/types/custom_object.h"
#include "framework/types/internal.h"

namespace framework::types {

bool List::Equal(const List& o) const {
  // Elements are compared only for known lists, so two unknown lists of the same element type are
  // equal, while a null and an unknown one are not.
  return state_ == o.state_ && element_type_ == o.element_type_ &&
         (state_ != ValueState::kKnown || elements_ == o.elements_);
}

std::string List::ToString() const {
  if (IsUnknown()) {
    return "<unknown>";
  }
  if (IsNull()) {
    return "<null>";
  }
  return ValueString(ToValue());
}

value::Value List::ToValue() const {
  if (IsNull()) {
    return value::Value::Null(Type());
  }
  if (IsUnknown()) {
    return value::Value::Unknown(Type());
  }
  return value::Value::List(element_type_, elements_);
}

List ListNull(value::Type element_type) {
  List l;
  l.element_type_ = std::move(element_type);
  return l;
}

List ListUnknown(value::Type element_type) {
  List l = ListNull(std::move(element_type));
  l.state_ = ValueState::kUnknown;
  return l;
}

std::pair<List, diag::Diagnostics> ListValue(value::Type element_type, std::vector<value::Value> elements) {
  diag::Diagnostics diags;
  for (size_t i = 0; i < elements.size(); ++i) {
    // Types must match exactly, with no conversion. For element type String, a String followed by
    // a Number gives one error, at index 1.
    if (elements[i].type() != element_type) {
      diags.AddError("Invalid List Element Type",
                     "While creating a List value, an invalid element was detected. A List must use the single, "
                     "given element type. This is always an issue with the provider and should be reported to the "
                     "provider developers.\n\nList Element Type: " +
                         internal::TypeString(element_type) + "\nList Index (" + std::to_string(i) +
                         ") Element Type: " + internal::TypeString(elements[i].type()));
    }
  }
  // An empty vector passes the loop without errors and becomes a known list of no elements, which
  // is distinct from null.
  if (diags.HasError()) {
    return {ListUnknown(std::move(element_type)), diags};
  }
  List l = ListNull(std::move(element_type));
  l.state_ = ValueState::kKnown;
  // Moved only after the checks, since the messages above read the elements.
  l.elements_ = std::move(elements);
  return {std::move(l), diags};
}

List ListValueMust(value::Type element_type, std::vector<value::Value> elements) {
  auto [l, diags] = ListValue(std::move(element_type), std::move(elements));
  if (diags.HasError()) {
    internal::MustFailed("ListValueMust", diags);
  }
  return l;
}

}  // namespace framework::types
