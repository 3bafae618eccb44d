/*
 * Plans, creates, reads, deletes and imports one SQL Server database for Terraform; an update
 * always ends in an error. Configure fills the client and the provider data that the later calls
 * share, and Create, Read and Delete stop with an error while the client is null. Create writes
 * the state twice: once as soon as the API has returned an id, and again after the wait and the
 * checks have passed. Read and Delete take their address from the identity or the prior state.
 * ImportState writes just the four address attributes and leaves the rest to the read that
 * Terraform runs after an import.
 */
#pragma once

// The SQL Server database resource of either generation: one implementation,
// its generation's client, records, waits and schemas taken from `Gen`
// (utils::KindGeneration) and the differences table (differences.h).

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "framework/log/log.h"
#include "framework/path/path.h"
#include "framework/resource/resource.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/services/sqlservertarn/database/functions.h"
#include "quorvex/internal/services/sqlservertarn/utils/client.h"
#include "quorvex/internal/services/sqlservertarn/utils/update.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::sqlservertarn::database {

namespace resource = framework::resource;

namespace detail {

// The identity that a model's addressing values make; unknown parts are null.
template <typename Model>
DatabaseResourceIdentityModel plannedIdentity(const Model& plan) {
  // An instance id can be unknown while planning, for example when the instance is created in the
  // same run. Only an unknown value is changed; a known or null one passes through.
  auto known = [](const types::String& v) { return v.IsUnknown() ? types::StringNull() : v; };
  // The braces fill the identity by position: project, region, instance, name. The name comes from
  // Name here, while stateIdentity takes DatabaseName.
  return {plan.ProjectId, plan.Region, known(plan.InstanceId), known(plan.Name)};
}

// Reads DatabaseName rather than Name, because that is the attribute ImportState writes, and
// Create copies Name into it.
template <typename Model>
DatabaseResourceIdentityModel stateIdentity(const Model& state) {
  return {state.ProjectId, state.Region, state.InstanceId, state.DatabaseName};
}

// All four parameters are strings, so two swapped arguments would still compile. The order is
// project, region, instance, name.
inline DatabaseResourceIdentityModel identityOf(const std::string& projectId, const std::string& region,
                                                const std::string& instanceId, const std::string& name) {
  return {types::StringValue(projectId), types::StringValue(region), types::StringValue(instanceId),
          types::StringValue(name)};
}

// Takes the instance before the region, unlike identityOf and the API requests. The fields are on
// the returned context, so callers must go on with that one.
inline base::Context withAddress(const base::Context& ctx, const std::string& projectId, const std::string& instanceId,
                                 const std::string& region, const std::string& name) {
  return ctx.WithField("project_id", projectId)
      .WithField("instance_id", instanceId)
      .WithField("region", region)
      .WithField("database_name", name);
}

// Where a managed database lives: the identity's values where Terraform sent
// one, else the prior state's.
template <typename Model>
DatabaseResourceIdentityModel addressOf(const framework::tfsdk::ResourceIdentity& sent, const Model& prior,
                                        framework::diag::Diagnostics& diags) {
  DatabaseResourceIdentityModel identity;
  // A failed Get only adds to diags and an address is still returned, so callers must check diags
  // before they use it.
  if (!sent.Raw().IsNull()) {
    diags.Append(sent.Get(&identity));
  }
  namespace steps = quorvex::internal::utils;
  // The choice is made for each part on its own. With no identity sent, the identity is still as
  // built and the prior state supplies the address.
  return {types::StringValue(steps::IdentifierFrom(identity.ProjectID, prior.ProjectId)),
          types::StringValue(steps::IdentifierFrom(identity.Region, prior.Region)),
          types::StringValue(steps::IdentifierFrom(identity.InstanceID, prior.InstanceId)),
          types::StringValue(steps::IdentifierFrom(identity.DatabaseName, prior.DatabaseName))};
}

}  // namespace detail

// Gen has to supply Api, Waits, ResourceModel, kGeneration, ResourceSchema and PlanModifiers. The
// extra bases add the optional steps: configuring, importing, changing the plan and keeping an
// identity.
template <typename Gen>
class databaseResource : public resource::Resource,
                         public resource::ResourceWithConfigure,
                         public resource::ResourceWithImportState,
                         public resource::ResourceWithModifyPlan,
                         public resource::ResourceWithIdentity {
  using Api = typename Gen::Api;
  using Waits = typename Gen::Waits;
  using Model = typename Gen::ResourceModel;
  // Must be a compile-time constant, since `if constexpr` branches on table entries picked with
  // it. A branch that is switched off is not instantiated, so Waits needs a user wait only in a
  // generation that waits for the owner.
  static constexpr Generation G = Gen::kGeneration;

 public:
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + std::string(kDatabase.typeSuffix[G]);
  }

  void Schema(const base::Context& ctx, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    quorvex::internal::utils::SchemaWithPlanModifiers(Gen::ResourceSchema(ctx), Gen::PlanModifiers(), resp);
  }

  void IdentitySchema(const base::Context&, const resource::IdentitySchemaRequest&,
                      resource::IdentitySchemaResponse& resp) override {
    // An import by identity needs all four parts, because each request for a single database is
    // addressed by all of them.
    resp.IdentitySchema.Attributes = {
        {"project_id", {.RequiredForImport = true}},
        {"region", {.RequiredForImport = true}},
        {"instance_id", {.RequiredForImport = true}},
        {"database_name", {.RequiredForImport = true}},
    };
  }

  void Configure(const base::Context& ctx, const resource::ConfigureRequest& req,
                 resource::ConfigureResponse& resp) override {
    // The callback builds the client for this generation's Api and reports failures through
    // resp.Diagnostics, which it captures by reference, so it must not outlive this call.
    quorvex::internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) {
          return utils::NewClient<Api>(ctx, data, resp.Diagnostics, utils::Failure::kAdded);
        },
        kDatabase.resourceConfigured[G]);
  }

  void ModifyPlan(const base::Context& ctx, const resource::ModifyPlanRequest& req,
                  resource::ModifyPlanResponse& resp) override {
    // A null configuration means that the resource is being destroyed, so there is no region to
    // adapt and no name to check.
    if (req.Config.Raw().IsNull()) {
      return;
    }
    Model config;
    resp.Diagnostics.Append(req.Config.Get(&config));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // A local copy: changes made to it reach Terraform through the Plan.Set at the end of this
    // method.
    Model plan;
    resp.Diagnostics.Append(req.Plan.Get(&plan));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    quorvex::internal::utils::AdaptRegion(ctx, config.Region, plan.Region, providerData.GetRegion(), resp);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // Without a prior state the resource is being created. `prior` then stays as built, and the
    // name check below receives its unset names.
    const bool creates = req.State.Raw().IsNull();
    Model prior;
    if (!creates) {
      resp.Diagnostics.Append(req.State.Get(&prior));
      if (resp.Diagnostics.HasError()) {
        return;
      }
    }
    // Runs before the identity is planned, so a refused name never gets into it.
    refuseForeignDatabaseName(config.DatabaseName, plan.Name, prior.Name, prior.DatabaseName, resp.Diagnostics);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    if constexpr (kDatabase.plansIdentity[G]) {
      // Terraform refuses a planned identity that differs from the prior one,
      // also on the way to a replacement: a changed name keeps the prior one.
      const DatabaseResourceIdentityModel planned = detail::plannedIdentity(plan);
      // An instance id that is still unknown is null in `planned` and so differs from a known
      // prior one as well; the identity is then left as it came. On a create there is no prior
      // identity to protect.
      if (creates || planned == detail::stateIdentity(prior)) {
        resp.Diagnostics.Append(resp.Identity.Set(planned));
        if (resp.Diagnostics.HasError()) {
          return;
        }
      }
    }
    resp.Diagnostics.Append(resp.Plan.Set(plan));
  }

  // The order of the steps decides what an error leaves behind. Up to the reply with the id, a
  // failure returns no state; after the first State.Set, each failure returns the state written
  // there.
  void Create(const base::Context& reqCtx, const resource::CreateRequest& req,
              resource::CreateResponse& resp) override {
    Model model;
    resp.Diagnostics.Append(req.Plan.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = model.ProjectId.ValueString();
    const std::string region = model.Region.ValueString();
    const std::string instanceId = model.InstanceId.ValueString();
    const std::string name = model.Name.ValueString();
    base::Context ctx = core::InitProviderContext(reqCtx)
                            .WithField("project_id", projectId)
                            .WithField("region", region)
                            .WithField("instance_id", instanceId)
                            .WithField("database_name", name);
    const char* summary = "DB create error";
    // Has to come before the first use of `client`, which is dereferenced below without another
    // check.
    if (!quorvex::internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client != nullptr)) {
      return;
    }
    // Checked before any request goes out, so a value out of range costs no owner wait and creates
    // nothing.
    if (auto outOfRange = compatibilityOutOfRange(model.Compatibility)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error creating database", *outOfRange);
      return;
    }
    const auto payload = toCreatePayload<typename Api::CreateDatabaseRequestPayload>(model);
    // A database is imported by its name, which the configuration gives.
    using quorvex::internal::utils::Target;
    const Target target{Target::Kind::kDatabase, name, projectId, region, instanceId, name};
    if constexpr (kDatabase.waitsForOwner[G]) {
      // The wait takes the instance before the region, while the create request below takes the
      // region first. Both are strings, so the compiler would not notice a swap.
      auto owner = Waits::WaitForUserWaitHandler(ctx, *client->DefaultAPI(), projectId, instanceId, region,
                                                 model.Owner.ValueString());
      owner.SetSleepBeforeWait(std::chrono::seconds(10));
      auto found = owner.WaitWithContext(ctx);
      // No database has been requested yet, so the error goes back without any state.
      if (found.err) {
        core::LogAndAddError(ctx, resp.Diagnostics, summary, "Calling API: " + found.err.Message());
        return;
      }
      quorvex::internal::utils::SayRodeOut(resp.Diagnostics, "create", target, found.outage);
    }
    auto created = client->DefaultAPI()
                       ->CreateDatabaseRequest(ctx, projectId, region, instanceId)
                       .CreateDatabaseRequestPayload(payload)
                       .Execute();
    if (!created.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           quorvex::internal::utils::CreateCallFailed(created.error(), target));
      return;
    }
    // An id of 0 counts as no id. The method returns before any state is written, since there is
    // no id to record, and the message warns that a database may exist all the same.
    if (created.value()->Id == 0) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error creating database",
                           quorvex::internal::utils::CreateWithoutIdMightExist(
                               "API didn't return database Id. A database might have been created", target));
      return;
    }
    const int64_t databaseId = created.value()->Id;
    // From here on the log fields carry the database id too, including those of the wait and the
    // later errors.
    ctx = core::LogResponse(ctx.WithField("database_id", databaseId));
    // Uses the same four values that the request was sent with, and is set before the wait so that
    // a failed wait still leaves an identity.
    resp.Diagnostics.Append(resp.Identity.Set(detail::identityOf(projectId, region, instanceId, name)));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // The database exists from here on: should the wait or a check fail, this
    // state goes back with the error and Terraform keeps the database, tainted.
    model.Id = types::Int64Value(databaseId);
    // Read and Delete fall back to DatabaseName from the prior state. Without this line a database
    // whose wait failed would have no name there to be found or deleted by.
    model.DatabaseName = types::StringValue(name);
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    auto waited = Waits::CreateDatabaseWaitHandler(ctx, *client->DefaultAPI(), projectId, region, instanceId, name)
                      .WaitWithContext(ctx);
    // Returns with the first state in place, so the next run can deal with the database that was
    // already requested.
    if (waited.err) {
      core::LogAndAddError(
          ctx, resp.Diagnostics, summary,
          quorvex::internal::utils::CreateWaitFailed("Database creation waiting: ", waited.err, target));
      return;
    }
    quorvex::internal::utils::SayRodeOut(resp.Diagnostics, "create", target, waited.outage);
    // Must run before mapResourceFields, which writes into `model`: the check needs the planned
    // values and the id from the create reply to compare the finished record with.
    if (auto mismatch = createdMismatch(G, *waited.record, databaseId, model)) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           quorvex::internal::utils::CreateLeftTainted(*mismatch, target));
      return;
    }
    // The record from the wait is the default source for the state; a generation that reads again
    // replaces it below.
    std::shared_ptr<typename Api::GetDatabaseResponse> record = waited.record;
    if constexpr (kDatabase.rereadsAfterWait[G]) {
      auto fetched = client->DefaultAPI()->GetDatabaseRequest(ctx, projectId, region, instanceId, name).Execute();
      if (!fetched.ok()) {
        core::LogAndAddError(ctx, resp.Diagnostics, "Error creating database",
                             quorvex::internal::utils::CreateLeftTainted(
                                 "Getting database details after creation: " + fetched.error().Message(), target));
        return;
      }
      record = std::move(fetched).value();
    }
    // Maps into the local model, so if this fails the response still holds the state written
    // before the wait.
    if (base::Error err = mapResourceFields(G, record.get(), &model, region)) {
      core::LogAndAddError(
          ctx, resp.Diagnostics, "Error creating database",
          quorvex::internal::utils::CreateLeftTainted("Processing API payload: " + err.Message(), target));
      return;
    }
    // Replaces the first state with the one filled from the API's record.
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    framework::log::Info(ctx, kDatabase.created[G]);
  }

  void Read(const base::Context& reqCtx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    Model model;
    resp.Diagnostics.Append(req.State.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // Decides which database is read, so its errors are checked before any request is built from
    // it.
    const DatabaseResourceIdentityModel at = detail::addressOf(req.Identity, model, resp.Diagnostics);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = at.ProjectID.ValueString();
    const std::string instanceId = at.InstanceID.ValueString();
    const std::string region = at.Region.ValueString();
    const std::string name = at.DatabaseName.ValueString();
    base::Context ctx = detail::withAddress(core::InitProviderContext(reqCtx), projectId, instanceId, region, name);
    const char* summary = "Error reading database";
    if (!quorvex::internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client != nullptr)) {
      return;
    }
    auto fetched = client->DefaultAPI()->GetDatabaseRequest(ctx, projectId, region, instanceId, name).Execute();
    if (!fetched.ok()) {
      // A database that no longer exists is not an error for a read. The helper is handed the
      // state, and nothing below touches it in this case.
      if (quorvex::internal::utils::GoneAlready(ctx, fetched.error(), resp.State)) {
        return;
      }
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           quorvex::internal::utils::ReadFailed("Calling API: " + fetched.error().Message(),
                                                                fetched.error()));
      return;
    }
    ctx = core::LogResponse(ctx);
    // `model` still holds the prior state here, so a field that the mapping does not write keeps
    // its earlier value.
    if (base::Error err = mapResourceFields(G, fetched.value().get(), &model, region)) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Processing API payload: " + err.Message());
      return;
    }
    // Stores the address that the request really used, so a state that came without an identity
    // gets one on its next read.
    resp.Diagnostics.Append(resp.Identity.Set(at));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    framework::log::Info(ctx, kDatabase.read[G]);
  }

  // Uses neither the client nor the request and writes no state: whatever change arrives here ends
  // in this error.
  void Update(const base::Context& ctx, const resource::UpdateRequest&, resource::UpdateResponse& resp) override {
    core::LogAndAddError(ctx, resp.Diagnostics, "Error updating database",
                         utils::UpdateRefusal(kDatabase.updateDetail[G], "database"));
  }

  void Delete(const base::Context& reqCtx, const resource::DeleteRequest& req,
              resource::DeleteResponse& resp) override {
    Model model;
    resp.Diagnostics.Append(req.State.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const DatabaseResourceIdentityModel at = detail::addressOf(req.Identity, model, resp.Diagnostics);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = at.ProjectID.ValueString();
    const std::string instanceId = at.InstanceID.ValueString();
    const std::string region = at.Region.ValueString();
    const std::string name = at.DatabaseName.ValueString();
    base::Context ctx = detail::withAddress(core::InitProviderContext(reqCtx), projectId, instanceId, region, name);
    const char* summary = "Error deleting database";
    if (!quorvex::internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client != nullptr)) {
      return;
    }
    // The call returns the error itself, and an empty one means success. There is no wait
    // afterwards: the resource leaves the state once the API has accepted the request.
    if (base::Error err =
            client->DefaultAPI()->DeleteDatabaseRequest(ctx, projectId, region, instanceId, name).Execute()) {
      // A database that is already gone counts as deleted and adds no error here. Both outcomes
      // return, so the lines below run only after a successful call.
      if (!quorvex::internal::utils::GoneAlready(ctx, err, resp.State)) {
        core::LogAndAddError(ctx, resp.Diagnostics, summary,
                             fmt::format("Calling API: {}\nname: {}, region: {}, instanceId: {}", err.Message(), name,
                                         region, instanceId));
      }
      return;
    }
    ctx = core::LogResponse(ctx);
    resp.State.RemoveResource();
    framework::log::Info(ctx, kDatabase.deleted[G]);
  }

  void ImportState(const base::Context& reqCtx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    base::Context ctx = core::InitProviderContext(reqCtx);
    DatabaseResourceIdentityModel identity;
    // A non-empty import ID takes precedence; the identity is read only when there is none.
    if (!req.ID.empty()) {
      auto parts = splitImportIdentifier(req.ID);
      if (!parts.ok()) {
        core::LogAndAddError(ctx, resp.Diagnostics, "Error importing database", parts.error().Message());
        return;
      }
      // The parts come in the order project, region, instance, name, which is also the order
      // identityOf expects.
      const auto& [projectId, region, instanceId, name] = *parts;
      identity = detail::identityOf(projectId, region, instanceId, name);
    } else {
      resp.Diagnostics.Append(req.Identity.Get(&identity));
      if (resp.Diagnostics.HasError()) {
        return;
      }
    }
    // Rebuilds each value from its text, so the state receives known strings whichever way the
    // identity was obtained.
    auto text = [](const types::String& v) { return types::StringValue(v.ValueString()); };
    resp.Diagnostics.Append(resp.State.SetAttribute(framework::path::Root("project_id"), text(identity.ProjectID)));
    resp.Diagnostics.Append(resp.State.SetAttribute(framework::path::Root("region"), text(identity.Region)));
    resp.Diagnostics.Append(resp.State.SetAttribute(framework::path::Root("instance_id"), text(identity.InstanceID)));
    resp.Diagnostics.Append(
        resp.State.SetAttribute(framework::path::Root("database_name"), text(identity.DatabaseName)));
    // Only the ID form has to write the identity. In the other form it came with the request.
    if (!req.ID.empty()) {
      resp.Diagnostics.Append(resp.Identity.Set(identity));
      if (resp.Diagnostics.HasError()) {
        return;
      }
    }
    framework::log::Info(ctx, kDatabase.imported[G]);
  }

 private:
  // Null until Configure has succeeded in building a client, hence the RequireClient checks.
  std::shared_ptr<typename Api::APIClient> client;
  core::ProviderData providerData;
};

// Gen cannot be deduced from arguments, so the caller names the generation explicitly.
template <typename Gen>
std::unique_ptr<resource::Resource> NewDatabaseResource() {
  return std::make_unique<databaseResource<Gen>>();
}

}  // namespace quorvex::internal::services::sqlservertarn::database
