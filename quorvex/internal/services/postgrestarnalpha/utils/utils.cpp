#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"

#include <vector>

#include "quorvex/internal/core/core.h"
#include "quorvex/internal/utils/utils.h"
#include "sdk/core/config/configuration.h"

namespace quorvex::internal::services::postgrestarnalpha::utils {

namespace api = sdk::services::postgrestarn::v3alpha1api;
namespace config = sdk::core::config;

std::shared_ptr<api::APIClient> ConfigureClient(const base::Context& ctx, const core::ProviderData& providerData,
                                                framework::diag::Diagnostics& diags) {
  std::vector<config::ConfigurationOption> options{
      config::WithCustomAuth(providerData.RoundTripper),
      internal::utils::UserAgentConfigOption(providerData.Version),
  };
  // A custom endpoint replaces the server list, so no region is resolved.
  if (!providerData.PostgresTarnCustomEndpoint.empty()) {
    options.push_back(config::WithEndpoint(providerData.PostgresTarnCustomEndpoint));
  } else {
    options.push_back(config::WithRegion(providerData.GetRegion()));
  }
  auto client = api::NewAPIClient(options);
  if (!client.ok()) {
    core::LogAndAddError(ctx, diags, "Error configuring API client",
                         "Configuring client: " + client.error().Message() +
                             ". This is an error related to the provider configuration, not to the resource "
                             "configuration");
    return nullptr;
  }
  return std::move(client).value();
}

}  // namespace quorvex::internal::services::postgrestarnalpha::utils
