#pragma once

#include "quorvex/internal/services/sqlservertarn/utils/client.h"
#include "quorvex/internal/wait/sqlservertarn/api.h"
#include "sdk/services/sqlservertarn/v3alpha1api/client.h"

namespace quorvex::internal::services::sqlservertarnalpha::utils {

// The v3alpha1 client of the user objects, a failure logged as well as reported.
inline auto ConfigureClient(const base::Context& ctx, const core::ProviderData& providerData,
                            framework::diag::Diagnostics& diags) {
  return sqlservertarn::utils::NewClient<wait::sqlservertarn::Api<&sdk::services::sqlservertarn::v3alpha1api::NewAPIClient>>(
      ctx, providerData, diags, sqlservertarn::utils::Failure::kLoggedAndAdded);
}

}  // namespace quorvex::internal::services::sqlservertarnalpha::utils
