#pragma once

// ProviderData: what the provider's configure step hands to every resource and
// data source (a plain value; each holder keeps its own copy, all copies share
// the one authenticating transport).
//
//   auto [data, ok] = conversion::ParseProviderData(ctx, req.ProviderData, resp.Diagnostics);
//   if (!ok) { return; }
//   std::string region = data.GetRegionWithOverride(model.Region);
//   std::vector<config::ConfigurationOption> opts{
//       config::WithCustomAuth(data.RoundTripper), utils::UserAgentConfigOption(data.Version)};
//   opts.push_back(data.PostgresTarnCustomEndpoint.empty()
//                      ? config::WithRegion(data.GetRegion())
//                      : config::WithEndpoint(data.PostgresTarnCustomEndpoint));

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/types/primitive.h"
#include "sdk/core/runtime/http.h"

namespace quorvex::internal::core {

// The region used when the provider block names none.
inline constexpr std::string_view kDefaultRegion = "eu01";

struct ProviderData {
  std::shared_ptr<sdk::core::runtime::RoundTripper> RoundTripper;
  std::string ServiceAccountEmail;  // never filled
  std::string Region;
  std::string DefaultRegion;
  // Endpoint overrides; only the PostgreSQL and SQL Server ones are read.
  std::string AccessControlCustomEndpoint;
  std::string AlertingCustomEndpoint;
  std::string ArchiveCustomEndpoint;
  std::string BackupVaultCustomEndpoint;
  std::string CertificatesCustomEndpoint;
  std::string ComputeCustomEndpoint;
  std::string DnsZoneCustomEndpoint;
  std::string EventStreamCustomEndpoint;
  std::string FileShareCustomEndpoint;
  std::string ImageRegistryCustomEndpoint;
  std::string KeyStoreCustomEndpoint;
  std::string LoadBalancingCustomEndpoint;
  std::string MessageQueueCustomEndpoint;
  std::string NetworkingCustomEndpoint;
  std::string PostgresTarnCustomEndpoint;
  std::string ProjectsCustomEndpoint;
  std::string QuotaCustomEndpoint;
  std::string SchedulerCustomEndpoint;
  std::string SearchIndexCustomEndpoint;
  std::string SecretsCustomEndpoint;
  std::string SQLServerTarnCustomEndpoint;
  std::string TelemetryCustomEndpoint;
  std::string TrafficRouterCustomEndpoint;
  std::string VpnGatewayCustomEndpoint;
  std::string WebHostingCustomEndpoint;
  std::string WorkflowsCustomEndpoint;
  bool EnableBetaResources = false;
  std::vector<std::string> Experiments;
  std::string Version;

  // DefaultRegion, else Region, else "eu01"; never empty.
  std::string GetRegion() const;
  // The override's text when it is known and not null (even when empty), else GetRegion().
  std::string GetRegionWithOverride(const framework::types::String& override_region) const;
};

// One service endpoint override of the provider block.
struct EndpointOverride {
  std::string_view attribute;     // "postgrestarn_custom_endpoint"
  std::string_view display_name;  // "PostgresTarn"
  std::string_view noun;          // "service", or "API"
  std::string ProviderData::*member;
};

// The 26 service endpoint overrides, in ProviderData's order (the token
// endpoint is not among them: it goes into the client configuration).
extern const std::array<EndpointOverride, 26> kServiceEndpoints;

}  // namespace quorvex::internal::core
