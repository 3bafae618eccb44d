/*
 * Looks up one SQL Server instance by project, region and instance id and puts the API's reply
 * into the data source's state. Configure supplies the client and the provider data, and Read
 * reports an error if the client is still null. Read loads the configuration into a model, lets
 * the mapping fill in the reply and stores that same model. The extra "id" is added in two places,
 * the model's field table and the schema, and these have to stay in step.
 */
#pragma once

// The SQL Server instance data source of either generation (see resource.h).

#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/strings.h"
#include "framework/datasource/datasource.h"
#include "framework/schema/schema.h"
#include "framework/types/types.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/services/sqlservertarn/instance/differences.h"
#include "quorvex/internal/services/sqlservertarn/instance/functions.h"
#include "quorvex/internal/services/sqlservertarn/instance/generation.h"
#include "quorvex/internal/services/sqlservertarn/utils/client.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::sqlservertarn::instance {

// The data source's model: its generated one, plus its own identifier "id",
// which nothing writes.
template <typename Generated>
struct dataSourceModel : Generated {
  framework::types::String TerraformID;
  // Hides the generated struct's own Fields, so that the framework sees "id" together with the
  // generated fields.
  static const framework::types::FieldTableBase& Fields() {
    static const framework::types::FieldTable<dataSourceModel> own{{"id", &dataSourceModel::TerraformID}};
    // Built from `own`, which therefore has to come first. Both are static, so the returned
    // reference stays valid and the tables are built once for each generated model.
    static const internal::utils::ExtendedFieldTable<dataSourceModel, Generated> table(own);
    return table;
  }
};

namespace detail {
// "id", which the data source adds to its generated schema.
framework::schema::StringAttribute TerraformIDAttribute();
}  // namespace detail

template <typename Gen>
class instanceDataSource : public framework::datasource::DataSource,
                           public framework::datasource::DataSourceWithConfigure {
  using Api = typename Gen::Api;
  static constexpr Generation G = Gen::kGeneration;

 public:
  void Metadata(const base::Context& ctx, const framework::datasource::MetadataRequest& req,
                framework::datasource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + std::string(kInstance.typeSuffix[G]);
  }

  void Schema(const base::Context& ctx, const framework::datasource::SchemaRequest& req,
              framework::datasource::SchemaResponse& resp) override {
    resp.Schema = Gen::DataSourceSchema(ctx);
    // Counterpart of TerraformID in the model: reading the configuration and writing the state
    // both match schema attributes with model fields by name.
    resp.Schema.Attributes.emplace("id", detail::TerraformIDAttribute());
  }

  void Configure(const base::Context& ctx, const framework::datasource::ConfigureRequest& req,
                 framework::datasource::ConfigureResponse& resp) override {
    // Fills both members below. The callback reports a failed client through resp.Diagnostics,
    // captured by reference, and so is meant to run within this call.
    internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) {
          return utils::NewClient<Api>(ctx, data, resp.Diagnostics, utils::Failure::kAdded);
        },
        fmt::format("{} client configured", kInstance.dataSourceLabel[G]));
  }

  void Read(const base::Context& reqCtx, const framework::datasource::ReadRequest& req,
            framework::datasource::ReadResponse& resp) override {
    dataSourceModel<typename Gen::DataSourceGeneratedModel> model;
    resp.Diagnostics.Append(req.Config.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = internal::utils::Content(model.ProjectId);
    // The region from the configuration is offered as an override of the provider's own. The
    // result goes into both the request and the log fields.
    const std::string region = providerData.GetRegionWithOverride(model.Region);
    const std::string instanceId = internal::utils::Content(model.InstanceId);
    const std::string summary = "Reading instance";
    base::Context ctx = core::InitProviderContext(reqCtx)
                            .WithField("project_id", projectId)
                            .WithField("region", region)
                            .WithField("instance_id", instanceId);
    // Guards the dereference of `client` in the request below.
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client != nullptr)) {
      return;
    }
    auto fetched = client->DefaultAPI()->GetInstanceRequest(ctx, projectId, region, instanceId).Execute();
    if (!fetched.ok()) {
      // The general text speaks of a missing instance; status 403 gets its own, because there the
      // project is unknown or closed to the caller.
      internal::utils::LogError(
          ctx, resp.Diagnostics, fetched.error(), summary,
          "instance with ID " + base::Quote(instanceId) + " does not exist in project " + base::Quote(projectId) + ".",
          {{403, "Project with ID " + base::Quote(projectId) + " not found or forbidden access"}});
      // A null value still needs a type, so it is taken from the state itself. The failed lookup
      // then leaves no instance data behind.
      resp.State.SetRaw(framework::value::Value::Null(resp.State.Type()));
      return;
    }
    ctx = core::LogResponse(ctx);
    const std::string failed = fmt::format("{} Read", kInstance.dataSourceLabel[G]);
    // A successful call can still carry a null reply, and the mapping below dereferences it.
    if (fetched.value() == nullptr) {
      core::LogAndAddError(ctx, resp.Diagnostics, failed, "Processing API payload: the reply holds no instance");
      return;
    }
    // The model already holds the configured values, so what the mapping does not write goes into
    // the state as configured. An error returns before the state is set.
    if (base::Error err = mapResponseToModel(ctx, *fetched.value(), model, resp.Diagnostics)) {
      core::LogAndAddError(ctx, resp.Diagnostics, failed, "Processing API payload: " + err.Message());
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
  }

 private:
  // Shared by all reads of this object and null until Configure has built it.
  std::shared_ptr<typename Api::APIClient> client;
  core::ProviderData providerData;
};

// Returned through the framework's base type, so callers need to name only the generation.
template <typename Gen>
std::unique_ptr<framework::datasource::DataSource> NewInstanceDataSource() {
  return std::make_unique<instanceDataSource<Gen>>();
}

}  // namespace quorvex::internal::services::sqlservertarn::instance
