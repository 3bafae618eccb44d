/*
 * Implements the Terraform resource that creates, reads, changes, deletes and imports one database
 * of a Postgres instance. Configure has to run first, because it fills the client and the provider
 * data that the other operations share. Each operation loads its models, settles the address,
 * calls the service and writes the outcome back as state and identity. Create and Update also wait
 * until the service shows the database before they map the answer. Errors are collected in the
 * response's diagnostics, and an operation returns as soon as one is found there.
 */
#include <memory>
#include <string>
#include <string_view>

#include "framework/log/log.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/services/postgrestarnalpha/database/database.h"
#include "quorvex/internal/services/postgrestarnalpha/database/functions.h"
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"
#include "quorvex/internal/utils/numbered.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"
#include "quorvex/internal/wait/postgrestarnalpha/wait.h"

namespace quorvex::internal::services::postgrestarnalpha::database {

namespace resource = framework::resource;
namespace types = framework::types;
namespace log = framework::log;
namespace waiters = quorvex::internal::wait::postgrestarnalpha;
using resources_gen::DatabaseModel;

// The compiled-in plan-modifier document (planModifiers.yaml).
extern const std::string_view kPlanModifiersYAML;

namespace {

constexpr const char* kCreateSummary = "[database CREATE] error";
constexpr std::string_view kTypeSuffix = "_postgrestarnalpha_database";

// Attaches the address to the context, so that what is logged with it later names the instance
// concerned. The database identifier is added separately, because Create does not know it at
// first.
base::Context WithAddress(const base::Context& ctx, const std::string& projectId, const std::string& instanceId,
                          const std::string& region) {
  return ctx.WithField("project_id", projectId).WithField("instance_id", instanceId).WithField("region", region);
}

// Builds the identity from plain values, all of them known, in the member order of the struct.
// Beware of the order of arguments: region comes before instance here, but after it in
// WithAddress.
DatabaseResourceIdentityModel Identity(const std::string& projectId, const std::string& region,
                                       const std::string& instanceId, int64_t databaseId) {
  return {types::StringValue(projectId), types::StringValue(region), types::StringValue(instanceId),
          types::Int64Value(databaseId)};
}

class databaseResource : public resource::Resource,
                         public resource::ResourceWithConfigure,
                         public resource::ResourceWithImportState,
                         public resource::ResourceWithModifyPlan,
                         public resource::ResourceWithIdentity {
 public:
  void Metadata(const base::Context& ctx, const resource::MetadataRequest& req,
                resource::MetadataResponse& resp) override {
    // The suffix brings its own leading underscore, so a provider type name of "abc" gives
    // "abc_postgrestarnalpha_database".
    resp.TypeName = req.ProviderTypeName + std::string(kTypeSuffix);
  }

  void Schema(const base::Context& ctx, const resource::SchemaRequest& req, resource::SchemaResponse& resp) override {
    // Combines the generated schema with the compiled-in plan modifiers, so a change to how an
    // attribute is planned belongs in that document rather than in the generated code.
    internal::utils::SchemaWithPlanModifiers(resources_gen::DatabaseResourceSchema(ctx), kPlanModifiersYAML, resp);
  }

  void IdentitySchema(const base::Context& ctx, const resource::IdentitySchemaRequest& req,
                      resource::IdentitySchemaResponse& resp) override {
    // The same name is the key for DatabaseID in DatabaseResourceIdentityModel::Fields(), and the
    // two have to agree for the identity to be read and written.
    resp.IdentitySchema = internal::utils::NumberedIdentitySchema("database_id");
  }

  void Configure(const base::Context& ctx, const resource::ConfigureRequest& req,
                 resource::ConfigureResponse& resp) override {
    // Hands over both members to be filled. The callback builds the client from the provider data
    // and reports its problems into this response's diagnostics.
    internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) { return utils::ConfigureClient(ctx, data, resp.Diagnostics); },
        "Postgres Tarn database client configured");
  }

  void ModifyPlan(const base::Context& ctx, const resource::ModifyPlanRequest& req,
                  resource::ModifyPlanResponse& resp) override {
    // Create takes the region straight from the plan, so it has to be settled at this stage.
    internal::utils::ModifyPlanRegion<DatabaseModel>(ctx, req, resp, providerData);
    internal::utils::RefuseForeignIdentifier(req, resp, "database_id", "database");
  }

  // Sends the create, records the new identifier at once, then waits for the database and replaces
  // that first state with what the service reports. The order matters from the moment the call
  // succeeds: a later failure must not lose track of a database that exists.
  void Create(const base::Context& reqCtx, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    DatabaseModel model;
    resp.Diagnostics.Append(req.Plan.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = model.ProjectId.ValueString();
    const std::string instanceId = model.InstanceId.ValueString();
    const std::string region = model.Region.ValueString();
    base::Context ctx = WithAddress(core::InitProviderContext(reqCtx), projectId, instanceId, region);
    // Comes before the first use of client, which stays null until Configure has set it.
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, kCreateSummary, client.get())) {
      return;
    }
    auto payload = toCreatePayload(&model);
    if (!payload.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, kCreateSummary, "Creating API payload: " + payload.error().Message());
      return;
    }
    using internal::utils::Target;
    // Describes the database for the messages that follow. A placeholder stands for the identifier
    // because the service has not assigned one yet.
    const Target target{Target::Kind::kDatabase, internal::utils::Content(model.Name), projectId, region, instanceId,
                        "<database_id>"};
    auto created = client->DefaultAPI()
                       ->CreateDatabaseRequest(ctx, projectId, region, instanceId)
                       .CreateDatabaseRequestPayload(*payload)
                       .Execute();
    if (!created.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, kCreateSummary,
                           internal::utils::CreateCallFailed(created.error(), target));
      return;
    }
    // The service numbers its databases from 1: an id of 0 names none.
    if (created.value()->Id == 0) {
      // Without an identifier there is nothing to put into the state, so Terraform cannot track
      // what may have been created. The message therefore says that a database might exist.
      core::LogAndAddError(ctx, resp.Diagnostics, kCreateSummary,
                           internal::utils::CreateWithoutIdMightExist(
                               "API didn't return database Id. A database might although have been created", target));
      return;
    }
    const int64_t databaseId = created.value()->Id;
    // Rebinding the context carries the new identifier into the log lines and calls that come
    // after.
    ctx = core::LogResponse(ctx.WithField("database_id", databaseId));
    resp.Diagnostics.Append(resp.Identity.Set(Identity(projectId, region, instanceId, databaseId)));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // The database exists from here on: should the wait fail, this state goes
    // back with the error and Terraform keeps the database, tainted.
    model.Id = types::Int64Value(databaseId);
    // Both attributes hold the same number. Setting them here also means that mapResourceFields,
    // which keeps a nonzero Id, will not replace it later.
    model.DatabaseId = types::Int64Value(databaseId);
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // A database just created may not be visible to reads straight away, so not-found answers are
    // tolerated for a limited time instead of ending the wait.
    auto waited = waiters::GetDatabaseByIdWaitHandler(ctx, *client->DefaultAPI(), projectId, region, instanceId,
                                                      databaseId)
                      .SetWaitThroughNotFound(sdk::core::wait::kNewObjectVisibleWithin)
                      .WaitWithContext(ctx);
    if (waited.err) {
      core::LogAndAddError(
          ctx, resp.Diagnostics, kCreateSummary,
          internal::utils::CreateWaitFailed("Getting database details after creation: ", waited.err, target));
      return;
    }
    internal::utils::SayRodeOut(resp.Diagnostics, "create", target, waited.outage);
    // Also turns an owner that was planned as unknown into a known value, since name and owner are
    // taken from the record. A record that is null or has identifier 0 ends up here as an error.
    if (base::Error err = mapResourceFields(waited.record.get(), &model)) {
      core::LogAndAddError(ctx, resp.Diagnostics, kCreateSummary,
                           internal::utils::CreateLeftTainted("map resource fields: " + err.Message(), target));
      return;
    }
    // Overwrites the state saved before the wait, which could still contain an unknown owner.
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn database created");
  }

  // Refreshes the state from the service. The address comes from the stored state; name and owner
  // are replaced by what the service returns, so changes made outside Terraform show up in the
  // next plan.
  void Read(const base::Context& reqCtx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    DatabaseModel model;
    resp.Diagnostics.Append(req.State.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = model.ProjectId.ValueString();
    const std::string instanceId = model.InstanceId.ValueString();
    // The region is resolved through the provider data, whereas Create uses the planned value as
    // it stands.
    const std::string region = providerData.GetRegionWithOverride(model.Region);
    const int64_t databaseId = model.DatabaseId.ValueInt64();
    base::Context ctx = WithAddress(core::InitProviderContext(reqCtx), projectId, instanceId, region)
                            .WithField("database_id", databaseId);
    const char* summary = "Error creating database";
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client.get())) {
      return;
    }
    // The request takes a 32-bit identifier. Without this check the cast below would turn
    // 4294967297 into 1 and read a different database.
    if (!internal::utils::FitsInt32(databaseId)) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           "Getting database details after creation: databaseID too large for int32");
      return;
    }
    // A refresh reads a database that exists already; one gone meanwhile
    // leaves the state, so that the next plan creates it again.
    auto fetched = client->DefaultAPI()
                       ->GetDatabaseRequest(ctx, projectId, region, instanceId, static_cast<int32_t>(databaseId))
                       .Execute();
    if (!fetched.ok()) {
      // A database that no longer exists is not an error, so this path returns without adding a
      // diagnostic. Other failures fall through to the report below.
      if (internal::utils::GoneAlready(ctx, fetched.error(), resp.State)) {
        return;
      }
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::ReadFailed(
                               "Getting database details after creation: " + fetched.error().Message(), fetched.error()));
      return;
    }
    ctx = core::LogResponse(ctx);
    // Must precede the use of the answer's identifier below, because this call is what rules out a
    // null answer and an identifier of 0.
    if (base::Error err = mapResourceFields(fetched.value().get(), &model)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error reading database", "Processing API payload: " + err.Message());
      return;
    }
    resp.Diagnostics.Append(resp.Identity.Set(Identity(projectId, region, instanceId, fetched.value()->Id)));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn database read");
  }

  // Compares the plan with the prior state and sends just the name and owner that changed. The
  // database addressed is the one already managed, whatever the plan says, and the final state
  // comes from the record read after the change.
  void Update(const base::Context& reqCtx, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    DatabaseModel model;
    resp.Diagnostics.Append(req.Plan.Get(&model));
    DatabaseModel prior;
    resp.Diagnostics.Append(req.State.Get(&prior));
    DatabaseResourceIdentityModel identity;
    // Resources stored without an identity arrive with a null one. It is then not decoded, the
    // struct stays empty, and updateAddress falls back to the prior state.
    if (!req.Identity.Raw().IsNull()) {
      resp.Diagnostics.Append(req.Identity.Get(&identity));
    }
    // One check covers the plan, the prior state and the identity, so problems in more than one of
    // them are reported together.
    if (resp.Diagnostics.HasError()) {
      return;
    }
    base::Context ctx = core::InitProviderContext(reqCtx);
    const char* summary = "error updating database";
    // The database is the one already managed; database_id is configurable.
    auto address = updateAddress(providerData, identity, prior);
    if (!address.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Extracting identity data: " + address.error().Message());
      return;
    }
    const std::string projectId = address->projectId;
    const std::string instanceId = address->instanceId;
    const std::string region = address->region;
    const int64_t databaseId = address->number;
    ctx = WithAddress(ctx, projectId, instanceId, region).WithField("database_id", databaseId);
    // Replaces the planned number with the managed one, so the state cannot end up pointing at
    // another database.
    model.DatabaseId = types::Int64Value(databaseId);
    // With a plan of name "db2" and an unknown owner against "db" and "alice", this yields the
    // name alone, and the request leaves the owner as it is.
    UpdateChanges changes = toUpdateChanges(model, prior);
    if (model.Owner.IsUnknown()) {
      // Keeps the known owner in place of the unknown one, which the path without changes relies
      // on because it writes the model without asking the service.
      model.Owner = prior.Owner;
    }
    if (!changes.any) {
      log::Info(ctx, "no modification detected");
      // The plan may still hold the unknown owner; the state may not.
      resp.Diagnostics.Append(resp.State.Set(model));
      return;
    }
    // Placed after the return for an unchanged plan, which makes no call and so needs no client.
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client.get())) {
      return;
    }
    // Guards the cast in the request below, as in Read: a number beyond 32 bits would otherwise
    // address another database.
    if (!internal::utils::FitsInt32(databaseId)) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "databaseID out of bounds for int32");
      return;
    }
    api::UpdateDatabasePartiallyRequestPayload payload;
    // An unset optional stays unset in the payload, which is how an unchanged name or owner is
    // kept apart from one set to an empty string.
    payload.Name = changes.name;
    payload.Owner = changes.owner;
    // The call yields an error or nothing, never a record, so the new values have to be fetched by
    // the wait that follows.
    if (base::Error err = client->DefaultAPI()
                              ->UpdateDatabasePartiallyRequest(ctx, projectId, region, instanceId,
                                                               static_cast<int32_t>(databaseId))
                              .UpdateDatabasePartiallyRequestPayload(payload)
                              .Execute()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, err.Message());
      return;
    }
    ctx = core::LogResponse(ctx);
    // Unlike in Create, not-found answers are not waited through: this database existed before the
    // change, so one that is missing is no matter of delay.
    auto waited = waiters::GetDatabaseByIdWaitHandler(ctx, *client->DefaultAPI(), projectId, region, instanceId,
                                                      databaseId)
                      .WaitWithContext(ctx);
    if (waited.err) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::ChangeWaitFailed(waited.err.Message(), waited.err,
                                                             internal::utils::Change::kUpdate, "database"));
      return;
    }
    internal::utils::SayRodeOut(resp.Diagnostics, "update",
                                {internal::utils::Target::Kind::kDatabase, internal::utils::Content(prior.Name),
                                 projectId, region, instanceId, std::to_string(databaseId)},
                                waited.outage);
    ctx = core::LogResponse(ctx);
    // Name and owner now come from the service rather than the plan, with the quotes around the
    // owner removed.
    if (base::Error err = mapResourceFields(waited.record.get(), &model)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error reading database", "Processing API payload: " + err.Message());
      return;
    }
    resp.Diagnostics.Append(resp.Identity.Set(Identity(projectId, region, instanceId, databaseId)));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn database updated");
  }

  // Deletes the database that the state names, with the identity filling in what the state lacks.
  // A database that is already gone counts as deleted.
  void Delete(const base::Context& reqCtx, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    DatabaseModel model;
    resp.Diagnostics.Append(req.State.Get(&model));
    DatabaseResourceIdentityModel identity;
    // The same guard as in Update: with no stored identity, the address has to come from the state
    // alone.
    if (!req.Identity.Raw().IsNull()) {
      resp.Diagnostics.Append(req.Identity.Get(&identity));
    }
    if (resp.Diagnostics.HasError()) {
      return;
    }
    base::Context ctx = core::InitProviderContext(reqCtx);
    // The state has priority here, the reverse of Update, where the identity goes first.
    auto address = extractIdentityData(providerData, model, identity);
    if (!address.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, "extracting failed",
                           "Extracting identity data: " + address.error().Message());
      return;
    }
    // Checked before anything is sent, since a number cut to 32 bits could delete a different
    // database.
    if (!internal::utils::FitsInt32(address->number)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error in type conversion", "int value too large (databaseId)");
      return;
    }
    ctx = WithAddress(ctx, address->projectId, address->instanceId, address->region)
              .WithField("database_id", address->number);
    const char* summary = "Error deleting database";
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client.get())) {
      return;
    }
    if (base::Error err = client->DefaultAPI()
                              ->DeleteDatabaseRequest(ctx, address->projectId, address->region, address->instanceId,
                                                      static_cast<int32_t>(address->number))
                              .Execute()) {
      // If the service no longer knows the database, the goal is already reached and no error is
      // added. Both outcomes return here, so the success message below is logged just for a delete
      // that this call carried out.
      if (!internal::utils::GoneAlready(ctx, err, resp.State)) {
        core::LogAndAddError(ctx, resp.Diagnostics, summary, "Calling API: " + err.Message());
      }
      return;
    }
    ctx = core::LogResponse(ctx);
    log::Info(ctx, "Postgres Tarn database deleted");
  }

  void ImportState(const base::Context& reqCtx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    base::Context ctx = core::InitProviderContext(reqCtx);
    // The member pointer tells the shared import code where this identity keeps its number. Name
    // and owner are not known at this point; Terraform follows an import with a read, which
    // supplies them.
    internal::utils::ImportNumbered<DatabaseResourceIdentityModel>(ctx, req, resp, "database", "database_id",
                                                              &DatabaseResourceIdentityModel::DatabaseID);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn database state imported");
  }

 private:
  // Null until Configure succeeds, which is why the operations that call the service test it
  // first.
  std::shared_ptr<api::APIClient> client;
  core::ProviderData providerData;
};

}  // namespace

// The new resource has no client yet and becomes usable once the framework has called Configure on
// it.
std::unique_ptr<resource::Resource> NewDatabaseResource() { return std::make_unique<databaseResource>(); }

}  // namespace quorvex::internal::services::postgrestarnalpha::database
