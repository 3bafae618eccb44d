#pragma once

// Helpers of the resources' client set-up and error reporting.
//
//   auto client = postgres::NewAPIClient({config::WithCustomAuth(data.RoundTripper),
//                                         utils::UserAgentConfigOption(data.Version),
//                                         config::WithRegion(data.GetRegion())});
//   auto res = client->DefaultAPI->GetInstanceRequest(ctx, project, region, id).Execute();
//   utils::LogError(ctx, resp.Diagnostics, res.error(), "Error reading instance",
//                   "Reading instance " + id + " failed.",
//                   {{404, "Instance " + id + " not found in project " + project + "."}});
//   model.Id = types::StringValue(utils::BuildInternalTerraformId(project, region, id));

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "framework/diag/diag.h"
#include "quorvex/internal/core/provider_data.h"
#include "sdk/core/config/configuration.h"
#include "sdk/core/oapierror/oapierror.h"

namespace quorvex::internal::utils {

// WithUserAgent("quorvex-terraform-provider/<version>").
sdk::core::config::ConfigurationOption UserAgentConfigOption(std::string_view version);

// The options of every service's client, in their order: the provider's
// transport, its user agent, and the service's custom endpoint when one is
// set, else the provider region. Errors that doubt the endpoint name
// `endpointAttribute`, the provider attribute that sets it.
std::vector<sdk::core::config::ConfigurationOption> ClientOptions(const core::ProviderData& providerData,
                                                                  std::string_view endpointAttribute,
                                                                  const std::string& customEndpoint);

// The detail of a client that cannot be built from the provider's settings.
std::string ClientFailureDetail(const base::Error& err);

// Does nothing without an error. Otherwise logs "<summary>. Err: <error>" and
// adds an error diagnostic. For the service's answer (operation::ServiceError)
// the detail is the table's non-empty text for its status, else for a 404 the
// default detail; anything else shows the error itself, "Calling API:
// <error>": another status, a reply that cannot be read, a failed exchange
// (a refused token included), a web page.
void LogError(const base::Context& ctx, framework::diag::Diagnostics& diags, const base::Error& err,
              const std::string& summary, const std::string& default_detail,
              const std::map<int64_t, std::string>& details_by_status = {});

// The parts joined by "," in order, without escaping.
template <typename... Parts>
std::string BuildInternalTerraformId(const Parts&... parts) {
  std::string id;
  bool first = true;
  ((id += (first ? "" : ","), id += std::string_view(parts), first = false), ...);
  return id;
}

}  // namespace quorvex::internal::utils
