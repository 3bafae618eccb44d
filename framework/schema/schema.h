#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/diag/diag.h"
#include "framework/path/path.h"
#include "framework/schema/attribute.h"
#include "framework/schema/behaviour.h"
#include "framework/tfprotov6/tfprotov6.h"
#include "framework/value/value.h"

namespace framework::schema {

// A provider, resource or data source schema (attributes only; no blocks).
struct Schema {
  schema::Attributes Attributes{};
  std::string Description{};
  std::string MarkdownDescription{};
  std::string DeprecationMessage{};
  int64_t Version = 0;

  // The object type every value of this schema has.
  value::Type Type() const;
  // The attribute a path names (list indexes and map keys are stepped over),
  // or nullptr.
  const Attribute* AttributeAtPath(const path::Path& p) const;
  // The protocol form. Markdown descriptions win over plain ones, as in the Go
  // framework; text is repaired to valid UTF-8.
  tfprotov6::Schema ToProtocol() const;
  // Faults Terraform would refuse the schema for, reported before it sees it:
  // names outside [a-z0-9_], attributes that are neither required, optional
  // nor computed (or required with either), defaults on non-computed ones.
  diag::Diagnostics Validate(std::string_view type_name) const;
  // The known texts that `v` (a value of Type()) holds in sensitive
  // attributes, nested ones included, and in whatever a sensitive attribute
  // holds: the secrets that anything shown of a call on it must hide.
  std::vector<std::string> SensitiveStrings(const value::Value& v) const;
};

// An identity attribute; primitive or list of primitives.
struct IdentityAttribute {
  value::Type Type = value::Type::String();
  bool RequiredForImport = false;
  bool OptionalForImport = false;
  std::string Description{};
  std::string MarkdownDescription{};
};

struct IdentitySchema {
  std::map<std::string, IdentityAttribute> Attributes{};
  int64_t Version = 0;

  value::Type Type() const;
  tfprotov6::ResourceIdentitySchema ToProtocol() const;
};

}  // namespace framework::schema
