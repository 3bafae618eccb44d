/*
 * Manages a SQL Server instance for Terraform from plan to import, written once as a template over
 * the API generation. Configure fills the client and the provider data that later calls share, and
 * Create, Read, Update and Delete stop with an error when the client is missing. Create, Update
 * and Delete send a request and then wait for the service to finish before they record the
 * outcome; Create also stores a partial state before its wait. Read and Update end in the same
 * helper, which maps the record and writes identity and state.
 */
#pragma once

// The SQL Server instance resource of either generation: one implementation,
// its generation's client, records, texts and rules taken from `Gen`
// (InstanceGeneration) and the differences table (differences.h).

#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "framework/log/log.h"
#include "framework/path/path.h"
#include "framework/resource/resource.h"
#include "framework/types/types.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/services/sqlservertarn/instance/differences.h"
#include "quorvex/internal/services/sqlservertarn/instance/functions.h"
#include "quorvex/internal/services/sqlservertarn/instance/generation.h"
#include "quorvex/internal/services/sqlservertarn/utils/client.h"
#include "quorvex/internal/utils/steps.h"
#include "sdk/core/operation/operation.h"

namespace quorvex::internal::services::sqlservertarn::instance {

// The identifiers Terraform keeps as the identity beside the state. Create, Read and Update write
// it, Update and Delete prefer it to the prior state, and ImportState can start from it alone.
struct InstanceResourceIdentityModel {
  // Create and WriteRead fill these members by position. All three have the same type, so a
  // changed order would still compile and would store, say, a region as the project.
  framework::types::String ProjectID;
  framework::types::String Region;
  framework::types::String InstanceID;
  static const framework::types::FieldTable<InstanceResourceIdentityModel>& Fields();
};

// Where a managed instance lives.
struct InstanceAddress {
  // Also filled by position, in the order project, region, instance: the import id "p,r,i" becomes
  // {"p", "r", "i"}.
  std::string projectId, region, instanceId;
};

namespace detail {
// Each identifier from the identity when it is there, else from the prior state.
InstanceAddress AddressOf(const InstanceResourceIdentityModel& identity, const framework::types::String& projectId,
                          const framework::types::String& region, const framework::types::String& instanceId);
base::Context WithAddressFields(const base::Context& ctx, const InstanceAddress& at);
framework::diag::Diagnostics SetImported(framework::tfsdk::State& state, const InstanceAddress& at);
void IdentitySchema(framework::schema::IdentitySchema& identity);
}  // namespace detail

// `Gen` supplies the types: Api for client and payloads, Waits for the wait handlers, Model for
// plan and state. What differs only in text or in a yes or no is looked up in kInstance.
template <typename Gen>
class instanceResource : public framework::resource::Resource,
                         public framework::resource::ResourceWithConfigure,
                         public framework::resource::ResourceWithImportState,
                         public framework::resource::ResourceWithModifyPlan,
                         public framework::resource::ResourceWithIdentity {
  using Api = typename Gen::Api;
  using Waits = typename Gen::Waits;
  using Model = typename Gen::ResourceModel;
  // Picks the generation's entry in the rows of kInstance. It must stay a compile-time constant,
  // because toCreatePayload takes it as a template argument.
  static constexpr Generation G = Gen::kGeneration;

 public:
  void Metadata(const base::Context& ctx, const framework::resource::MetadataRequest& req,
                framework::resource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + std::string(kInstance.typeSuffix[G]);
  }

  void Schema(const base::Context& ctx, const framework::resource::SchemaRequest& req,
              framework::resource::SchemaResponse& resp) override {
    // Uses neither the client nor the provider data, so the schema can be asked for before
    // Configure has run.
    internal::utils::SchemaWithPlanModifiers(Gen::ResourceSchema(ctx), Gen::PlanModifiers(), resp);
  }

  void IdentitySchema(const base::Context& ctx, const framework::resource::IdentitySchemaRequest& req,
                      framework::resource::IdentitySchemaResponse& resp) override {
    detail::IdentitySchema(resp.IdentitySchema);
  }

  void Configure(const base::Context& ctx, const framework::resource::ConfigureRequest& req,
                 framework::resource::ConfigureResponse& resp) override {
    // The helper gets both members to fill and calls the lambda to build the client. Empty
    // provider data is no error here: the client then stays null, and the operations report it
    // through RequireClient.
    internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) {
          return utils::NewClient<Api>(ctx, data, resp.Diagnostics, utils::Failure::kAdded);
        },
        kInstance.resourceConfigured[G]);
  }

  void ModifyPlan(const base::Context& ctx, const framework::resource::ModifyPlanRequest& req,
                  framework::resource::ModifyPlanResponse& resp) override {
    internal::utils::ModifyPlanRegion<Model>(ctx, req, resp, providerData);
    // The user can set instance_id, so a plan may carry an id that belongs to another instance.
    // This check works at plan time; Update does not lean on it and takes its address from the
    // identity or the prior state.
    internal::utils::RefuseForeignIdentifier(req, resp, "instance_id", "instance");
  }

  // The state is written twice: with the identifiers as soon as the service has named the
  // instance, and in full after the wait. An error before the first write leaves no state, while
  // an error after it leaves the instance recorded, so new steps must go on the right side of that
  // write.
  void Create(const base::Context& reqCtx, const framework::resource::CreateRequest& req,
              framework::resource::CreateResponse& resp) override {
    namespace types = framework::types;
    Model model;
    resp.Diagnostics.Append(req.Plan.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // The create summary differs between the generations; the other operations use one fixed text
    // for both.
    const std::string summary(kInstance.createSummary[G]);
    const std::string projectId = internal::utils::Content(model.ProjectId);
    // The region is taken from the plan as it stands. The provider's default is not consulted
    // here, so it has to be in the plan by now.
    const std::string region = internal::utils::Content(model.Region);
    base::Context ctx = core::InitProviderContext(reqCtx).WithField("project_id", projectId).WithField("region", region);
    // Has to come before the first use of `client`, which is null when no provider data arrived.
    // The helper adds the error itself, so a plain return is enough.
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client != nullptr)) {
      return;
    }
    auto payload = toCreatePayload<typename Api::CreateInstanceRequestPayload, G>(ctx, model);
    if (!payload.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Creating API payload: " + payload.error().Message());
      return;
    }
    using internal::utils::Target;
    // Names the instance in this method's messages. It is built before the call, when no id exists
    // yet, so a placeholder takes the id's place.
    const Target target{Target::Kind::kInstance, internal::utils::Content(model.Name), projectId, region, "",
                        "<instance_id>"};
    auto created =
        client->DefaultAPI()->CreateInstanceRequest(ctx, projectId, region).CreateInstanceRequestPayload(*payload).Execute();
    if (!created.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, internal::utils::CreateCallFailed(created.error(), target));
      return;
    }
    ctx = core::LogResponse(ctx);
    // Without an id there is nothing to wait for and no address to store, so this ends before
    // identity and state are written.
    if (created.value()->Id.empty()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, internal::utils::CreateWithoutId("", target));
      return;
    }
    const InstanceAddress at{projectId, region, created.value()->Id};
    resp.Diagnostics.Append(resp.Identity.Set(InstanceResourceIdentityModel{
        types::StringValue(at.projectId), types::StringValue(at.region), types::StringValue(at.instanceId)}));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // From here on the instance exists and is billed: if the wait fails, this
    // state goes back with the error and Terraform keeps the instance, tainted.
    model.Id = types::StringValue(at.instanceId);
    // Id and InstanceId hold the same value. InstanceId is the one that Read builds its address
    // from, so it must be in the state even when the wait below fails.
    model.InstanceId = types::StringValue(at.instanceId);
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // The result has three parts: `err` ends the operation, `outage` is passed on to the user even
    // when the wait succeeded, and `record` is the instance to map.
    auto waited = Waits::CreateInstanceWaitHandler(ctx, *client->DefaultAPI(), at.projectId, at.region, at.instanceId)
                      .WaitWithContext(ctx);
    if (waited.err) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::CreateWaitFailed("Instance creation waiting: ", waited.err, target));
      return;
    }
    internal::utils::SayRodeOut(resp.Diagnostics, "create", target, waited.outage);
    // A wait without an error can still bring no usable record. The check also protects the
    // dereference below, and its text speaks of a tainted instance because the partial state is
    // already stored.
    if (waited.record == nullptr || waited.record->Id.empty()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::CreateLeftTainted("Instance creation waiting: returned id is nil", target));
      return;
    }
    // The model still holds the planned values at this point, and the record is mapped on top of
    // them.
    if (base::Error err = mapResponseToModel(ctx, *waited.record, model, resp.Diagnostics)) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::CreateLeftTainted("processing API payload: " + err.Message(), target));
      return;
    }
    // Replaces the partial state that was written before the wait.
    resp.Diagnostics.Append(resp.State.Set(model));
    framework::log::Info(ctx, kInstance.created[G]);
  }

  // Refreshes the state from the service. The address comes from the state alone; unlike Update
  // and Delete, a sent identity has no say in which instance is fetched.
  void Read(const base::Context& reqCtx, const framework::resource::ReadRequest& req,
            framework::resource::ReadResponse& resp) override {
    Model model;
    resp.Diagnostics.Append(req.State.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // Only its diagnostics count; Terraform before 1.12 sends none.
    if (kInstance.readReadsIdentity[G] && !req.Identity.Raw().IsNull()) {
      InstanceResourceIdentityModel identity;
      resp.Diagnostics.Append(req.Identity.Get(&identity));
      if (resp.Diagnostics.HasError()) {
        return;
      }
    }
    const InstanceAddress at{internal::utils::Content(model.ProjectId), internal::utils::Content(model.Region),
                             internal::utils::Content(model.InstanceId)};
    const std::string summary = "Error reading instance";
    base::Context ctx = detail::WithAddressFields(core::InitProviderContext(reqCtx), at);
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client != nullptr)) {
      return;
    }
    auto fetched = client->DefaultAPI()->GetInstanceRequest(ctx, at.projectId, at.region, at.instanceId).Execute();
    if (!fetched.ok()) {
      // An instance that no longer exists is not a failure of the read: the method returns without
      // an error, and the helper is handed the response state for this case.
      if (internal::utils::GoneAlready(ctx, fetched.error(), resp.State)) {
        return;
      }
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::ReadFailed(fetched.error().Message(), fetched.error()));
      return;
    }
    ctx = core::LogResponse(ctx);
    // The reply may hold no instance; WriteRead checks the pointer before using it.
    WriteRead(ctx, fetched.value().get(), model, at, summary, resp, kInstance.read[G]);
  }

  // Works with two models: `model` holds the wanted values and becomes the new state, `prior` only
  // tells which instance is meant and what it was called.
  void Update(const base::Context& reqCtx, const framework::resource::UpdateRequest& req,
              framework::resource::UpdateResponse& resp) override {
    Model model;
    resp.Diagnostics.Append(req.Plan.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // The managed instance, never the plan's instance_id: that one is
    // configurable and could name another instance.
    Model prior;
    resp.Diagnostics.Append(req.State.Get(&prior));
    // Errors from reading the state and from reading the identity are gathered first and checked
    // once. After a failure `at` may be incomplete, so it must not be used before that check.
    InstanceAddress at = Address(req.Identity, prior, resp.Diagnostics);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string summary = "Error updating instance";
    base::Context ctx = detail::WithAddressFields(core::InitProviderContext(reqCtx), at);
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client != nullptr)) {
      return;
    }
    auto payload = toUpdatePayload<typename Api::UpdateInstanceRequestPayload>(ctx, model, resp.Diagnostics);
    if (!payload.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Creating API payload: " + payload.error().Message());
      return;
    }
    // This call returns just an error and no record, so the instance that is mapped at the end has
    // to come from the wait.
    if (base::Error err = client->DefaultAPI()
                              ->UpdateInstanceRequest(ctx, at.projectId, at.region, at.instanceId)
                              .UpdateInstanceRequestPayload(*payload)
                              .Execute()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, err.Message());
      return;
    }
    ctx = core::LogResponse(ctx);
    auto waited = Waits::UpdateInstanceWaitHandler(ctx, *client->DefaultAPI(), at.projectId, at.region, at.instanceId)
                      .WaitWithContext(ctx);
    // Returns before identity or state are written, so planned values are not recorded as applied
    // when the wait fails.
    if (waited.err) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::ChangeWaitFailed("Instance update waiting: " + waited.err.Message(),
                                                             waited.err, internal::utils::Change::kUpdate, "instance"));
      return;
    }
    internal::utils::SayRodeOut(resp.Diagnostics, "update", Managed(prior, at), waited.outage);
    WriteRead(ctx, waited.record.get(), model, at, summary, resp, kInstance.updated[G]);
  }

  // The resource leaves the state when the wait has ended without error and without a record, or
  // when the service says that the instance is already gone. Every other outcome adds an error.
  void Delete(const base::Context& reqCtx, const framework::resource::DeleteRequest& req,
              framework::resource::DeleteResponse& resp) override {
    Model prior;
    resp.Diagnostics.Append(req.State.Get(&prior));
    InstanceAddress at = Address(req.Identity, prior, resp.Diagnostics);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string summary = "Error deleting instance";
    base::Context ctx = detail::WithAddressFields(core::InitProviderContext(reqCtx), at);
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client != nullptr)) {
      return;
    }
    if (base::Error err =
            client->DefaultAPI()->DeleteInstanceRequest(ctx, at.projectId, at.region, at.instanceId).Execute()) {
      // Already gone is what a delete wants, so this case adds no error and skips the wait.
      if (!internal::utils::GoneAlready(ctx, err, resp.State)) {
        core::LogAndAddError(ctx, resp.Diagnostics, summary, "Calling API: " + err.Message());
      }
      return;
    }
    ctx = core::LogResponse(ctx);
    auto waited = Waits::DeleteInstanceWaitHandler(ctx, *client->DefaultAPI(), at.projectId, at.region, at.instanceId)
                      .WaitWithContext(ctx);
    if (waited.err) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::ChangeWaitFailed("Instance deletion waiting: " + waited.err.Message(),
                                                             waited.err, internal::utils::Change::kDelete, "instance"));
      return;
    }
    internal::utils::SayRodeOut(resp.Diagnostics, "destroy", Managed(prior, at), waited.outage);
    // The reverse of Create and Update: here a null record is the good result, and a record counts
    // as an error.
    if (waited.record != nullptr) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "wait handler returned non nil result");
      return;
    }
    // Stays behind all the error returns. Removed earlier, an instance whose deletion failed would
    // be lost to Terraform while it still exists.
    resp.State.RemoveResource();
    framework::log::Info(ctx, kInstance.deleted[G]);
  }

  // Accepts a string id or an identity; a non-empty string wins and the identity is then not
  // looked at. Neither way needs the client, since the service is not asked whether the instance
  // exists.
  void ImportState(const base::Context& reqCtx, const framework::resource::ImportStateRequest& req,
                   framework::resource::ImportStateResponse& resp) override {
    base::Context ctx = core::InitProviderContext(reqCtx);
    if (!req.ID.empty()) {
      // "p,r,i" gives three non-empty parts and passes. "p,r" has too few parts, "p,r,i,x" too
      // many, and "p,,i" an empty region, so all of these are refused.
      std::vector<std::string> parts = base::Split(req.ID, ",");
      if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) {
        core::LogAndAddError(ctx, resp.Diagnostics, "Error importing instance",
                             "Expected import identifier with format [project_id],[region],[instance_id]  Got: " +
                                 base::Quote(req.ID));
        return;
      }
      resp.Diagnostics.Append(detail::SetImported(resp.State, {parts[0], parts[1], parts[2]}));
      return;
    }
    InstanceResourceIdentityModel identity;
    resp.Diagnostics.Append(req.Identity.Get(&identity));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    resp.Diagnostics.Append(detail::SetImported(
        resp.State, {internal::utils::Content(identity.ProjectID), internal::utils::Content(identity.Region),
                     internal::utils::Content(identity.InstanceID)}));
    framework::log::Info(ctx, kInstance.importedFromIdentity[G]);
  }

 private:
  // The end of Read and Update: the record mapped into the model, then the
  // identity and the state written, then the info line.
  template <typename Response>
  static void WriteRead(const base::Context& ctx, const typename Api::GetInstanceResponse* record, Model& model,
                        const InstanceAddress& at, const std::string& summary, Response& resp,
                        std::string_view line) {
    namespace types = framework::types;
    // Serves both callers: the reply of a get and the record of an update wait can each be null,
    // and the mapping below dereferences it.
    if (record == nullptr) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Processing API payload: the reply holds no instance");
      return;
    }
    // The model arrives with the prior state from Read and with the plan from Update, and the
    // record is mapped on top of it.
    if (base::Error err = mapResponseToModel(ctx, *record, model, resp.Diagnostics)) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Processing API payload: " + err.Message());
      return;
    }
    // Written from the address the call was made with, not from the record, so a refresh or update
    // cannot move the identity to another instance.
    resp.Diagnostics.Append(resp.Identity.Set(InstanceResourceIdentityModel{
        types::StringValue(at.projectId), types::StringValue(at.region), types::StringValue(at.instanceId)}));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    // The info line below claims success, so it must not be reached when a write has failed.
    if (resp.Diagnostics.HasError()) {
      return;
    }
    framework::log::Info(ctx, line);
  }

  // The identity's identifiers when Terraform sent one, else the prior state's.
  static InstanceAddress Address(const framework::tfsdk::ResourceIdentity& sent, const Model& prior,
                                 framework::diag::Diagnostics& diags) {
    // Left at its defaults when Terraform sent no identity; AddressOf then takes the identifiers
    // from the prior state.
    InstanceResourceIdentityModel identity;
    if (!sent.Raw().IsNull()) {
      diags.Append(sent.Get(&identity));
    }
    return detail::AddressOf(identity, prior.ProjectId, prior.Region, prior.InstanceId);
  }

  // The managed instance, as the texts name it.
  static internal::utils::Target Managed(const Model& prior, const InstanceAddress& at) {
    // The name is the one in the prior state. If an update changes "a" to "b", its notice still
    // speaks of "a".
    return {internal::utils::Target::Kind::kInstance, internal::utils::Content(prior.Name), at.projectId, at.region,
            "", at.instanceId};
  }

  // Null until Configure has received provider data, which is why the operations call
  // RequireClient first.
  std::shared_ptr<typename Api::APIClient> client;
  // Filled together with the client; ModifyPlan reads it for the region.
  core::ProviderData providerData;
};

// Returns the resource without a client. Configure has to run on it before any operation that
// calls the service.
template <typename Gen>
std::unique_ptr<framework::resource::Resource> NewInstanceResource() {
  return std::make_unique<instanceResource<Gen>>();
}

}  // namespace quorvex::internal::services::sqlservertarn::instance
