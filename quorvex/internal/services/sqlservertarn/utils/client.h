#pragma once

// The API client of every SQL Server resource and data source, of either
// generation: the provider's transport, its user agent, and the custom
// endpoint when one is set, else the provider region.

#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "framework/diag/diag.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::sqlservertarn::utils {

enum class Failure { kAdded, kLoggedAndAdded };

// The client of the generation that `Api` names; without one an error
// diagnostic has been added, and logged when `failure` says so (the user
// objects log it, the instance and database objects do not).
template <typename Api>
std::shared_ptr<typename Api::APIClient> NewClient(const base::Context& ctx, const core::ProviderData& providerData,
                                                   framework::diag::Diagnostics& diags, Failure failure) {
  auto client =
      Api::NewAPIClient(internal::utils::ClientOptions(providerData, "sqlservertarn_custom_endpoint", providerData.SQLServerTarnCustomEndpoint));
  if (client.ok()) {
    return std::move(client).value();
  }
  if (failure == Failure::kLoggedAndAdded) {
    core::LogAndAddError(ctx, diags, "Error configuring API client",
                         internal::utils::ClientFailureDetail(client.error()));
  } else {
    diags.AddError("Error configuring API client", internal::utils::ClientFailureDetail(client.error()));
  }
  return nullptr;
}

}  // namespace quorvex::internal::services::sqlservertarn::utils
