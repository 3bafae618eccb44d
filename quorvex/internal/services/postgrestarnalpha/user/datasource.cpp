/*
 * Looks up one PostgreSQL user by the address in the configuration and stores the answer as the
 * data source's state. Configure has to supply the client and the provider data first. Read then
 * checks the user identifier, settles the region, calls the API and lets mapDataSourceFields fill
 * the model. A failed call goes through handleReadError, which turns the HTTP status into a
 * readable text.
 */
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/strings.h"
#include "framework/log/log.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/services/postgrestarnalpha/user/functions.h"
#include "quorvex/internal/services/postgrestarnalpha/user/user.h"
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::postgrestarnalpha::user {

namespace datasource = framework::datasource;
namespace schema = framework::schema;
namespace log = framework::log;

namespace {

// Quotes the identifiers once and builds all texts up front, whichever status the error carries.
void handleReadError(const base::Context& ctx, framework::diag::Diagnostics& diags, const base::Error& err,
                     const std::string& projectId, const std::string& instanceId, int64_t userId) {
  const std::string project = base::Quote(projectId);
  const std::string instance = base::Quote(instanceId);
  const std::string user = internal::utils::QuoteNumber(userId);
  // The first text is the general one; the table gives separate ones for 400, 403 and 404.
  internal::utils::LogError(
      ctx, diags, err, "Reading user",
      fmt::format("User with ID {} or instance with ID {} does not exist in project {}.", user, instance, project),
      {{400, fmt::format("Invalid user request parameters for project {} and instance {}.", project, instance)},
       {403, fmt::format("Forbidden access to project {}.", project)},
       {404, fmt::format("User, instance {}, or project {} or user {} not found.", instance, project, user)}});
}

class userDataSource : public datasource::DataSource, public datasource::DataSourceWithConfigure {
 public:
  void Metadata(const base::Context& ctx, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + "_postgrestarnalpha_user";
  }

  void Schema(const base::Context& ctx, const datasource::SchemaRequest& req,
              datasource::SchemaResponse& resp) override {
    resp.Schema = datasources_gen::UserDataSourceSchema(ctx);
    // The generated schema is extended by this attribute. Its name has to match the "id" entry in
    // dataSourceModel::Fields(), or the model and the schema no longer fit together.
    resp.Schema.Attributes.emplace(
        "id", schema::StringAttribute{
                  .Optional = true,
                  .Computed = true,
                  .Description = "Terraform's internal resource ID. It is structured as "
                                 "\\\"`project_id`,`region`,`instance_id`,`user_id`\\\".\",",
              });
  }

  void Configure(const base::Context& ctx, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    // The lambda refers to ctx and resp, so it has to run before this method returns.
    internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) { return utils::ConfigureClient(ctx, data, resp.Diagnostics); },
        "Postgres Tarn user client configured");
  }

  void Read(const base::Context& reqCtx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    dataSourceModel model;
    resp.Diagnostics.Append(req.Config.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    base::Context ctx = core::InitProviderContext(reqCtx);
    const int64_t userId = model.UserId.ValueInt64();
    // The API takes a 32-bit identifier, and this check makes the cast below lossless. Without it
    // 4294967297 would be cut down to 1 and the request would ask for a different user.
    if (!internal::utils::FitsInt32(userId)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error in type conversion", "int value too large (userId)");
      return;
    }
    // The region is settled once here and then used for the request, the log fields and the state
    // alike.
    const clientArg arg{model.ProjectId.ValueString(), model.InstanceId.ValueString(),
                        providerData.GetRegionWithOverride(model.Region), userId};
    ctx = setTFLogFields(ctx, arg);
    // Stops with a diagnostic when Configure has not provided a client, since the next statement
    // dereferences it.
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, "Reading user", client.get())) {
      return;
    }
    auto fetched = client->DefaultAPI()
                       ->GetUserRequest(ctx, arg.projectID, arg.region, arg.instanceID, static_cast<int32_t>(userId))
                       .Execute();
    if (!fetched.ok()) {
      handleReadError(ctx, resp.Diagnostics, fetched.error(), arg.projectID, arg.instanceID, userId);
      // The state is cleared after any failed call, not just a 404, so no older values remain
      // beside the error.
      resp.State.RemoveResource();
      return;
    }
    ctx = core::LogResponse(ctx);
    // A null record is passed on as it is, because the mapping checks for it and returns an error.
    if (base::Error err = mapDataSourceFields(fetched.value().get(), &model, arg.region)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error reading user", "Processing API payload: " + err.Message());
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn user read");
  }

 private:
  // Null until Configure has succeeded.
  std::shared_ptr<api::APIClient> client;
  core::ProviderData providerData;
};

}  // namespace

// Hands ownership to the caller; the object cannot read before it has been configured.
std::unique_ptr<datasource::DataSource> NewUserDataSource() { return std::make_unique<userDataSource>(); }

}  // namespace quorvex::internal::services::postgrestarnalpha::user
