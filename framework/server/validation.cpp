/*
 * Checks a configuration against its schema by walking both together from the root, adding
 * diagnostics with the path of each offending value. ValidateMembers goes through the attributes
 * of one object and calls ValidateAttribute for each, which calls ValidateMembers again for nested
 * objects. The boolean passed back up says only whether every integer fits its attribute; other
 * errors do not clear it. The caller uses it to decide whether the configuration can be read into
 * a model.
 */
#include <utility>
#include <vector>

#include "framework/server/server_internal.h"
#include "framework/types/traits.h"

namespace framework::server::internal {

namespace {

// A null or unknown object has no attributes to look up, so its state is passed on to the member.
// This matters for list elements, which are not checked before the walk enters them: a null
// element makes its required members count as missing. For a known object the name must exist, or
// at() throws.
value::Value Member(const value::Value& object, const std::string& name, const value::Type& type) {
  if (object.IsUnknown()) {
    return value::Value::Unknown(type);
  }
  if (object.IsNull()) {
    return value::Value::Null(type);
  }
  return object.Attributes().at(name);
}

// The bits of the integers an attribute holds; 0 when it holds none. Every
// number the framework reads is an integer, so a list of numbers holds 64-bit ones.
int IntegerBits(const schema::Attribute& a) {
  if (a.Kind() == schema::AttributeKind::kInt32) {
    return 32;
  }
  if (const auto* i = a.GetIf<schema::Int64Attribute>()) {
    // An Int64Attribute can still be limited to 32 bits through Int32Range, so the attribute's
    // class alone does not settle the width.
    return i->Int32Range ? 32 : 64;
  }
  if (const auto* l = a.GetIf<schema::ListAttribute>(); l && l->ElementType.kind() == value::Kind::kNumber) {
    return 64;
  }
  return 0;
}

// The configured numbers of the attribute that it cannot hold, with their paths.
std::vector<std::pair<path::Path, base::Error>> UnfitIntegers(const schema::Attribute& a, const path::Path& at,
                                                              const value::Value& v) {
  std::vector<std::pair<path::Path, base::Error>> unfit;
  const int bits = IntegerBits(a);
  auto check = [&](const value::Value& n, const path::Path& p) {
    // Null and unknown numbers have no value to measure and are passed over, including those
    // inside a list.
    if (n.IsKnown() && !n.IsNull()) {
      if (base::Error err = types::CheckInteger(n.AsNumber(), bits)) {
        unfit.emplace_back(p, std::move(err));
      }
    }
  };
  // Also guards the loop below, which needs a known list to take elements from.
  if (bits == 0 || v.IsNull() || v.IsUnknown()) {
    return unfit;
  }
  if (a.Kind() != schema::AttributeKind::kList) {
    check(v, at);
    return unfit;
  }
  for (size_t i = 0; i < v.Elements().size(); ++i) {
    // Each element is reported at its own index, so a bad third number in `ports` is reported at
    // index 2 and not against the whole list.
    check(v.Elements()[i], at.AtListIndex(static_cast<int64_t>(i)));
  }
  return unfit;
}

// Declared ahead because this function and ValidateMembers call each other.
bool ValidateAttribute(const base::Context& ctx, const schema::Attribute& a, const path::Path& at,
                       const value::Value& v, const tfsdk::Config& config, diag::Diagnostics* diags);

bool ValidateMembers(const base::Context& ctx, const schema::Attributes& attrs, const path::Path& at,
                     const value::Value& object, const tfsdk::Config& config, diag::Diagnostics* diags) {
  const auto& types = object.type().Attributes();
  bool readable = true;
  for (const auto& [name, a] : attrs) {
    // The call stands to the left of && so that it is made for every attribute. With `readable`
    // first, one unfit number would stop the remaining attributes from being checked at all.
    readable = ValidateAttribute(ctx, a, at.AtName(name), Member(object, name, types.at(name)), config, diags) &&
               readable;
  }
  return readable;
}

bool ValidateAttribute(const base::Context& ctx, const schema::Attribute& a, const path::Path& at,
                       const value::Value& v, const tfsdk::Config& config, diag::Diagnostics* diags) {
  // Computed before the read-only test because the result is needed twice: for the messages, and
  // for the return value even when the read-only error replaces those messages.
  const auto unfit = UnfitIntegers(a, at, v);
  // Terraform itself does not yet refuse these two for nested attributes.
  if (a.IsComputed() && !a.IsOptional() && !v.IsNull()) {
    diags->AddAttributeError(at, "Invalid Configuration for Read-Only Attribute",
                             "Cannot set value for this attribute as the provider has marked it as read-only. Remove "
                             "the configuration line setting the value.\n\nRefer to the provider documentation or "
                             "contact the provider developers for additional information about configurable and "
                             "read-only attributes that are supported.");
  } else {
    // One diagnostic per unfit number, so a list with two bad elements gives two errors at
    // different paths.
    for (const auto& [p, err] : unfit) {
      diags->AddAttributeError(p, "Invalid Attribute Value", err.Message());
    }
  }
  if (!unfit.empty()) {
    // Validators would only report the same value again.
    return false;
  }
  // Only null counts as missing. An unknown value passes, since it was configured and will be
  // resolved later.
  if (a.IsRequired() && v.IsNull()) {
    diags->AddAttributeError(at, "Missing Configuration for Required Attribute",
                             "Must set a configuration value for the " + at.String() +
                                 " attribute as the provider has marked it as required.\n\nRefer to the provider "
                                 "documentation or contact the provider developers for additional information about "
                                 "configurable attributes that are required.");
  }
  // Validators also run for null and unknown values, and after a missing required attribute has
  // been reported, so each one has to cope with those itself.
  schema::ValidatorRequest req{.Path = at, .PathExpression = {}, .ConfigValue = v, .Config = config};
  for (const schema::ValidatorPtr& validator : a.GetValidators()) {
    validator->Validate(ctx, req, *diags);
  }
  bool readable = true;
  // Nested members are visited only when the value is there. Leaving out an optional nested object
  // therefore does not demand the required attributes inside it.
  if (const schema::Attributes* nested = a.NestedAttributes(); nested && v.IsKnown() && !v.IsNull()) {
    if (a.Kind() == schema::AttributeKind::kSingleNested) {
      readable = ValidateMembers(ctx, *nested, at, v, config, diags);
    } else {
      for (size_t i = 0; i < v.Elements().size(); ++i) {
        // As in ValidateMembers, the call comes first so that every element is validated even
        // after an earlier one held an unfit number.
        readable = ValidateMembers(ctx, *nested, at.AtListIndex(static_cast<int64_t>(i)), v.Elements()[i], config,
                                   diags) &&
                   readable;
      }
    }
  }
  // Warns only for a value actually set. An attribute with an unfit integer has already returned
  // above and gets just its error.
  if (!a.GetDeprecationMessage().empty() && !v.IsNull() && v.IsKnown()) {
    diags->AddAttributeWarning(at, "Attribute Deprecated", a.GetDeprecationMessage());
  }
  return readable;
}

}  // namespace

bool ValidateAttributes(const base::Context& ctx, const schema::Schema& s, const tfsdk::Config& config,
                        diag::Diagnostics* diags) {
  // Paths grow from the empty root, so a top-level attribute is reported by its bare name. The
  // whole configuration is passed along unchanged at every level, which lets a validator look at
  // attributes other than its own.
  return ValidateMembers(ctx, s.Attributes, path::Empty(), config.Raw(), config, diags);
}

}  // namespace framework::server::internal
