/*
 * Reads one database into Terraform state for the generation that Gen describes: Gen supplies the
 * API, model and schema, and kDatabase, indexed by G, supplies the texts. Configure has to run
 * before Read, since it provides the client and provider data that Read uses. Read loads the
 * configuration into a model, fetches the database, lets mapFields complete the same model and
 * stores it. A step that fails adds its error and returns before the state is set.
 */
#pragma once

// The SQL Server database data source of either generation, bound like the
// resource (resource.h): the generated data source model and schema plus
// Terraform's identifier "id".

#include <fmt/format.h>

#include <memory>
#include <string>

#include "base/strings.h"
#include "framework/datasource/datasource.h"
#include "framework/log/log.h"
#include "framework/schema/schema.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/services/sqlservertarn/database/functions.h"
#include "quorvex/internal/services/sqlservertarn/utils/client.h"
#include "quorvex/internal/utils/steps.h"

namespace quorvex::internal::services::sqlservertarn::database {

namespace datasource = framework::datasource;

// The generated data source model plus Terraform's identifier "id".
template <typename Generated>
struct DataSourceModel : Generated {
  // Separate from the inherited Id, which holds the service's number: mapFields builds this one
  // from project, region, instance and database name.
  types::String TerraformId;
  // Names only the added field and leaves the others to the table of Generated. The static local
  // is built on the first call, so the returned reference stays valid.
  static const types::FieldTableBase& Fields() {
    static const quorvex::internal::utils::ExtendedFieldTable<DataSourceModel, Generated> table(
        types::FieldTable<DataSourceModel>{{"id", &DataSourceModel::TerraformId}});
    return table;
  }
};

template <typename Gen>
class databaseDataSource : public datasource::DataSource, public datasource::DataSourceWithConfigure {
  using Api = typename Gen::Api;
  using Model = DataSourceModel<typename Gen::DataSourceGeneratedModel>;
  static constexpr Generation G = Gen::kGeneration;

 public:
  void Metadata(const base::Context&, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + std::string(kDatabase.typeSuffix[G]);
  }

  void Schema(const base::Context& ctx, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    resp.Schema = Gen::DataSourceSchema(ctx);
    // The counterpart of TerraformId in the model. It is computed because mapFields derives it and
    // the user does not configure it.
    resp.Schema.Attributes.emplace("id", framework::schema::StringAttribute{
                                             .Computed = true,
                                             .Description = "The terraform internal identifier.",
                                             .MarkdownDescription = "The terraform internal identifier.",
                                         });
  }

  // The callback ties the shared steps to this generation's Api. It captures resp by reference, so
  // errors from building the client land in the same response.
  void Configure(const base::Context& ctx, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    quorvex::internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) {
          return utils::NewClient<Api>(ctx, data, resp.Diagnostics, utils::Failure::kAdded);
        },
        fmt::format("{} client configured", kDatabase.dataSourceLabel[G]));
  }

  void Read(const base::Context& reqCtx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    Model model;
    resp.Diagnostics.Append(req.Config.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = model.ProjectId.ValueString();
    // Resolved once and used for the request, the log fields and the state, so the state names the
    // region that was really asked.
    const std::string region = providerData.GetRegionWithOverride(model.Region);
    const std::string instanceId = model.InstanceId.ValueString();
    base::Context ctx = core::InitProviderContext(reqCtx)
                            .WithField("project_id", projectId)
                            .WithField("region", region)
                            .WithField("instance_id", instanceId);
    // The client is null until Configure has supplied one, so this has to come before the first
    // use of it.
    if (!quorvex::internal::utils::RequireClient(ctx, resp.Diagnostics, "Reading database", client != nullptr)) {
      return;
    }
    auto fetched = client->DefaultAPI()
                       ->GetDatabaseRequest(ctx, projectId, region, instanceId, model.DatabaseName.ValueString())
                       .Execute();
    if (!fetched.ok()) {
      // Any failed request, not just a 404, both reports an error and removes the state.
      handleReadError(ctx, resp.Diagnostics, fetched.error(), projectId, instanceId);
      resp.State.RemoveResource();
      return;
    }
    ctx = core::LogResponse(ctx);
    // Works on the model that already holds the configuration, from which it takes the project and
    // instance ids. A reply without an id is an error here, and the state is then not set.
    if (base::Error err = mapFields(G, fetched.value().get(), &model, region)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error reading database", "Processing API payload: " + err.Message());
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    framework::log::Info(ctx, kDatabase.dataSourceRead[G]);
  }

 private:
  std::shared_ptr<typename Api::APIClient> client;
  core::ProviderData providerData;
};

// The new data source has no client yet; the caller owns it.
template <typename Gen>
std::unique_ptr<datasource::DataSource> NewDatabaseDataSource() {
  return std::make_unique<databaseDataSource<Gen>>();
}

}  // namespace quorvex::internal::services::sqlservertarn::database
