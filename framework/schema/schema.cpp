/*
 * Derives several things from a schema's attribute tree: its value type, its protocol message,
 * diagnostics for badly declared attributes, the attribute at a path, and the strings a value
 * holds under sensitive attributes. The work on resource, data source and provider attributes
 * descends through NestedAttributes, which is null at a leaf and so ends the walk. Identity
 * schemas are flat and are converted in a single loop. Nothing here changes the schema.
 */
#include "framework/schema/schema.h"

#include <set>

#include "base/strings.h"
#include "framework/value/type_json.h"

namespace framework::schema {

namespace {

// Markdown wins when both are given, as the Go framework sends it.
void SetDescription(const std::string& plain, const std::string& markdown, std::string* out,
                    tfprotov6::StringKind* kind) {
  if (!markdown.empty()) {
    *out = base::RepairUTF8(markdown);
    *kind = tfprotov6::StringKind::kMarkdown;
  } else {
    *out = base::RepairUTF8(plain);
    *kind = tfprotov6::StringKind::kPlain;
  }
}

std::vector<tfprotov6::SchemaAttribute> ToProtocolAttributes(const Attributes& attributes) {
  std::vector<tfprotov6::SchemaAttribute> out;
  out.reserve(attributes.size());
  for (const auto& [name, a] : attributes) {
    tfprotov6::SchemaAttribute p;
    p.name = base::RepairUTF8(name);
    // An attribute carries either a nested type or a plain type, never both: nested kinds recurse
    // and leave type unset, and the others send their type as JSON.
    if (const Attributes* nested = a.NestedAttributes()) {
      p.nested_type = std::make_shared<tfprotov6::SchemaObject>();
      p.nested_type->attributes = ToProtocolAttributes(*nested);
      p.nested_type->nesting = a.Kind() == AttributeKind::kSingleNested ? tfprotov6::NestingMode::kSingle
                                                                         : tfprotov6::NestingMode::kList;
    } else {
      p.type = value::TypeJSON(a.GetType());
    }
    SetDescription(a.GetDescription(), a.GetMarkdownDescription(), &p.description, &p.description_kind);
    p.required = a.IsRequired();
    p.optional = a.IsOptional();
    p.computed = a.IsComputed();
    p.sensitive = a.IsSensitive();
    // Only the flag is sent; the text of the deprecation message is not part of this message.
    p.deprecated = !a.GetDeprecationMessage().empty();
    out.push_back(std::move(p));
  }
  return out;
}

// Tests byte by byte, so each byte of a non-ASCII character is refused too. "disk_2" passes, while
// "diskSize" fails at the "S".
bool ValidName(const std::string& name) {
  if (name.empty()) {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

// Adds every problem it finds to diags and carries on, so one run reports them all, and one
// attribute can yield several.
void ValidateAttributes(const Attributes& attributes, const path::Path& parent, std::string_view type_name,
                        diag::Diagnostics* diags) {
  for (const auto& [name, a] : attributes) {
    path::Path at = parent.AtName(name);
    std::string where = "Attribute: " + at.String() + " (" + std::string(type_name) + ")";
    if (!ValidName(name)) {
      diags->AddAttributeError(at, "Invalid Attribute/Block Name",
                               "When validating the schema, an implementation issue was found. This is always an "
                               "issue with the provider and should be reported to the provider developers.\n\n"
                               "Names must only contain lowercase alphanumeric characters (a-z, 0-9) and "
                               "underscores (_).\n\n" + where);
    }
    bool r = a.IsRequired(), o = a.IsOptional(), c = a.IsComputed();
    // The first half refuses an attribute with no flag set, the second refuses Required combined
    // with anything else. That leaves Required, Optional, Computed, and Optional with Computed.
    if (!(r || o || c) || (r && (o || c))) {
      diags->AddAttributeError(at, "Invalid Attribute Definition",
                               "When validating the schema, an implementation issue was found. This is always an "
                               "issue with the provider and should be reported to the provider developers.\n\n"
                               "Attribute must be exactly one of Required, Optional with or without Computed, or "
                               "Computed.\n\n" + where);
    }
    if (a.GetDefault() && !c) {
      diags->AddAttributeError(at, "Schema Using Attribute Default For Non-Computed Attribute",
                               "Attribute \"" + at.String() + "\" must be computed when using default. This is an "
                               "issue with the provider and should be reported to the provider developers.");
    }
    if (const Attributes* nested = a.NestedAttributes()) {
      // Passing the attribute's own path as the parent makes errors on nested members show their
      // full path.
      ValidateAttributes(*nested, at, type_name, diags);
    }
  }
}

}  // namespace

value::Type Schema::Type() const { return ObjectTypeOf(Attributes); }

// Follows the attribute names of a path down the tree. For rules[0].port, "rules" is found and its
// members become the next level, [0] is passed over, and "port" is looked up among those members.
// A path ending in an index gives the attribute that contains the element, and an empty path gives
// nullptr. The result points into this schema and lives no longer than it.
const Attribute* Schema::AttributeAtPath(const path::Path& p) const {
  const schema::Attributes* level = &Attributes;
  const Attribute* found = nullptr;
  for (const path::PathStep& step : p.Steps()) {
    // Index and key steps have no counterpart in the schema, since all elements share one
    // definition. Before the first name there is nothing to index, so the path is refused.
    if (step.kind != path::PathStep::Kind::kAttributeName) {
      if (!found) {
        return nullptr;
      }
      continue;
    }
    if (!level) {
      return nullptr;
    }
    auto it = level->find(step.name);
    if (it == level->end()) {
      return nullptr;
    }
    found = &it->second;
    // Becomes null at a leaf, so a further name step returns nullptr instead of searching the
    // wrong level.
    level = found->NestedAttributes();
  }
  return found;
}

tfprotov6::Schema Schema::ToProtocol() const {
  tfprotov6::Schema out;
  out.version = Version;
  out.block.attributes = ToProtocolAttributes(Attributes);
  SetDescription(Description, MarkdownDescription, &out.block.description, &out.block.description_kind);
  out.block.deprecated = !DeprecationMessage.empty();
  return out;
}

// Starts at the empty path, so top-level names appear without a prefix. An empty result means no
// problem was found.
diag::Diagnostics Schema::Validate(std::string_view type_name) const {
  diag::Diagnostics diags;
  ValidateAttributes(Attributes, path::Empty(), type_name, &diags);
  return diags;
}

value::Type IdentitySchema::Type() const {
  std::map<std::string, value::Type> types;
  for (const auto& [name, a] : Attributes) {
    // Identity attributes state their value type directly, so no recursion is needed.
    types.emplace(name, a.Type);
  }
  return value::Type::Object(std::move(types));
}

tfprotov6::ResourceIdentitySchema IdentitySchema::ToProtocol() const {
  tfprotov6::ResourceIdentitySchema out;
  out.version = Version;
  for (const auto& [name, a] : Attributes) {
    tfprotov6::IdentityAttribute p;
    p.name = base::RepairUTF8(name);
    p.type = value::TypeJSON(a.Type);
    p.required_for_import = a.RequiredForImport;
    p.optional_for_import = a.OptionalForImport;
    // One text is filled in without a kind beside it, unlike in SetDescription, but Markdown is
    // still preferred when both are given.
    p.description = base::RepairUTF8(!a.MarkdownDescription.empty() ? a.MarkdownDescription : a.Description);
    out.identity_attributes.push_back(std::move(p));
  }
  return out;
}

namespace {

// Appends every known string at any depth, duplicates included. Null and unknown values hold
// nothing to read and must be turned away before the accessors below; numbers and bools add
// nothing.
void AllStrings(const value::Value& v, std::vector<std::string>& out) {
  if (v.IsNull() || v.IsUnknown()) {
    return;
  }
  switch (v.type().kind()) {
    case value::Kind::kString:
      out.push_back(v.AsString());
      return;
    case value::Kind::kList:
    case value::Kind::kSet:
    case value::Kind::kTuple:
      for (const value::Value& e : v.Elements()) {
        AllStrings(e, out);
      }
      return;
    case value::Kind::kMap:
    case value::Kind::kObject:
      for (const auto& [name, e] : v.Attributes()) {
        AllStrings(e, out);
      }
      return;
    default:
      return;
  }
}

// Walks the schema and the value side by side. The opening check also serves the recursion, so a
// null or unknown nested object simply adds nothing.
void SensitiveIn(const Attributes& attributes, const value::Value& object, std::vector<std::string>& out) {
  if (object.IsNull() || object.IsUnknown() || object.type().kind() != value::Kind::kObject) {
    return;
  }
  for (const auto& [name, attribute] : attributes) {
    auto it = object.Attributes().find(name);
    // An attribute the value does not hold is skipped, so a partial object is accepted.
    if (it == object.Attributes().end()) {
      continue;
    }
    // A sensitive attribute covers its whole subtree, whatever flags its members carry. Otherwise
    // the search goes on below it, where single members may be sensitive.
    if (attribute.IsSensitive()) {
      AllStrings(it->second, out);
    } else if (const Attributes* nested = attribute.NestedAttributes()) {
      if (attribute.Kind() == AttributeKind::kListNested) {
        // The list itself is checked before its elements are read; each element is then checked on
        // entry to the recursive call.
        if (!it->second.IsNull() && !it->second.IsUnknown()) {
          for (const value::Value& e : it->second.Elements()) {
            SensitiveIn(*nested, e, out);
          }
        }
      } else {
        SensitiveIn(*nested, it->second, out);
      }
    }
  }
}

}  // namespace

// With a sensitive "token" of "abc" and an ordinary "name" of "x", the result is just "abc". A
// null, unknown or non-object value gives an empty list.
std::vector<std::string> Schema::SensitiveStrings(const value::Value& v) const {
  std::vector<std::string> out;
  SensitiveIn(Attributes, v, out);
  return out;
}

}  // namespace framework::schema
