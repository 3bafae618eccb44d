/*
 * Gathers the options for a service client and turns errors into diagnostics. ClientOptions
 * combines the provider's transport and user agent with either a custom endpoint or a region, and
 * LogError logs the raw error before choosing the text the user sees.
 */
#include "quorvex/internal/utils/utils.h"

#include "framework/log/log.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/utils/steps.h"
#include "sdk/core/operation/operation.h"

namespace quorvex::internal::utils {

std::vector<sdk::core::config::ConfigurationOption> ClientOptions(const core::ProviderData& providerData,
                                                                  std::string_view endpointAttribute,
                                                                  const std::string& customEndpoint) {
  namespace config = sdk::core::config;
  std::vector<config::ConfigurationOption> options{
      config::WithCustomAuth(providerData.RoundTripper),
      UserAgentConfigOption(providerData.Version),
      config::WithEndpointSetting(std::string(endpointAttribute)),
  };
  // A custom endpoint replaces the server list, so no region is resolved or checked.
  if (!customEndpoint.empty()) {
    options.push_back(config::WithEndpoint(customEndpoint));
  } else {
    options.push_back(config::WithRegion(providerData.GetRegion()));
  }
  return options;
}

std::string ClientFailureDetail(const base::Error& err) {
  return "Configuring client: " + err.Message() +
         ". This is an error related to the provider configuration, not to the resource configuration";
}

sdk::core::config::ConfigurationOption UserAgentConfigOption(std::string_view version) {
  return sdk::core::config::WithUserAgent("quorvex-terraform-provider/" + std::string(version));
}

void LogError(const base::Context& ctx, framework::diag::Diagnostics& diags, const base::Error& err,
              const std::string& summary, const std::string& default_detail,
              const std::map<int64_t, std::string>& details_by_status) {
  // Lets callers pass a result's error without testing it first.
  if (!err) {
    return;
  }
  // The raw error is logged here because a text from the table or the default detail may replace
  // it in the diagnostic.
  framework::log::Error(ctx, summary + ". Err: " + err.Message());
  std::string detail = ReadFailed("Calling API: " + err.Message(), err);
  if (const auto* api_err = sdk::core::operation::ServiceError(err)) {
    // The table is consulted before the 404 default, and an empty entry counts as none: {404, ""}
    // gives default_detail, while {500, ""} keeps the "Calling API: " text.
    if (auto it = details_by_status.find(api_err->StatusCode); it != details_by_status.end() && !it->second.empty()) {
      detail = it->second;
    } else if (api_err->StatusCode == 404) {
      detail = default_detail;
    }
  }
  core::LogAndAddError(ctx, diags, summary, detail);
}

}  // namespace quorvex::internal::utils
