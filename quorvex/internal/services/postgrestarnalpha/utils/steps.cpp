/*
 * Turns a null API client into a logged error diagnostic and a false result, on which the caller
 * has to stop before it uses the pointer.
 */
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

}  // namespace quorvex::internal::services::postgrestarnalpha::utils
