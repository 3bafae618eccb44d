/*
 * Resolves the region an API call is meant for and ties each endpoint attribute to the
 * ProviderData string that holds it. The table stores pointers to members, so code can walk the
 * endpoints in a loop instead of naming each field. Its size is written in both the declaration
 * and the definition: with fewer rows than 26 it would still compile, and the rows left over would
 * have empty names and a null member pointer.
 */
#include "quorvex/internal/core/provider_data.h"

namespace quorvex::internal::core {

std::string ProviderData::GetRegion() const {
  // Empty means not set for both fields, and DefaultRegion comes first: "eu02" there and "eu03" in
  // Region give "eu02". With both empty the result is "eu01".
  if (!DefaultRegion.empty()) {
    return DefaultRegion;
  }
  if (!Region.empty()) {
    return Region;
  }
  // The constant is a string_view, which does not convert to std::string implicitly.
  return std::string(kDefaultRegion);
}

std::string ProviderData::GetRegionWithOverride(const framework::types::String& override_region) const {
  // IsNull and IsUnknown are both tested because either one means there is no usable text. A known
  // value is returned without a test for emptiness, so an override of "" yields "" and a caller
  // can get an empty region here, though not from GetRegion.
  if (!override_region.IsNull() && !override_region.IsUnknown()) {
    return override_region.ValueString();
  }
  return GetRegion();
}

// Only postgrestarn and sqlservertarn are consulted; the others are recorded
// so that configurations written for the whole cloud keep validating.
const std::array<EndpointOverride, 26> kServiceEndpoints = {{
    {"accesscontrol_custom_endpoint", "Access Control", "service", &ProviderData::AccessControlCustomEndpoint},
    {"alerting_custom_endpoint", "Alerting", "service", &ProviderData::AlertingCustomEndpoint},
    {"archive_custom_endpoint", "Archive", "service", &ProviderData::ArchiveCustomEndpoint},
    {"backupvault_custom_endpoint", "Backup Vault", "service", &ProviderData::BackupVaultCustomEndpoint},
    {"certificates_custom_endpoint", "Certificates", "service", &ProviderData::CertificatesCustomEndpoint},
    {"compute_custom_endpoint", "Compute", "service", &ProviderData::ComputeCustomEndpoint},
    {"dnszone_custom_endpoint", "DNS Zone", "service", &ProviderData::DnsZoneCustomEndpoint},
    {"eventstream_custom_endpoint", "Event Stream", "service", &ProviderData::EventStreamCustomEndpoint},
    {"fileshare_custom_endpoint", "File Share", "service", &ProviderData::FileShareCustomEndpoint},
    {"imageregistry_custom_endpoint", "Image Registry", "service", &ProviderData::ImageRegistryCustomEndpoint},
    {"keystore_custom_endpoint", "Key Store", "service", &ProviderData::KeyStoreCustomEndpoint},
    {"loadbalancing_custom_endpoint", "Load Balancing", "service", &ProviderData::LoadBalancingCustomEndpoint},
    {"messagequeue_custom_endpoint", "Message Queue", "service", &ProviderData::MessageQueueCustomEndpoint},
    {"networking_custom_endpoint", "Networking", "service", &ProviderData::NetworkingCustomEndpoint},
    {"postgrestarn_custom_endpoint", "PostgresTarn", "service", &ProviderData::PostgresTarnCustomEndpoint},
    {"projects_custom_endpoint", "Projects", "service", &ProviderData::ProjectsCustomEndpoint},
    {"quota_custom_endpoint", "Quota", "API", &ProviderData::QuotaCustomEndpoint},
    {"scheduler_custom_endpoint", "Scheduler", "service", &ProviderData::SchedulerCustomEndpoint},
    {"searchindex_custom_endpoint", "Search Index", "service", &ProviderData::SearchIndexCustomEndpoint},
    {"secrets_custom_endpoint", "Secrets", "service", &ProviderData::SecretsCustomEndpoint},
    {"sqlservertarn_custom_endpoint", "SQL Server Tarn", "service", &ProviderData::SQLServerTarnCustomEndpoint},
    {"telemetry_custom_endpoint", "Telemetry", "service", &ProviderData::TelemetryCustomEndpoint},
    {"trafficrouter_custom_endpoint", "Traffic Router", "service", &ProviderData::TrafficRouterCustomEndpoint},
    {"vpngateway_custom_endpoint", "VPN Gateway", "service", &ProviderData::VpnGatewayCustomEndpoint},
    {"webhosting_custom_endpoint", "Web Hosting", "service", &ProviderData::WebHostingCustomEndpoint},
    {"workflows_custom_endpoint", "Workflows", "service", &ProviderData::WorkflowsCustomEndpoint},
}};

}  // namespace quorvex::internal::core
