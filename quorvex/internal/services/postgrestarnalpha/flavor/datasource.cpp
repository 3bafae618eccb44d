/*
 * Finds the one PostgreSQL flavor that fits a configured cpu, ram, node type and storage class and
 * writes its details to Terraform state. Configure fills the client and the provider data that
 * Read depends on, so it has to run first. Read decodes the configuration into a FlavorModel,
 * fetches the whole flavor list with flavorPages and getAllFlavors, narrows it with
 * matchingFlavors and copies the single hit back into the same model before storing it. Schema and
 * FlavorModel::Fields name the same twelve attributes, so a change to one needs the same change in
 * the other.
 */
#include <memory>
#include <string>

#include "framework/log/log.h"
#include "framework/validators/validators.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/services/postgrestarnalpha/flavor/flavor.h"
#include "quorvex/internal/services/postgrestarnalpha/flavor/functions.h"
#include "quorvex/internal/services/postgrestarnalpha/flavors/datasources_gen/flavors_data_source_gen.h"
#include "quorvex/internal/services/postgrestarnalpha/flavors/functions.h"
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::postgrestarnalpha::flavor {

namespace datasource = framework::datasource;
namespace schema = framework::schema;
namespace types = framework::types;
namespace value = framework::value;
namespace log = framework::log;
using flavors::datasources_gen::StorageClassesValue;

namespace {

// Serves as both input and output: the project, region, cpu, memory, node type and storage class
// come from the configuration, and Read fills in the remaining fields from the matched flavor.
struct FlavorModel {
  types::String ProjectId;
  types::String Region;
  types::String StorageClass;
  types::Int32 Cpu;
  types::String Description;
  types::String Id;
  types::String FlavorId;
  types::Int32 MaxGb;
  // Bound to the attribute "ram", whereas the plural data source calls the same quantity "memory".
  types::Int32 Memory;
  types::Int32 MinGb;
  types::String NodeType;
  types::List StorageClasses;
  // The table is a function-local static, so it is built once on first use and the returned
  // reference stays valid for later calls. The list entry also names its element type, which has
  // to agree with what StorageClassesOf builds.
  static const types::FieldTable<FlavorModel>& Fields() {
    static const types::FieldTable<FlavorModel> table{
        {"project_id", &FlavorModel::ProjectId},
        {"region", &FlavorModel::Region},
        {"storage_class", &FlavorModel::StorageClass},
        {"cpu", &FlavorModel::Cpu},
        {"description", &FlavorModel::Description},
        {"id", &FlavorModel::Id},
        {"flavor_id", &FlavorModel::FlavorId},
        {"max_gb", &FlavorModel::MaxGb},
        {"ram", &FlavorModel::Memory},
        {"min_gb", &FlavorModel::MinGb},
        {"node_type", &FlavorModel::NodeType},
        {"storage_classes", &FlavorModel::StorageClasses, value::Type::List(StorageClassesValue::ObjectType())},
    };
    return table;
  }
};

// One flag decides both properties: a required attribute is a lookup key the user must set, and
// one that is not required is computed, so it is filled by Read and cannot be configured.
schema::Attribute Text(const char* description, bool required) {
  return schema::StringAttribute{.Required = required, .Computed = !required, .Description = description,
                                 .MarkdownDescription = description};
}

// A lookup key that becomes a segment of the request's path.
schema::Attribute PathSegment(const char* description) {
  return schema::StringAttribute{.Required = true, .Description = description, .MarkdownDescription = description,
                                 .Validators = {framework::validators::StringPathSegment()}};
}

// Follows the same required-or-computed rule as Text, for 32-bit integers.
schema::Attribute Number(const char* description, bool required) {
  return schema::Int32Attribute{.Required = required, .Computed = !required, .Description = description,
                                .MarkdownDescription = description};
}

class flavorDataSource : public datasource::DataSource, public datasource::DataSourceWithConfigure {
 public:
  void Metadata(const base::Context& ctx, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + "_postgrestarnalpha_flavor";
  }

  void Schema(const base::Context& ctx, const datasource::SchemaRequest& req,
              datasource::SchemaResponse& resp) override {
    // The three names nested under "storage_classes" are the keys StorageClassesOf writes, so they
    // have to stay equal to those.
    resp.Schema = schema::Schema{
        .Attributes = {
            {"project_id", PathSegment("The QUORVEX project ID.")},
            {"region", PathSegment("The region which should be addressed")},
            {"cpu", Number("The cpu count of the instance.", true)},
            {"ram", Number("The memory of the instance in Gibibyte.", true)},
            {"storage_class", Text("The storage class the flavor must offer.", true)},
            {"description", Text("The flavor description.", false)},
            {"id", Text("The terraform id of the instance flavor.", false)},
            {"flavor_id", Text("The flavor id of the instance flavor.", false)},
            {"max_gb", Number("maximum storage which can be ordered for the flavor in Gigabyte.", false)},
            {"min_gb", Number("minimum storage which is required to order in Gigabyte.", false)},
            {"node_type", Text("defines the nodeType it can be either single or replica", true)},
            {"storage_classes",
             schema::ListNestedAttribute{
                 .NestedObject = {.Attributes = {{"class", schema::StringAttribute{.Computed = true}},
                                                 {"max_io_per_sec", schema::Int32Attribute{.Computed = true}},
                                                 {"max_through_in_mb", schema::Int32Attribute{.Computed = true}}}},
                 .Computed = true}},
        },
    };
  }

  void Configure(const base::Context& ctx, const datasource::ConfigureRequest& req,
                 datasource::ConfigureResponse& resp) override {
    // The lambda captures ctx and resp by reference, so it may run only while this call is active.
    // Errors from building the client land in the same diagnostics as the rest of the
    // configuration step.
    internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) { return utils::ConfigureClient(ctx, data, resp.Diagnostics); },
        "Postgres Tarn instance client configured");
  }

  // Every failure adds a diagnostic and returns before State.Set, so a lookup that fails leaves no
  // partly filled model in the state.
  void Read(const base::Context& reqCtx, const datasource::ReadRequest& req, datasource::ReadResponse& resp) override {
    FlavorModel model;
    resp.Diagnostics.Append(req.Config.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    base::Context ctx = core::InitProviderContext(reqCtx);
    const std::string projectId = model.ProjectId.ValueString();
    // The resolved region goes into the request, the log fields and the Terraform id; model.Region
    // itself stays as configured.
    const std::string region = providerData.GetRegionWithOverride(model.Region);
    // WithField returns a new context, so the result must be assigned, and this has to happen
    // before flavorPages copies the context into its fetcher.
    ctx = ctx.WithField("project_id", projectId).WithField("region", region);
    const char* summary = "Error reading flavors";
    // Must come before the client is dereferenced below, because the pointer is null until
    // Configure has set it.
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client.get())) {
      return;
    }
    // The fetcher refers to the API object and does not own it, which is fine here because it is
    // used up within this statement while the client member is alive.
    auto all = getAllFlavors(flavorPages(ctx, *client->DefaultAPI(), projectId, region), projectId, region);
    if (!all.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::ReadFailed("getAllFlavors: " + all.error().Message(), all.error()));
      return;
    }
    // The matches are pointers into the vector held by `all`, so `all` has to stay alive and
    // unmodified until the model is filled.
    auto matches = matchingFlavors(*all, model.Cpu.ValueInt32(), model.Memory.ValueInt32(),
                                   model.NodeType.ValueString(), model.StorageClass.ValueString());
    if (matches.empty()) {
      resp.Diagnostics.AddError("get flavor", "could not find requested flavor");
      return;
    }
    // The lookup must be unambiguous: two flavors alike in all four criteria end here instead of
    // the first being picked silently.
    if (matches.size() > 1) {
      resp.Diagnostics.AddError("get flavor", "found too many matching flavors");
      return;
    }
    const api::ListFlavors& f = *matches.front();
    model.Description = types::StringValue(f.Description);
    // The Terraform id is built from project, region and flavor id together, while the service's
    // own id is kept unchanged in flavor_id.
    model.Id = types::StringValue(internal::utils::BuildInternalTerraformId(projectId, region, f.Id));
    model.FlavorId = types::StringValue(f.Id);
    model.MaxGb = types::Int32Value(f.MaxGB);
    model.MinGb = types::Int32Value(f.MinGB);
    // Shares the conversion with the plural data source, so both expose storage classes in the
    // same shape.
    model.StorageClasses = flavors::StorageClassesOf(f);
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn flavors read");
  }

 private:
  // Null until Configure succeeds in setting it.
  std::shared_ptr<api::APIClient> client;
  // Kept after Configure because Read resolves the region through it.
  core::ProviderData providerData;
};

}  // namespace

std::unique_ptr<datasource::DataSource> NewFlavorDataSource() { return std::make_unique<flavorDataSource>(); }

}  // namespace quorvex::internal::services::postgrestarnalpha::flavor
