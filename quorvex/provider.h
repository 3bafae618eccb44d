#pragma once

// The provider object: metadata, the provider-block schema, the configure step
// that builds the one authenticating transport, and the lists of factories.
//
//   framework::provider::Factory factory = quorvex::New("0.0.24-alpha");
//   auto server = framework::server::NewProtocol6(factory);
//   return framework::plugin::Serve(std::move(server), {.address = quorvex::kRegistryAddress});
//
// A resource or data source lands by adding its factory to Resources() or
// DataSources() in provider.cpp, at its place in the list.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/provider/provider.h"
#include "framework/types/types.h"
#include "quorvex/internal/core/core.h"

namespace quorvex {

inline constexpr std::string_view kTypeName = internal::core::kProviderTypeName;
inline constexpr std::string_view kVersion = "0.0.24-alpha";
inline constexpr std::string_view kRegistryAddress = "registry.terraform.io/quorvex/quorvexprivatepreview";

// The provider block as the framework reads it.
struct providerModel {
  framework::types::String CredentialsFilePath;
  framework::types::String ServiceAccountEmail;
  framework::types::String ServiceAccountKey;
  framework::types::String ServiceAccountKeyPath;
  framework::types::String PrivateKey;
  framework::types::String PrivateKeyPath;
  framework::types::String Token;
  framework::types::String Region;
  framework::types::String DefaultRegion;
  framework::types::String AccessControlCustomEndpoint;
  framework::types::String AlertingCustomEndpoint;
  framework::types::String ArchiveCustomEndpoint;
  framework::types::String BackupVaultCustomEndpoint;
  framework::types::String CertificatesCustomEndpoint;
  framework::types::String ComputeCustomEndpoint;
  framework::types::String DnsZoneCustomEndpoint;
  framework::types::String EventStreamCustomEndpoint;
  framework::types::String FileShareCustomEndpoint;
  framework::types::String ImageRegistryCustomEndpoint;
  framework::types::String KeyStoreCustomEndpoint;
  framework::types::String LoadBalancingCustomEndpoint;
  framework::types::String MessageQueueCustomEndpoint;
  framework::types::String NetworkingCustomEndpoint;
  framework::types::String PostgresTarnCustomEndpoint;
  framework::types::String ProjectsCustomEndpoint;
  framework::types::String QuotaCustomEndpoint;
  framework::types::String SchedulerCustomEndpoint;
  framework::types::String SearchIndexCustomEndpoint;
  framework::types::String SecretsCustomEndpoint;
  framework::types::String TelemetryCustomEndpoint;
  framework::types::String TrafficRouterCustomEndpoint;
  framework::types::String VpnGatewayCustomEndpoint;
  framework::types::String WebHostingCustomEndpoint;
  framework::types::String WorkflowsCustomEndpoint;
  framework::types::String SqlServerTarnCustomEndpoint;
  framework::types::String TokenCustomEndpoint;
  framework::types::Bool EnableBetaResources;
  framework::types::List Experiments;

  static const framework::types::FieldTableBase& Fields();
};

class Provider : public framework::provider::Provider {
 public:
  explicit Provider(std::string version) : version(std::move(version)) {}

  void Configure(const base::Context& ctx, const framework::provider::ConfigureRequest& req,
                 framework::provider::ConfigureResponse& resp) override;
  std::vector<framework::datasource::Factory> DataSources(const base::Context& ctx) override;
  void Metadata(const base::Context& ctx, const framework::provider::MetadataRequest& req,
                framework::provider::MetadataResponse& resp) override;
  std::vector<framework::resource::Factory> Resources(const base::Context& ctx) override;
  void Schema(const base::Context& ctx, const framework::provider::SchemaRequest& req,
              framework::provider::SchemaResponse& resp) override;

 private:
  const std::string version;
};

// The provider factory for the given version.
framework::provider::Factory New(std::string version);

}  // namespace quorvex
