/*
 * Reads one page of the PostgreSQL flavor list, with optional page, size and sort settings, into
 * Terraform state. Configure must have set the client and provider data before Read can work. Read
 * decodes the configuration, adds only the settings that have a value to the request, and turns
 * the reply into the model's flavors and pagination through FlavorsOf and PaginationOf. Unlike the
 * single-flavor lookup it does not walk further pages, so a caller wanting more has to configure
 * another page.
 */
#include <cstdint>
#include <memory>
#include <string>

#include "framework/log/log.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/services/postgrestarnalpha/flavors/datasources_gen/flavors_data_source_gen.h"
#include "quorvex/internal/services/postgrestarnalpha/flavors/flavors.h"
#include "quorvex/internal/services/postgrestarnalpha/flavors/functions.h"
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"
#include "quorvex/internal/utils/steps.h"

namespace quorvex::internal::services::postgrestarnalpha::flavors {

namespace datasource = framework::datasource;
namespace log = framework::log;
using datasources_gen::FlavorsModel;

namespace {

class flavorsDataSource : public datasource::DataSource, public datasource::DataSourceWithConfigure {
 public:
  void Metadata(const base::Context& ctx, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + "_postgrestarnalpha_flavors";
  }

  void Schema(const base::Context& ctx, const datasource::SchemaRequest& req,
              datasource::SchemaResponse& resp) override {
    resp.Schema = datasources_gen::FlavorsDataSourceSchema(ctx);
  }

  void Configure(const base::Context& ctx, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    // The lambda holds references to ctx and resp, so it is valid only during this call.
    internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) { return utils::ConfigureClient(ctx, data, resp.Diagnostics); },
        "Postgres Tarn version client configured");
  }

  // One page of the list, as configured; the service's defaults fill what is not.
  void Read(const base::Context& reqCtx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    FlavorsModel model;
    // Decoding problems are reported and end the read before any request is made.
    resp.Diagnostics.Append(req.Config.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    base::Context ctx = core::InitProviderContext(reqCtx);
    const std::string projectId = model.ProjectId.ValueString();
    // Used for the request and the log fields; the region in the model is stored back as
    // configured.
    const std::string region = providerData.GetRegionWithOverride(model.Region);
    ctx = ctx.WithField("project_id", projectId).WithField("region", region);
    const std::string summary = "Error reading flavors";
    // Guards the dereference of client below, which is null before Configure.
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client.get())) {
      return;
    }
    // Starts with just project and region. Each optional setting replaces the request with the one
    // its setter returns, so dropping an assignment could lose the setting.
    auto request = client->DefaultAPI()->GetFlavorsRequest(ctx, projectId, region);
    // Validation has refused page and size values beyond 32 bits.
    if (auto page = internal::utils::KnownInt64(model.Page)) {
      request = request.Page(static_cast<int32_t>(*page));
    }
    if (auto size = internal::utils::KnownInt64(model.Size)) {
      request = request.Size(static_cast<int32_t>(*size));
    }
    // The configured text is wrapped in FlavorSort as it is, with no check against a list of sort
    // orders here.
    if (auto sort = internal::utils::KnownString(model.Sort)) {
      request = request.Sort(api::FlavorSort(*sort));
    }
    auto reply = request.Execute();
    // On failure the state is not written, and the original error is passed along with the message
    // so that ReadFailed can use both.
    if (!reply.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::ReadFailed("Calling API: " + reply.error().Message(), reply.error()));
      return;
    }
    ctx = core::LogResponse(ctx);
    // A successful call may still carry no body. A default response then takes its place, so the
    // conversions below need no null check.
    api::GetFlavorsResponse flavors = reply.value() ? *reply.value() : api::GetFlavorsResponse{};
    // Only the flavors and the pagination are replaced; the other model fields go back to the
    // state as they were decoded.
    model.Flavors = FlavorsOf(flavors.GetFlavors());
    model.Pagination = PaginationOf(flavors.GetPagination());
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn flavors read");
  }

 private:
  // Null until Configure has run, which is why Read checks it first.
  std::shared_ptr<api::APIClient> client;
  // Supplies the region resolution in Read.
  core::ProviderData providerData;
};

}  // namespace

// The returned object has no client yet; Configure has to be called before Read.
std::unique_ptr<datasource::DataSource> NewFlavorsDataSource() { return std::make_unique<flavorsDataSource>(); }

}  // namespace quorvex::internal::services::postgrestarnalpha::flavors
