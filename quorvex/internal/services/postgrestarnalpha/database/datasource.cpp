/*
 * Implements a Terraform data source that finds one database of an instance by its id or its name.
 * Configure stores the client and the provider data. Read then loads the configuration into a
 * model, settles the region, looks the database up, maps the entry into the same model and writes
 * that to the state. It stops at the first step that fails, with the reason in resp.Diagnostics.
 * The context is replaced along the way, so later log lines carry more fields.
 */
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/strings.h"
#include "framework/log/log.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/services/postgrestarnalpha/database/database.h"
#include "quorvex/internal/services/postgrestarnalpha/database/functions.h"
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::postgrestarnalpha::database {

namespace datasource = framework::datasource;
namespace schema = framework::schema;
namespace log = framework::log;

namespace {

void handleReadError(const base::Context& ctx, framework::diag::Diagnostics& diags, const base::Error& err,
                     const std::string& projectId, const std::string& instanceId) {
  const std::string instance = base::Quote(instanceId);
  const std::string project = base::Quote(projectId);
  // The 404 text names database, instance and project together, because the status alone does not
  // tell which of them is missing.
  internal::utils::LogError(
      ctx, diags, err, "Reading database",
      fmt::format("Could not retrieve database for instance {} in project {}.", instance, project),
      {{400, fmt::format("Invalid request parameters for project {} and instance {}.", project, instance)},
       {403, fmt::format("Forbidden access to project {}.", project)},
       {404, fmt::format("Database, instance {}, or project {} not found.", instance, project)}});
}

class databaseDataSource : public datasource::DataSource, public datasource::DataSourceWithConfigure {
 public:
  void Metadata(const base::Context& ctx, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    // With the provider type name "quorvexprivatepreview" this gives
    // "quorvexprivatepreview_postgrestarnalpha_database".
    resp.TypeName = req.ProviderTypeName + "_postgrestarnalpha_database";
  }

  void Schema(const base::Context& ctx, const datasource::SchemaRequest& req,
              datasource::SchemaResponse& resp) override {
    resp.Schema = datasources_gen::DatabaseDataSourceSchema(ctx);
    // Added on top of the generated schema. Computed without Optional means that the provider
    // fills it in and a configuration cannot set it.
    resp.Schema.Attributes.emplace(
        "id", schema::StringAttribute{
                  .Computed = true,
                  .Description = "Terraform's internal resource ID. It is structured as "
                                 "\\\"`project_id`,`region`,`instance_id`,`database_id`\\\".\",",
              });
  }

  void Configure(const base::Context& ctx, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    // The callback captures ctx and resp by reference, so it must not be kept beyond this call.
    internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) { return utils::ConfigureClient(ctx, data, resp.Diagnostics); },
        "Postgres Tarn database client configured");
  }

  void Read(const base::Context& reqCtx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    dataSourceModel model;
    resp.Diagnostics.Append(req.Config.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = model.ProjectId.ValueString();
    const std::string instanceId = model.InstanceId.ValueString();
    // A region in the configuration wins over the provider's, even as an empty text; null or
    // unknown falls back to GetRegion.
    const std::string region = providerData.GetRegionWithOverride(model.Region);
    // The response slot has to be in the context before the lookup, since LogResponse and the
    // error helpers take the trace id from it.
    base::Context ctx = core::InitProviderContext(reqCtx)
                            .WithField("project_id", projectId)
                            .WithField("instance_id", instanceId)
                            .WithField("region", region);
    // Must come before the lookup, which dereferences client without a test of its own.
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, "Reading database", client.get())) {
      return;
    }
    auto entry = getDatabaseByNameOrID(ctx, model, projectId, region, instanceId, resp.Diagnostics);
    // A wrong choice of id and name is already in the diagnostics at this point. Testing for it
    // first keeps it from being reported again below as a failed API call.
    if (resp.Diagnostics.HasError()) {
      return;
    }
    if (!entry.ok()) {
      handleReadError(ctx, resp.Diagnostics, entry.error(), projectId, instanceId);
      resp.State.RemoveResource();
      return;
    }
    ctx = core::LogResponse(ctx);
    // Gets the region settled above and not model.Region, which may be null or unknown.
    if (base::Error err = mapFields(&entry.value(), &model, region)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error reading database", "Processing API payload: " + err.Message());
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn database read");
  }

 private:
  // Exactly one of identifier and name selects the database.
  base::Result<api::ListDatabase> getDatabaseByNameOrID(base::Context& ctx, const dataSourceModel& model,
                                                        const std::string& projectId, const std::string& region,
                                                        const std::string& instanceId,
                                                        framework::diag::Diagnostics& diags) {
    // An unknown value counts as not given, so a known id beside an unknown name selects by id.
    const bool byId = !model.DatabaseId.IsNull() && !model.DatabaseId.IsUnknown();
    const bool byName = !model.Name.IsNull() && !model.Name.IsUnknown();
    auto pages = databasePages(ctx, *client->DefaultAPI(), projectId, region, instanceId);
    if (byId && !byName) {
      // ctx is the caller's own variable, so the field added here also appears in the lines Read
      // logs afterwards.
      ctx = ctx.WithField("database_id", model.DatabaseId.ValueInt64());
      return getDatabaseById(pages, projectId, region, instanceId, model.DatabaseId.ValueInt64());
    }
    if (byName && !byId) {
      ctx = ctx.WithField("name", model.Name.ValueString());
      return getDatabaseByName(pages, projectId, region, instanceId, model.Name.ValueString());
    }
    // Reached when both selectors are given or neither is. The diagnostic is what stops Read; the
    // returned error only fills the result.
    diags.AddError("Invalid configuration", "Exactly one of 'id' or 'name' must be specified.");
    return base::New("Exactly one of 'id' or 'name' must be specified.");
  }

  std::shared_ptr<api::APIClient> client;
  core::ProviderData providerData;
};

}  // namespace

std::unique_ptr<datasource::DataSource> NewDatabaseDataSource() { return std::make_unique<databaseDataSource>(); }

}  // namespace quorvex::internal::services::postgrestarnalpha::database
