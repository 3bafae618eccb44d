/*
 * Builds the options that configure an API client and words the diagnostic for a client that could
 * not be built. The options start with transport and user agent and end with either an endpoint or
 * a region, never both.
 */
#include "quorvex/internal/services/sqlservertarn/utils/client.h"

#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::sqlservertarn::utils {

namespace config = sdk::core::config;

std::vector<config::ConfigurationOption> ClientOptions(const core::ProviderData& providerData) {
  std::vector<config::ConfigurationOption> options{
      config::WithCustomAuth(providerData.RoundTripper),
      internal::utils::UserAgentConfigOption(providerData.Version),
  };
  // A custom endpoint replaces the server list, so no region is resolved or checked.
  if (!providerData.SQLServerTarnCustomEndpoint.empty()) {
    options.push_back(config::WithEndpoint(providerData.SQLServerTarnCustomEndpoint));
  } else {
    options.push_back(config::WithRegion(providerData.GetRegion()));
  }
  return options;
}

// The closing sentence points the user at the provider block, since the inputs of ClientOptions
// come from there.
std::string ClientFailureDetail(const base::Error& err) {
  return "Configuring client: " + err.Message() +
         ". This is an error related to the provider configuration, not to the resource configuration";
}

}  // namespace quorvex::internal::services::sqlservertarn::utils
