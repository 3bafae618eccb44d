#include "quorvex/internal/services/postgrestarnalpha/utils/steps.h"

namespace quorvex::internal::services::postgrestarnalpha::utils {

bool RequireClient(const base::Context& ctx, framework::diag::Diagnostics& diags, const std::string& summary,
                   const api::APIClient* client) {
  if (client != nullptr) {
    return true;
  }
  core::LogAndAddError(ctx, diags, summary,
                       "The provider is not configured: no API client. Configure the provider and try again.");
  return false;
}

framework::schema::IdentitySchema NumberedIdentitySchema(const std::string& numberAttribute) {
  framework::schema::IdentitySchema identity;
  identity.Attributes = {
      {"project_id", {.RequiredForImport = true}},
      {"region", {.RequiredForImport = true}},
      {"instance_id", {.RequiredForImport = true}},
      {numberAttribute, {.Type = framework::value::Type::Number(), .RequiredForImport = true}},
  };
  return identity;
}

}  // namespace quorvex::internal::services::postgrestarnalpha::utils
