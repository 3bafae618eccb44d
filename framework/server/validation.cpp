#include "framework/server/server_internal.h"

namespace framework::server::internal {

namespace {

value::Value Member(const value::Value& object, const std::string& name, const value::Type& type) {
  if (object.IsUnknown()) {
    return value::Value::Unknown(type);
  }
  if (object.IsNull()) {
    return value::Value::Null(type);
  }
  return object.Attributes().at(name);
}

void ValidateAttribute(const base::Context& ctx, const schema::Attribute& a, const path::Path& at,
                       const value::Value& v, const tfsdk::Config& config, diag::Diagnostics* diags);

void ValidateMembers(const base::Context& ctx, const schema::Attributes& attrs, const path::Path& at,
                     const value::Value& object, const tfsdk::Config& config, diag::Diagnostics* diags) {
  const auto& types = object.type().Attributes();
  for (const auto& [name, a] : attrs) {
    ValidateAttribute(ctx, a, at.AtName(name), Member(object, name, types.at(name)), config, diags);
  }
}

void ValidateAttribute(const base::Context& ctx, const schema::Attribute& a, const path::Path& at,
                       const value::Value& v, const tfsdk::Config& config, diag::Diagnostics* diags) {
  // Terraform itself does not yet refuse these two for nested attributes.
  if (a.IsComputed() && !a.IsOptional() && !v.IsNull()) {
    diags->AddAttributeError(at, "Invalid Configuration for Read-Only Attribute",
                             "Cannot set value for this attribute as the provider has marked it as read-only. Remove "
                             "the configuration line setting the value.\n\nRefer to the provider documentation or "
                             "contact the provider developers for additional information about configurable and "
                             "read-only attributes that are supported.");
  }
  if (a.IsRequired() && v.IsNull()) {
    diags->AddAttributeError(at, "Missing Configuration for Required Attribute",
                             "Must set a configuration value for the " + at.String() +
                                 " attribute as the provider has marked it as required.\n\nRefer to the provider "
                                 "documentation or contact the provider developers for additional information about "
                                 "configurable attributes that are required.");
  }
  schema::ValidatorRequest req{.Path = at, .PathExpression = {}, .ConfigValue = v, .Config = config};
  for (const schema::ValidatorPtr& validator : a.GetValidators()) {
    validator->Validate(ctx, req, *diags);
  }
  if (const schema::Attributes* nested = a.NestedAttributes(); nested && v.IsKnown() && !v.IsNull()) {
    if (a.Kind() == schema::AttributeKind::kSingleNested) {
      ValidateMembers(ctx, *nested, at, v, config, diags);
    } else {
      for (size_t i = 0; i < v.Elements().size(); ++i) {
        ValidateMembers(ctx, *nested, at.AtListIndex(static_cast<int64_t>(i)), v.Elements()[i], config, diags);
      }
    }
  }
  if (!a.GetDeprecationMessage().empty() && !v.IsNull() && v.IsKnown()) {
    diags->AddAttributeWarning(at, "Attribute Deprecated", a.GetDeprecationMessage());
  }
}

}  // namespace

void ValidateAttributes(const base::Context& ctx, const schema::Schema& s, const tfsdk::Config& config,
                        diag::Diagnostics* diags) {
  ValidateMembers(ctx, s.Attributes, path::Empty(), config.Raw(), config, diags);
}

}  // namespace framework::server::internal
