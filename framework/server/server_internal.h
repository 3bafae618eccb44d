#pragma once

#include <any>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/datasource/datasource.h"
#include "framework/diag/diag.h"
#include "framework/provider/provider.h"
#include "framework/resource/resource.h"
#include "framework/schema/schema.h"
#include "framework/tfprotov6/tfprotov6.h"
#include "framework/tfsdk/tfsdk.h"

namespace framework::server::internal {

// What the server knows of one resource type once its schemas were asked
// for: built once per process, read-only afterwards.
struct ResourceType {
  resource::Factory factory;
  std::once_flag once;
  diag::Diagnostics diags;  // schema faults; non-empty errors make every RPC fail
  schema::Schema schema;
  value::Type type;
  std::optional<schema::IdentitySchema> identity;
  value::Type identity_type;
  tfprotov6::Schema proto;
};

struct DataSourceType {
  datasource::Factory factory;
  std::once_flag once;
  diag::Diagnostics diags;
  schema::Schema schema;
  value::Type type;
  tfprotov6::Schema proto;
};

class Server : public tfprotov6::ProviderServer {
 public:
  explicit Server(provider::Factory factory);

  // Loads every schema: the first GetProviderSchema then only copies them.
  void Prepare(const base::Context& ctx) override;

  tfprotov6::GetMetadataResponse GetMetadata(const base::Context& ctx,
                                             const tfprotov6::GetMetadataRequest& req) override;
  tfprotov6::GetProviderSchemaResponse GetProviderSchema(const base::Context& ctx,
                                                         const tfprotov6::GetProviderSchemaRequest& req) override;
  tfprotov6::GetResourceIdentitySchemasResponse GetResourceIdentitySchemas(
      const base::Context& ctx, const tfprotov6::GetResourceIdentitySchemasRequest& req) override;
  tfprotov6::ValidateProviderConfigResponse ValidateProviderConfig(
      const base::Context& ctx, const tfprotov6::ValidateProviderConfigRequest& req) override;
  tfprotov6::ConfigureProviderResponse ConfigureProvider(const base::Context& ctx,
                                                         const tfprotov6::ConfigureProviderRequest& req) override;
  tfprotov6::StopProviderResponse StopProvider(const base::Context& ctx,
                                               const tfprotov6::StopProviderRequest& req) override;
  tfprotov6::ValidateResourceConfigResponse ValidateResourceConfig(
      const base::Context& ctx, const tfprotov6::ValidateResourceConfigRequest& req) override;
  tfprotov6::UpgradeResourceStateResponse UpgradeResourceState(
      const base::Context& ctx, const tfprotov6::UpgradeResourceStateRequest& req) override;
  tfprotov6::UpgradeResourceIdentityResponse UpgradeResourceIdentity(
      const base::Context& ctx, const tfprotov6::UpgradeResourceIdentityRequest& req) override;
  tfprotov6::ReadResourceResponse ReadResource(const base::Context& ctx,
                                               const tfprotov6::ReadResourceRequest& req) override;
  tfprotov6::PlanResourceChangeResponse PlanResourceChange(const base::Context& ctx,
                                                           const tfprotov6::PlanResourceChangeRequest& req) override;
  tfprotov6::ApplyResourceChangeResponse ApplyResourceChange(
      const base::Context& ctx, const tfprotov6::ApplyResourceChangeRequest& req) override;
  tfprotov6::ImportResourceStateResponse ImportResourceState(
      const base::Context& ctx, const tfprotov6::ImportResourceStateRequest& req) override;
  tfprotov6::MoveResourceStateResponse MoveResourceState(const base::Context& ctx,
                                                         const tfprotov6::MoveResourceStateRequest& req) override;
  tfprotov6::ValidateDataResourceConfigResponse ValidateDataResourceConfig(
      const base::Context& ctx, const tfprotov6::ValidateDataResourceConfigRequest& req) override;
  tfprotov6::ReadDataSourceResponse ReadDataSource(const base::Context& ctx,
                                                   const tfprotov6::ReadDataSourceRequest& req) override;
  tfprotov6::GetFunctionsResponse GetFunctions(const base::Context& ctx,
                                               const tfprotov6::GetFunctionsRequest& req) override;

 private:
  struct ProviderSchema {
    diag::Diagnostics diags;
    schema::Schema schema;
    value::Type type;
    tfprotov6::Schema proto;
  };

  // Type names of every resource and data source, from their Metadata; once.
  void LoadTypes(const base::Context& ctx);
  const ProviderSchema& LoadProviderSchema(const base::Context& ctx);
  // The type with its schemas loaded, or nullptr with diagnostics.
  ResourceType* Resource(const base::Context& ctx, const std::string& type_name, diag::Diagnostics* diags);
  DataSourceType* DataSource(const base::Context& ctx, const std::string& type_name, diag::Diagnostics* diags);
  void LoadResourceSchemas(const base::Context& ctx, const std::string& type_name, ResourceType* t);
  void LoadDataSourceSchema(const base::Context& ctx, DataSourceType* t);

  // The type (into *t) and a new object of it, configured with the
  // provider's data when it takes it; nullptr with diagnostics for an
  // unknown type or a faulty schema.
  std::unique_ptr<resource::Resource> NewResource(const base::Context& ctx, const std::string& type_name,
                                                  ResourceType** t, diag::Diagnostics* diags);
  std::unique_ptr<datasource::DataSource> NewDataSource(const base::Context& ctx, const std::string& type_name,
                                                        DataSourceType** t, diag::Diagnostics* diags);

  // The request's identity, or a null one of the schema's type; typeless
  // without an identity schema.
  tfsdk::ResourceIdentity DecodeIdentity(const ResourceType& t,
                                         const std::optional<tfprotov6::ResourceIdentityData>& data,
                                         std::string_view what, diag::Diagnostics* diags);
  std::optional<tfprotov6::ResourceIdentityData> EncodeIdentity(const ResourceType& t,
                                                                const tfsdk::ResourceIdentity& identity,
                                                                diag::Diagnostics* diags);

  std::shared_ptr<const std::any> ResourceData() const;
  std::shared_ptr<const std::any> DataSourceData() const;
  // The context of a call on `values` (of schema `s`): it holds their
  // sensitive texts and the provider configuration's as its secrets.
  base::Context WithSecretsOf(const base::Context& ctx, const schema::Schema& s,
                              std::initializer_list<const value::Value*> values) const;

  std::unique_ptr<provider::Provider> provider_;
  std::once_flag types_once_;
  std::string provider_type_name_;
  diag::Diagnostics types_diags_;
  std::map<std::string, std::unique_ptr<ResourceType>> resources_;
  std::map<std::string, std::unique_ptr<DataSourceType>> data_sources_;
  std::once_flag provider_schema_once_;
  ProviderSchema provider_schema_;

  mutable std::mutex data_mu_;
  std::shared_ptr<const std::any> resource_data_;     // guarded by data_mu_
  std::shared_ptr<const std::any> data_source_data_;  // guarded by data_mu_
  std::shared_ptr<const std::vector<std::string>> provider_secrets_;  // guarded by data_mu_
};

// --- shared by the RPCs ------------------------------------------------------

// Attribute checks of a configuration: read-only and required attributes,
// integers that the attribute cannot hold (one error each, on its path),
// validators, deprecation warnings; nested attributes of known objects. False
// when a number was refused: the configuration cannot be read into a model.
bool ValidateAttributes(const base::Context& ctx, const schema::Schema& s, const tfsdk::Config& config,
                        diag::Diagnostics* diags);

// The planning steps, each on the plan object `plan`.
void ApplyDefaults(const base::Context& ctx, const schema::Schema& s, const value::Value& config,
                   value::Value* plan, diag::Diagnostics* diags);
void MarkComputedNilsAsUnknown(const schema::Schema& s, const value::Value& config, value::Value* plan);
void ModifyPlanAttributes(const base::Context& ctx, const schema::Schema& s, const tfsdk::Config& config,
                          const tfsdk::State& prior, tfsdk::Plan* plan, path::Paths* requires_replace,
                          diag::Diagnostics* diags);
// Sorted by their text, duplicates dropped.
path::Paths NormaliseRequiresReplace(path::Paths paths);

// Null, or an object whose attributes are all fully null.
bool IsFullyNull(const value::Value& v);

// Unknown values left anywhere in `v` become null, each reported.
value::Value NullUnknowns(const value::Value& v, const path::Path& at, diag::Diagnostics* diags);

}  // namespace framework::server::internal
