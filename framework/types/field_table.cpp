/*
 * Looks up record members by attribute name and copies whole objects into and out of records. Both
 * directions first check the kind of the object and then that the table and the object type name
 * the same attributes; the unchecked lookups that follow depend on this. Conversion errors of
 * single members are gathered with the path of the attribute, so one call can report several of
 * them. Lookup is a binary search and relies on the table having been sorted at construction.
 */
#include "framework/types/field_table.h"

#include <algorithm>

#include "base/strings.h"
#include "framework/types/internal.h"

namespace framework::types {

// The returned pointer points into the table's vector and is valid only as long as that vector is
// unchanged.
const FieldTableBase::Field* FieldTableBase::Find(std::string_view name) const {
  auto it = std::lower_bound(fields_.begin(), fields_.end(), name,
                             [](const Field& f, std::string_view n) { return f.name < n; });
  // lower_bound gives the first name not less than the one sought, so the match must be confirmed.
  // In a table of acl, id and storage, "b" lands on id and yields null; "z" lands on the end,
  // which must not be dereferenced.
  return it != fields_.end() && it->name == name ? &*it : nullptr;
}

AttrTypes FieldTableBase::Types() const {
  AttrTypes types;
  for (const Field& f : fields_) {
    types.emplace(f.name, f.type ? *f.type : value::Type::Dynamic());
  }
  return types;
}

// Must order by the same comparison as Find, or the binary search would miss members that exist.
void FieldTableBase::Sort() {
  std::sort(fields_.begin(), fields_.end(), [](const Field& a, const Field& b) { return a.name < b.name; });
}

namespace internal {

namespace {

constexpr const char* kConversionPrefix =
    "An unexpected error was encountered trying to convert a value. This is always an error in the provider. "
    "Please report the following to the provider developer:\n\n";

// "a", "a and b", "a, b, and c".
std::string CommaSeparated(std::vector<std::string> names) {
  // Two names need their own case, since the general path would give "a, and b". An empty or
  // single-name list goes straight to the join.
  if (names.size() == 2) {
    return names[0] + " and " + names[1];
  }
  if (names.size() > 2) {
    names.back() = "and " + names.back();
  }
  return base::Join(names, ", ");
}

void AddError(diag::Diagnostics* diags, const path::Path& at, const std::string& message) {
  // An empty path names no attribute, so the error is attached to the whole value instead.
  if (at.Empty()) {
    diags->AddError("Value Conversion Error", kConversionPrefix + message);
  } else {
    diags->AddAttributeError(at, "Value Conversion Error", kConversionPrefix + message);
  }
}

// The table and the object type must name the same attributes; a model that
// misses one, or has one too many, is a provider fault worth a loud message.
bool NamesMatch(const FieldTableBase& table, const AttrTypes& types, const path::Path& at,
                diag::Diagnostics* diags) {
  // Both directions are collected before reporting. A table of acl and id against an object of id
  // and tags gives one error that names acl as missing from the object and tags as missing from
  // the struct.
  std::vector<std::string> only_record;
  std::vector<std::string> only_object;
  for (const auto& f : table.fields()) {
    if (!types.count(f.name)) {
      only_record.push_back(f.name);
    }
  }
  for (const auto& [name, type] : types) {
    if (!table.Find(name)) {
      only_object.push_back(name);
    }
  }
  if (only_record.empty() && only_object.empty()) {
    return true;
  }
  std::vector<std::string> parts;
  if (!only_record.empty()) {
    parts.push_back("Struct defines fields not found in object: " + CommaSeparated(only_record) + ".");
  }
  if (!only_object.empty()) {
    parts.push_back("Object defines fields not found in struct: " + CommaSeparated(only_object) + ".");
  }
  AddError(diags, at, "mismatch between struct and object: " + base::Join(parts, " "));
  return false;
}

}  // namespace

diag::Diagnostics ObjectToRecord(const FieldTableBase& table, void* record, const value::Value& object,
                                 const path::Path& at) {
  diag::Diagnostics diags;
  if (object.type().kind() != value::Kind::kObject) {
    AddError(&diags, at, "cannot read " + object.type().FriendlyName() + " into a struct");
    return diags;
  }
  // Null and unknown objects are refused because a plain struct has no state in which to hold
  // them; the attributes are read only after both tests.
  if (object.IsNull()) {
    AddError(&diags, at, NullNotHandled("struct").Message());
    return diags;
  }
  if (object.IsUnknown()) {
    AddError(&diags, at, UnknownNotHandled("struct").Message());
    return diags;
  }
  if (!NamesMatch(table, object.type().Attributes(), at, &diags)) {
    return diags;
  }
  const AttrValues& attrs = object.Attributes();
  for (const auto& f : table.fields()) {
    // at() relies on the name check above. A failed member doesn't stop the walk, so the others
    // are still set and the record may be partly updated when errors are returned.
    if (base::Error err = f.set(record, attrs.at(f.name))) {
      AddError(&diags, at.AtName(f.name), err.Message());
    }
  }
  return diags;
}

diag::Diagnostics RecordToObject(const FieldTableBase& table, const void* record, const value::Type& object_type,
                                 const path::Path& at, value::Value* out) {
  diag::Diagnostics diags;
  if (object_type.kind() != value::Kind::kObject) {
    AddError(&diags, at, "cannot write a struct as " + object_type.FriendlyName());
    return diags;
  }
  if (!NamesMatch(table, object_type.Attributes(), at, &diags)) {
    return diags;
  }
  AttrValues attrs;
  for (const auto& [name, type] : object_type.Attributes()) {
    // The object's own attribute type is passed to get, so a member is converted to what the
    // schema asks for and not to the table's fixed type. Find can't return null here, because
    // NamesMatch has found every one of these names.
    base::Result<value::Value> v = table.Find(name)->get(record, type);
    if (!v.ok()) {
      AddError(&diags, at.AtName(name), v.error().Message());
      continue;
    }
    attrs.emplace(name, std::move(v).value());
  }
  // With any member failed, attrs would be incomplete, so *out keeps its earlier value.
  if (!diags.HasError()) {
    *out = value::Value::Object(object_type, std::move(attrs));
  }
  return diags;
}

}  // namespace internal

}  // namespace framework::types
