#include <memory>

#include "quorvex/internal/services/postgrestarnalpha/flavors/datasources_gen/flavors_data_source_gen.h"
#include "quorvex/internal/services/postgrestarnalpha/flavors/flavors.h"
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"
#include "quorvex/internal/utils/steps.h"

namespace quorvex::internal::services::postgrestarnalpha::flavors {

namespace datasource = framework::datasource;
namespace api = sdk::services::postgrestarn::v3alpha1api;
using datasources_gen::FlavorsModel;

namespace {

// The configuration comes back as the state: the list itself is read by the
// single-flavor data source.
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
    internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) { return utils::ConfigureClient(ctx, data, resp.Diagnostics); },
        "Postgres Tarn version client configured");
  }

  void Read(const base::Context& ctx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    FlavorsModel model;
    resp.Diagnostics.Append(req.Config.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
  }

 private:
  std::shared_ptr<api::APIClient> client;
  core::ProviderData providerData;
};

}  // namespace

std::unique_ptr<datasource::DataSource> NewFlavorsDataSource() { return std::make_unique<flavorsDataSource>(); }

}  // namespace quorvex::internal::services::postgrestarnalpha::flavors
