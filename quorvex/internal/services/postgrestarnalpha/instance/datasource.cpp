/*
 * Reads one instance, addressed by project, region and instance id from the configuration, into
 * the Terraform state. Configure has to run before Read, because it passes on the client and
 * provider data members that Read depends on. Read then goes through PrepareInstanceRequest, a
 * single get call and mapGetDataInstanceResponseToModel, and ends at the first step that fails.
 * The model reaches the state only after the whole mapping has succeeded.
 */
#include <memory>
#include <string>

#include "base/strings.h"
#include "framework/log/log.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/services/postgrestarnalpha/instance/functions.h"
#include "quorvex/internal/services/postgrestarnalpha/instance/instance.h"
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::postgrestarnalpha::instance {

namespace datasource = framework::datasource;
namespace schema = framework::schema;
namespace log = framework::log;

namespace {

class instanceDataSource : public datasource::DataSource, public datasource::DataSourceWithConfigure {
 public:
  void Metadata(const base::Context& ctx, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + "_postgrestarnalpha_instance";
  }

  void Schema(const base::Context& ctx, const datasource::SchemaRequest& req, datasource::SchemaResponse& resp) override {
    resp.Schema = datasources_gen::InstanceDataSourceSchema(ctx);
    // This attribute pairs with the "id" entry in dataSourceModel::Fields(); change both together,
    // since the model is read from and written to this schema. Being computed, it is not set by
    // the user.
    resp.Schema.Attributes.emplace("id", schema::StringAttribute{.Computed = true});
  }

  void Configure(const base::Context& ctx, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) { return utils::ConfigureClient(ctx, data, resp.Diagnostics); },
        "Postgres Tarn instance client configured");
  }

  void Read(const base::Context& reqCtx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    dataSourceModel model;
    resp.Diagnostics.Append(req.Config.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // A local context is needed because PrepareInstanceRequest adds log fields to it, and the one
    // passed in is const.
    base::Context ctx = core::InitProviderContext(reqCtx);
    const std::string projectId = model.ProjectId.ValueString();
    const std::string instanceId = model.InstanceId.ValueString();
    const std::string region = providerData.GetRegionWithOverride(model.Region);
    const std::string summary = "Reading instance";
    // This has to come before the call below, which dereferences the client and puts the three
    // identifiers into the request.
    if (!PrepareInstanceRequest(ctx, resp.Diagnostics, summary, client.get(), projectId, region, instanceId)) {
      return;
    }
    auto fetched = client->DefaultAPI()->GetInstanceRequest(ctx, projectId, region, instanceId).Execute();
    if (!fetched.ok()) {
      // Status 403 gets a text of its own, because there the project is what could not be reached.
      internal::utils::LogError(
          ctx, resp.Diagnostics, fetched.error(), summary,
          "Instance with ID " + base::Quote(instanceId) + " does not exist in project " + base::Quote(projectId) + ".",
          {{403, "Project with ID " + base::Quote(projectId) + " not found or forbidden access"}});
      // The null must have the state's own type; it leaves no instance values next to the error.
      resp.State.SetRaw(framework::value::Value::Null(resp.State.Type()));
      return;
    }
    ctx = core::LogResponse(ctx);
    // A call can succeed and still hold a null pointer, which the mapping below would dereference.
    if (fetched.value() == nullptr) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error reading instance", "Calling API: the service returned no instance");
      return;
    }
    if (base::Error err = mapGetDataInstanceResponseToModel(ctx, model, *fetched.value())) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error reading instance", "Calling API: " + err.Message());
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn instance read");
  }

 private:
  // Null until Configure has set it, which is why Read passes the raw pointer to
  // PrepareInstanceRequest first.
  std::shared_ptr<api::APIClient> client;
  core::ProviderData providerData;
};

}  // namespace

// The class is local to this file, so callers reach it only through the interface.
std::unique_ptr<datasource::DataSource> NewInstanceDataSource() { return std::make_unique<instanceDataSource>(); }

}  // namespace quorvex::internal::services::postgrestarnalpha::instance
