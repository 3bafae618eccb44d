/*
 * Looks up one SQL Server user and stores it as a Terraform data source, for either API
 * generation. Configure fills the client and provider data, and Read needs both: the provider data
 * to settle the region, the client to fetch the user. Read then maps the reply into the model that
 * came from the configuration and writes it as the state.
 */
#pragma once

// The SQL Server user data source of either generation, bound like the
// resource (resource.h): the generated data source model and schema.

#include <fmt/format.h>

#include <memory>
#include <string>

#include "base/strings.h"
#include "framework/datasource/datasource.h"
#include "framework/log/log.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/services/sqlservertarn/user/functions.h"
#include "quorvex/internal/services/sqlservertarn/utils/client.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::sqlservertarn::user {

namespace datasource = framework::datasource;

template <typename Gen>
class userDataSource : public datasource::DataSource, public datasource::DataSourceWithConfigure {
  using Api = typename Gen::Api;
  using Model = typename Gen::DataSourceGeneratedModel;
  static constexpr Generation G = Gen::kGeneration;

 public:
  void Metadata(const base::Context&, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + std::string(kUser.typeSuffix[G]);
  }

  void Schema(const base::Context& ctx, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    resp.Schema = Gen::DataSourceSchema(ctx);
  }

  void Configure(const base::Context& ctx, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    // The helper fills both members and uses the lambda to build the client. Here a client failure
    // is logged as well as added to the diagnostics.
    quorvex::internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) {
          return utils::NewClient<Api>(ctx, data, resp.Diagnostics, utils::Failure::kLoggedAndAdded);
        },
        kUser.dataSourceConfigured[G]);
  }

  void Read(const base::Context& reqCtx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    // Starts with the configured values and is completed from the reply, so the identifiers the
    // user wrote are still there for the mapping.
    Model model;
    resp.Diagnostics.Append(req.Config.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = model.ProjectId.ValueString();
    const std::string instanceId = model.InstanceId.ValueString();
    const int64_t userId = model.UserId.ValueInt64();
    // A region in the configuration goes before the provider's. The result is used for the
    // request, the log fields and the stored model, so these cannot disagree.
    const std::string region = providerData.GetRegionWithOverride(model.Region);
    base::Context ctx = core::InitProviderContext(reqCtx)
                            .WithField("project_id", projectId)
                            .WithField("instance_id", instanceId)
                            .WithField("user_id", userId)
                            .WithField("region", region);
    // The client is null when Configure received no provider data, so this must precede the
    // request.
    if (!quorvex::internal::utils::RequireClient(ctx, resp.Diagnostics, "Reading user", client != nullptr)) {
      return;
    }
    auto fetched = client->DefaultAPI()->GetUserRequest(ctx, projectId, region, instanceId, userId).Execute();
    if (!fetched.ok()) {
      const std::string project = base::Quote(projectId);
      // A 403 has its own text about the project; the text before it speaks of a missing user or
      // instance.
      quorvex::internal::utils::LogError(
          ctx, resp.Diagnostics, fetched.error(), "Reading user",
          fmt::format("User with ID {} or instance with ID {} does not exist in project {}.",
                      base::Quote(std::to_string(userId)), base::Quote(instanceId), project),
          {{403, fmt::format("Project with ID {} not found or forbidden access", project)}});
      // Reached on every failed call, so no values stand beside the error.
      resp.State.RemoveResource();
      return;
    }
    ctx = core::LogResponse(ctx);
    // The mapping rejects a null reply itself. It prefers the configured user id: with 7
    // configured the identifier is built with "7", and the reply's id counts only when the
    // configured one is 0.
    if (base::Error err = mapDataSourceFields(fetched.value().get(), &model, region)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error reading user", "Processing API payload: " + err.Message());
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    framework::log::Info(ctx, kUser.dataSourceRead[G]);
  }

 private:
  // Shared with no other object here and null until configured; Read checks it before use.
  std::shared_ptr<typename Api::APIClient> client;
  core::ProviderData providerData;
};

template <typename Gen>
std::unique_ptr<datasource::DataSource> NewUserDataSource() {
  return std::make_unique<userDataSource<Gen>>();
}

}  // namespace quorvex::internal::services::sqlservertarn::user
