/*
 * Reads and writes go down a path one step at a time, with the type checked beside the value.
 * TypeAtPath comes first in each operation and rejects paths the schema lacks, so the later walks
 * can rely on every step fitting. Writes build a new object from a copy and store it through
 * SetRaw only at the end, so a failed write leaves both the data and its written flag as they
 * were. The record methods add the conversion between models and values on top of the same path
 * functions.
 */
#include "framework/tfsdk/tfsdk.h"

#include <cctype>

namespace framework::tfsdk {

namespace {

// Ends in a blank line so that the specific error, appended by the callers, stands in a paragraph
// of its own.
constexpr const char* kErrorSuffix =
    "This is always an error in the provider. Please report the following to the provider developer:\n\n";

// Capitalizes the first letter for a summary: "state" becomes "State", giving "State Read Error".
std::string Title(std::string_view description) {
  std::string t(description);
  if (!t.empty()) {
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char.
    t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
  }
  return t;
}

// The type one step below `type`, or nullopt when the step does not fit it.
std::optional<value::Type> StepType(const value::Type& type, const path::PathStep& step) {
  switch (step.kind) {
    case path::PathStep::Kind::kAttributeName:
      if (type.kind() == value::Kind::kObject) {
        auto it = type.Attributes().find(step.name);
        if (it != type.Attributes().end()) {
          return it->second;
        }
      }
      return std::nullopt;
    case path::PathStep::Kind::kElementKeyInt:
      // Only lists take an index. The index itself is not checked, since a type knows no length;
      // StepValue and Replace deal with the range.
      if (type.kind() == value::Kind::kList) {
        return type.Element();
      }
      return std::nullopt;
    case path::PathStep::Kind::kElementKeyString:
      if (type.kind() == value::Kind::kMap) {
        return type.Element();
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// The value one step below a known `v`; null when the element is absent.
value::Value StepValue(const value::Value& v, const path::PathStep& step, const value::Type& step_type) {
  switch (step.kind) {
    case path::PathStep::Kind::kAttributeName:
    // Object attributes and map entries are both held in Attributes(), so one lookup serves both
    // kinds.
    case path::PathStep::Kind::kElementKeyString: {
      auto it = v.Attributes().find(step.name);
      return it != v.Attributes().end() ? it->second : value::Value::Null(step_type);
    }
    case path::PathStep::Kind::kElementKeyInt:
      // Reading past the end is no error: index 2 of a two-element list gives a null of the
      // element type.
      if (step.index >= 0 && static_cast<size_t>(step.index) < v.Elements().size()) {
        return v.Elements()[step.index];
      }
      return value::Value::Null(step_type);
  }
  return value::Value::Null(step_type);
}

// `node` with the value at steps[i:] replaced by `v`; parents that are null
// (or unknown) become known with their other members null (or unknown).
base::Result<value::Value> Replace(const value::Value& node, const std::vector<path::PathStep>& steps, size_t i,
                                   value::Value v) {
  // The path is used up, so `v` takes the node's place. With an empty path this happens at once
  // and replaces the whole object.
  if (i == steps.size()) {
    return v;
  }
  const path::PathStep& step = steps[i];
  const value::Type& type = node.type();
  std::optional<value::Type> child_type = StepType(type, step);
  if (!child_type) {
    return base::New("step " + std::to_string(i) + " does not fit " + type.FriendlyName());
  }
  // Siblings of the written value take the parent's condition. Under an unknown parent they must
  // stay unknown, because null would claim that they are known to be unset.
  auto filler = [&](const value::Type& t) {
    return node.IsUnknown() ? value::Value::Unknown(t) : value::Value::Null(t);
  };
  switch (step.kind) {
    case path::PathStep::Kind::kAttributeName: {
      std::map<std::string, value::Value> attrs;
      if (node.IsKnown() && !node.IsNull()) {
        attrs = node.Attributes();
      } else {
        // Writing 3 to size.gb in a null state fills id, acl and size with nulls here, then
        // recurses into the null size, which gets a null gb. The next level returns 3, and both
        // objects are rebuilt on the way back.
        for (const auto& [name, t] : type.Attributes()) {
          attrs.emplace(name, filler(t));
        }
      }
      // StepType has already found the name in the type; at() relies on the object holding an
      // entry for each attribute of its type.
      base::Result<value::Value> child = Replace(attrs.at(step.name), steps, i + 1, std::move(v));
      if (!child.ok()) {
        return child;
      }
      attrs[step.name] = std::move(child).value();
      return value::Value::Object(type, std::move(attrs));
    }
    case path::PathStep::Kind::kElementKeyInt: {
      std::vector<value::Value> elements;
      if (node.IsKnown() && !node.IsNull()) {
        elements = node.Elements();
      }
      // An index equal to the size is allowed and appends: with two elements, 2 adds a third and 3
      // is an error, since it would leave a gap. A null or unknown list starts empty, so only
      // index 0 fits.
      if (step.index < 0 || static_cast<size_t>(step.index) > elements.size()) {
        return base::New("list index " + std::to_string(step.index) + " is out of range");
      }
      value::Value current = static_cast<size_t>(step.index) < elements.size() ? elements[step.index]
                                                                               : value::Value::Null(*child_type);
      base::Result<value::Value> child = Replace(current, steps, i + 1, std::move(v));
      if (!child.ok()) {
        return child;
      }
      if (static_cast<size_t>(step.index) == elements.size()) {
        elements.push_back(std::move(child).value());
      } else {
        elements[step.index] = std::move(child).value();
      }
      return value::Value::List(*child_type, std::move(elements));
    }
    case path::PathStep::Kind::kElementKeyString: {
      std::map<std::string, value::Value> entries;
      if (node.IsKnown() && !node.IsNull()) {
        entries = node.Attributes();
      }
      auto it = entries.find(step.name);
      // A missing key starts as a null of the element type, so that deeper steps can build an
      // object under it.
      value::Value current = it != entries.end() ? it->second : value::Value::Null(*child_type);
      base::Result<value::Value> child = Replace(current, steps, i + 1, std::move(v));
      if (!child.ok()) {
        return child;
      }
      entries[step.name] = std::move(child).value();
      return value::Value::Map(*child_type, std::move(entries));
    }
  }
  return base::New("unsupported path step");
}

}  // namespace

// `description_` is a view and copies nothing, so the text must outlive this object; the derived
// classes pass string literals. The written flag stays false, because the initial value does not
// count as a write.
Data::Data(value::Type type, value::Value raw, std::string_view description)
    : type_(std::move(type)), raw_(std::move(raw)), description_(description) {}

// Sets `*out` only on success, and an empty path gives the type of the whole object.
// SetValueAtPath and SetRecord use it too, so a bad path in a write is also reported as a "Read
// Error".
diag::Diagnostics Data::TypeAtPath(const path::Path& at, value::Type* out) const {
  diag::Diagnostics diags;
  value::Type t = type_;
  for (const path::PathStep& step : at.Steps()) {
    std::optional<value::Type> next = StepType(t, step);
    if (!next) {
      diags.AddAttributeError(at, Title(description_) + " Read Error",
                              std::string("An unexpected error was encountered trying to retrieve type information "
                                          "at a given path. ") +
                                  kErrorSuffix + "Error: " + at.String() + " does not exist in the schema");
      return diags;
    }
    t = *next;
  }
  *out = t;
  return diags;
}

diag::Diagnostics Data::ValueAtPath(const path::Path& at, value::Value* out) const {
  value::Type type;
  // Checks the whole path before any value is touched; the type it returns is not needed here.
  diag::Diagnostics diags = TypeAtPath(at, &type);
  if (diags.HasError()) {
    return diags;
  }
  value::Value v = raw_;
  value::Type t = type_;
  for (const path::PathStep& step : at.Steps()) {
    // The dereference is sound because TypeAtPath has just taken the same steps from the same
    // type.
    t = *StepType(t, step);
    // Unknown and null pass down the path, retyped at each step. With an unknown size, size.gb
    // yields an unknown of gb's type rather than of the object's.
    if (v.IsUnknown()) {
      v = value::Value::Unknown(t);
    } else if (v.IsNull()) {
      v = value::Value::Null(t);
    } else {
      v = StepValue(v, step, t);
    }
  }
  *out = std::move(v);
  return diags;
}

diag::Diagnostics Data::SetValueAtPath(const path::Path& at, value::Value v) {
  diag::Diagnostics diags;
  value::Type type;
  diags.Append(TypeAtPath(at, &type));
  if (diags.HasError()) {
    return diags;
  }
  // The types must be equal, with no conversion here: SetAttribute and SetRecord have already
  // converted to the schema's type.
  if (v.type() != type) {
    diags.AddAttributeError(at, Title(description_) + " Write Error",
                            std::string("An unexpected error was encountered trying to write a value. ") +
                                kErrorSuffix + "Error: expected " + type.FriendlyName() + ", got " +
                                v.type().FriendlyName());
    return diags;
  }
  // A raw value that is not of the schema's type cannot be walked, so the write then starts from a
  // null object of the right type.
  value::Value root = raw_.type() == type_ ? raw_ : value::Value::Null(type_);
  base::Result<value::Value> replaced = Replace(root, at.Steps(), 0, std::move(v));
  if (!replaced.ok()) {
    diags.AddAttributeError(at, Title(description_) + " Write Error",
                            std::string("An unexpected error was encountered trying to write a value. ") +
                                kErrorSuffix + "Error: " + replaced.error().Message());
    return diags;
  }
  SetRaw(std::move(replaced).value());
  return diags;
}

// `record` is untyped, so `table` must belong to the same model type. Get and GetAttribute ensure
// this by taking both from T.
diag::Diagnostics Data::GetRecord(const types::FieldTableBase& table, void* record, const path::Path& at) const {
  value::Value v;
  diag::Diagnostics diags = ValueAtPath(at, &v);
  if (diags.HasError()) {
    return diags;
  }
  diags.Append(types::internal::ObjectToRecord(table, record, v, at));
  return diags;
}

diag::Diagnostics Data::SetRecord(const types::FieldTableBase& table, const void* record, const path::Path& at) {
  value::Type type;
  // The type is fetched before converting because the model alone does not settle it: a default,
  // null list gets its element type from the schema.
  diag::Diagnostics diags = TypeAtPath(at, &type);
  if (diags.HasError()) {
    return diags;
  }
  value::Value v;
  diags.Append(types::internal::RecordToObject(table, record, type, at, &v));
  if (diags.HasError()) {
    return diags;
  }
  diags.Append(SetValueAtPath(at, std::move(v)));
  return diags;
}

diag::Diagnostics Data::AttributeConversionError(const path::Path& at, const base::Error& err) const {
  diag::Diagnostics diags;
  std::string detail = std::string("An unexpected error was encountered trying to convert a value. ") +
                       kErrorSuffix + err.Message();
  // A conversion of the whole object has no attribute to point at, so its error carries no path.
  if (at.Empty()) {
    diags.AddError("Value Conversion Error", detail);
  } else {
    diags.AddAttributeError(at, "Value Conversion Error", detail);
  }
  return diags;
}

}  // namespace framework::tfsdk
