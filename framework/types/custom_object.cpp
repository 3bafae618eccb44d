/*
 * Builds, reads and writes records through the get, set and accepts functions of a field table, so
 * this code handles them as void pointers without knowing their C++ type. Values arrive either as
 * a pair of maps, which are checked before any member is written, or as one typed value, whose
 * type check stands in for the map checks. The result is split between the record's members and a
 * separate ValueState, and the members count only when that state is known. Map errors collect in
 * diagnostics, while conversions from and to a value stop at the first error.
 */
#include "framework/types/custom_object.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/strings.h"
#include "framework/types/internal.h"

namespace framework::types::internal {

namespace {

// Gives the name used after "was:" in wrong-type messages, in the same style as the kind names of
// the field table.
std::string KindOf(const value::Value& v) {
  switch (v.type().kind()) {
    case value::Kind::kString: return "types::String";
    case value::Kind::kNumber: return "types::Number";
    case value::Kind::kBool: return "types::Bool";
    case value::Kind::kList: return "types::List";
    case value::Kind::kSet: return "types::Set";
    case value::Kind::kMap: return "types::Map";
    case value::Kind::kObject: return "types::Object";
    case value::Kind::kTuple: return "types::Tuple";
    case value::Kind::kDynamic: return "types::Dynamic";
  }
  // Reached only for a kind without a case above; the message then still has a name to print.
  return "types::Dynamic";
}

}  // namespace

// Problems are collected rather than stopping at the first. With types {a: String, b: Number} and
// values {a: Number, c: Bool}, the result is three errors in this order: a invalid, b missing, c
// extra.
void CheckAttributeMaps(std::string_view name, const AttrTypes& types, const AttrValues& values,
                        diag::Diagnostics* diags) {
  const std::string n(name);
  for (const auto& [attr, type] : types) {
    auto it = values.find(attr);
    if (it == values.end()) {
      diags->AddError("Missing " + n + " Attribute Value",
                      "While creating a " + n + " value, a missing attribute value was detected. A " + n +
                          " must contain values for all attributes, even if null or unknown. This is always an "
                          "issue with the provider and should be reported to the provider developers.\n\n" +
                          n + " Attribute Name (" + attr + ") Expected Type: " + TypeString(type));
      // There is no value whose type could be compared, and reading through the end iterator below
      // would be undefined.
      continue;
    }
    if (it->second.type() != type) {
      diags->AddError("Invalid " + n + " Attribute Type",
                      "While creating a " + n + " value, an invalid attribute value was detected. A " + n +
                          " must use a matching attribute type for the value. This is always an issue with the "
                          "provider and should be reported to the provider developers.\n\n" +
                          n + " Attribute Name (" + attr + ") Expected Type: " + TypeString(type) + "\n" + n +
                          " Attribute Name (" + attr + ") Given Type: " + TypeString(it->second.type()));
    }
  }
  for (const auto& [attr, v] : values) {
    if (!types.count(attr)) {
      diags->AddError("Extra " + n + " Attribute Value",
                      "While creating a " + n + " value, an extra attribute value was detected. A " + n +
                          " must not contain values beyond the expected attribute types. This is always an issue "
                          "with the provider and should be reported to the provider developers.\n\nExtra " + n +
                          " Attribute Name: " + attr);
    }
  }
}

// Follows the table, so a name in values that the table lacks is passed over here. Members are
// written as the walk goes on, so after a false return the record may be partly filled.
bool CustomObjectFromAttributes(const FieldTableBase& table, const AttrValues& values, void* record,
                                diag::Diagnostics* diags) {
  for (const auto& f : table.fields()) {
    auto it = values.find(f.name);
    if (it == values.end()) {
      diags->AddError("Attribute Missing", f.name + " is missing from object");
      return false;
    }
    // The kind test comes first and short-circuits, so set runs only on a value of an accepted
    // kind. A set that returns an error gives the same message, without the error's own text. The
    // walk continues, so a wrong "performance_class" followed by a missing "size" reports both.
    if (!f.accepts(it->second.type()) || f.set(record, it->second)) {
      diags->AddError("Attribute Wrong Type", f.name + " expected to be " + std::string(f.kind_name) +
                                                  ", was: " + KindOf(it->second));
    }
  }
  // HasError looks at the whole list, including entries from before this call, so callers must
  // pass diagnostics that hold no errors yet.
  return !diags->HasError();
}

void NewCustomObject(const FieldTableBase& table, std::string_view value_name, const AttrTypes& types,
                     const AttrValues& values, void* record, ValueState* state, diag::Diagnostics* diags) {
  *state = ValueState::kUnknown;
  // Compares the two maps with each other, not with the table; the table's names are looked up in
  // the later step, once the maps agree.
  CheckAttributeMaps(value_name, types, values, diags);
  if (diags->HasError()) {
    return;
  }
  if (CustomObjectFromAttributes(table, values, record, diags)) {
    *state = ValueState::kKnown;
  }
}

base::Error CustomObjectFromValue(const FieldTableBase& table, const value::Type& own_type, const value::Value& v,
                                  void* record, ValueState* state) {
  // An untyped null has the dynamic kind and would fail the type comparison below, so it has to be
  // accepted first.
  if (v.IsNull() && v.type().kind() == value::Kind::kDynamic) {
    *state = ValueState::kNull;
    return {};
  }
  if (v.type() != own_type) {
    return WrongType(own_type, v.type());
  }
  // Unknown and null values are settled before the attributes are read; the members keep what the
  // record held.
  if (v.IsUnknown()) {
    *state = ValueState::kUnknown;
    return {};
  }
  if (v.IsNull()) {
    *state = ValueState::kNull;
    return {};
  }
  const AttrValues& attrs = v.Attributes();
  for (const auto& f : table.fields()) {
    // The type equality above ensures that a name of the table is present, because own_type is
    // built from that same table; otherwise at() would throw. On an error the state is left as it
    // was.
    if (base::Error err = f.set(record, attrs.at(f.name))) {
      return err;
    }
  }
  *state = ValueState::kKnown;
  return {};
}

base::Result<value::Value> CustomObjectToValue(const FieldTableBase& table, const value::Type& own_type,
                                               const void* record, ValueState state) {
  if (state == ValueState::kNull) {
    return value::Value::Null(own_type);
  }
  if (state == ValueState::kUnknown) {
    return value::Value::Unknown(own_type);
  }
  AttrValues attrs;
  for (const auto& f : table.fields()) {
    // A member without a fixed type is requested as dynamic, matching what Types() puts into the
    // object type for it.
    base::Result<value::Value> v = f.get(record, f.type ? *f.type : value::Type::Dynamic());
    if (!v.ok()) {
      return v.error();
    }
    attrs.emplace(f.name, std::move(v).value());
  }
  return value::Value::Object(own_type, std::move(attrs));
}

void MustFailed(std::string_view function, const diag::Diagnostics& diags) {
  std::vector<std::string> lines;
  for (const diag::Diagnostic& d : diags) {
    lines.push_back(diag::SeverityString(d.severity) + " | " + d.summary + " | " + d.detail);
  }
  std::string message = std::string(function) + " received error(s): " + base::Join(lines, "\n");
  // Written before the abort, which ends the process without unwinding the stack or running
  // destructors.
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

}  // namespace framework::types::internal
