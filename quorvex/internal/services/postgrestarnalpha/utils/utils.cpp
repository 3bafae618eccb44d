/*
 * Builds the API client from the provider data and turns a failed build into an error diagnostic
 * and a null pointer, so a caller can test either one.
 */
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"


#include "quorvex/internal/core/core.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::postgrestarnalpha::utils {

namespace api = sdk::services::postgrestarn::v3alpha1api;

std::shared_ptr<api::APIClient> ConfigureClient(const base::Context& ctx, const core::ProviderData& providerData,
                                                framework::diag::Diagnostics& diags) {
  auto client =
      api::NewAPIClient(internal::utils::ClientOptions(providerData, "postgrestarn_custom_endpoint", providerData.PostgresTarnCustomEndpoint));
  if (!client.ok()) {
    core::LogAndAddError(ctx, diags, "Error configuring API client",
                         internal::utils::ClientFailureDetail(client.error()));
    return nullptr;
  }
  // The result is not used again, so the client can be moved out of it.
  return std::move(client).value();
}

}  // namespace quorvex::internal::services::postgrestarnalpha::utils
