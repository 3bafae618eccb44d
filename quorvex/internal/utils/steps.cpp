#include "quorvex/internal/utils/steps.h"

#include <map>
#include <vector>

#include "quorvex/internal/core/core.h"
#include "quorvex/internal/utils/planmodifiers.h"

namespace quorvex::internal::utils {

namespace value = framework::value;

void SchemaWithPlanModifiers(framework::schema::Schema generated, std::string_view document,
                             framework::resource::SchemaResponse& resp) {
  auto fields = ReadModifiersConfig(document);
  if (!fields.ok()) {
    resp.Diagnostics.AddError("error during read modifiers config file", fields.error().Message());
    return;
  }
  if (base::Error err = AddPlanModifiersToResourceSchema(&fields.value(), generated)) {
    resp.Diagnostics.AddError("error adding plan modifiers", err.Message());
    return;
  }
  resp.Schema = std::move(generated);
}

bool RequireClient(const base::Context& ctx, framework::diag::Diagnostics& diags, const std::string& summary,
                   bool configured) {
  if (configured) {
    return true;
  }
  core::LogAndAddError(ctx, diags, summary,
                       "The provider is not configured: no API client. Configure the provider and try again.");
  return false;
}

std::string IdentifierFrom(const framework::types::String& identity, const framework::types::String& state) {
  std::string fromIdentity = Content(identity);
  return fromIdentity.empty() ? Content(state) : fromIdentity;
}

value::Value UnknownsAsNull(const value::Value& v) {
  if (v.IsUnknown()) {
    return value::Value::Null(v.type());
  }
  if (v.IsNull()) {
    return v;
  }
  switch (v.type().kind()) {
    case value::Kind::kObject: {
      std::map<std::string, value::Value> attributes;
      for (const auto& [name, a] : v.Attributes()) {
        attributes.emplace(name, UnknownsAsNull(a));
      }
      return value::Value::Object(v.type(), std::move(attributes));
    }
    case value::Kind::kList: {
      std::vector<value::Value> elements;
      for (const value::Value& e : v.Elements()) {
        elements.push_back(UnknownsAsNull(e));
      }
      return value::Value::List(v.type().Element(), std::move(elements));
    }
    default:
      return v;
  }
}

}  // namespace quorvex::internal::utils
