/*
 * Carries one PostgreSQL instance through create, read, update, delete and import, keeping
 * Terraform's state in step with what the service reports. Configure fills client and
 * providerData, the only members the operations share; everything else comes from the request and
 * goes back in the response. Create, Read, Update and Delete first pass PrepareInstanceRequest,
 * then call the API, and return at the first error they meet. Create, Update and Delete also wait
 * for the service to finish before they write the final state. Import writes only the three
 * address values, which a later Read needs to fetch the rest.
 */
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "framework/log/log.h"
#include "framework/path/path.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/services/postgrestarnalpha/instance/functions.h"
#include "quorvex/internal/services/postgrestarnalpha/instance/instance.h"
#include "quorvex/internal/services/postgrestarnalpha/instance/resources_gen/instance_resource_gen.h"
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"
#include "quorvex/internal/wait/postgrestarnalpha/wait.h"
#include "sdk/core/operation/operation.h"

namespace quorvex::internal::services::postgrestarnalpha::instance {

namespace resource = framework::resource;
namespace types = framework::types;
namespace log = framework::log;
namespace path = framework::path;
namespace waiters = quorvex::internal::wait::postgrestarnalpha;
using resources_gen::InstanceModel;

// The compiled-in plan-modifier document (planModifiers.yaml).
extern const std::string_view kPlanModifiersYAML;

namespace {

// Appended to the provider's type name. Terraform states refer to a resource by its type, so
// changing this text cuts existing states off from this resource.
constexpr std::string_view kTypeSuffix = "_postgrestarnalpha_instance";

// The three values that address an instance in the API. The names in Fields() have to match the
// attributes declared in IdentitySchema, because Set and Get move values between the two by name.
struct InstanceResourceIdentityModel {
  types::String ProjectID;
  types::String Region;
  types::String InstanceID;
  static const types::FieldTable<InstanceResourceIdentityModel>& Fields() {
    // A function-local static is built once, at the first call, and C++ guarantees that this is
    // thread-safe; later calls return the same table.
    static const types::FieldTable<InstanceResourceIdentityModel> table{
        {"project_id", &InstanceResourceIdentityModel::ProjectID},
        {"region", &InstanceResourceIdentityModel::Region},
        {"instance_id", &InstanceResourceIdentityModel::InstanceID},
    };
    return table;
  }
};

// Maps only the unknown case to an empty text; a null value still goes through ValueString. Read
// uses it so that a value not yet known reaches PrepareInstanceRequest as empty.
std::string KnownOrEmpty(const types::String& v) { return v.IsUnknown() ? std::string() : v.ValueString(); }

// The instance a state holds, as the texts name it.
internal::utils::Target Managed(const InstanceModel& state, const std::string& projectId, const std::string& region,
                                const std::string& instanceId) {
  // The name comes from the state passed in, while the address comes from the caller's values.
  // Update passes the prior state, so its message carries the name the instance had before the
  // change.
  return {internal::utils::Target::Kind::kInstance, internal::utils::Content(state.Name), projectId, region, "",
          instanceId};
}

// Keeps nothing about an instance between calls: each operation loads its own InstanceModel, so
// one object can serve several instances of the same resource type.
class instanceResource : public resource::Resource,
                         public resource::ResourceWithConfigure,
                         public resource::ResourceWithImportState,
                         public resource::ResourceWithModifyPlan,
                         public resource::ResourceWithIdentity,
                         public resource::ResourceWithValidateConfig {
 public:
  void Metadata(const base::Context& ctx, const resource::MetadataRequest& req,
                resource::MetadataResponse& resp) override {
    // A provider type name of "demo" gives "demo_postgrestarnalpha_instance". The suffix is
    // converted first because std::string has no operator+ for a string_view.
    resp.TypeName = req.ProviderTypeName + std::string(kTypeSuffix);
  }

  void Schema(const base::Context& ctx, const resource::SchemaRequest& req, resource::SchemaResponse& resp) override {
    // The helper takes the generated schema and the plan-modifier document together and answers
    // through resp, so nothing is assigned to the response here.
    internal::utils::SchemaWithPlanModifiers(resources_gen::InstanceResourceSchema(ctx), kPlanModifiersYAML, resp);
  }

  void IdentitySchema(const base::Context& ctx, const resource::IdentitySchemaRequest& req,
                      resource::IdentitySchemaResponse& resp) override {
    // All three are required because ImportState copies them into the state as they are, with no
    // fallback to the provider's region.
    resp.IdentitySchema.Attributes = {
        {"project_id", {.RequiredForImport = true}},
        {"region", {.RequiredForImport = true}},
        {"instance_id", {.RequiredForImport = true}},
    };
  }

  void Configure(const base::Context& ctx, const resource::ConfigureRequest& req,
                 resource::ConfigureResponse& resp) override {
    // The lambda captures ctx and resp by reference, so it may run only during this call. Problems
    // in building the client land in the same diagnostics as those of the configuration itself.
    internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) { return utils::ConfigureClient(ctx, data, resp.Diagnostics); },
        "Postgres Tarn instance client configured");
  }

  void ValidateConfig(const base::Context& ctx, const resource::ValidateConfigRequest& req,
                      resource::ValidateConfigResponse& resp) override {
    InstanceModel model;
    resp.Diagnostics.Append(req.Config.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // This is a warning and not an error, so a configuration without replicas still passes. Null
    // and unknown are treated alike: replicas taken from a resource that is not created yet also
    // brings the warning, while a plain 1 does not.
    if (model.Replicas.IsNull() || model.Replicas.IsUnknown()) {
      resp.Diagnostics.AddAttributeWarning(path::Root("replicas"), "Missing Attribute Configuration",
                                           "Expected replicas to be configured. The resource may return unexpected results.");
    }
  }

  void ModifyPlan(const base::Context& ctx, const resource::ModifyPlanRequest& req,
                  resource::ModifyPlanResponse& resp) override {
    // The region step works from providerData and the planned model. The second step looks at
    // instance_id, since Update addresses the instance by its identity or prior state and would
    // not follow an identifier changed in the plan.
    internal::utils::ModifyPlanRegion<InstanceModel>(ctx, req, resp, providerData);
    internal::utils::RefuseForeignIdentifier(req, resp, "instance_id", "instance");
  }

  void Create(const base::Context& reqCtx, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    InstanceModel model;
    resp.Diagnostics.Append(req.Plan.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    base::Context ctx = core::InitProviderContext(reqCtx);
    const std::string projectId = model.ProjectId.ValueString();
    const std::string region = model.Region.ValueString();
    const std::string summary = "error creating instance";
    // There is no instance identifier before the service assigns one, hence nullopt; the other
    // operations pass theirs. The check comes before the first use of client, which is null until
    // it has been configured.
    if (!PrepareInstanceRequest(ctx, resp.Diagnostics, summary, client.get(), projectId, region, std::nullopt)) {
      return;
    }
    // The payload needs plain strings, so the list is converted first. A failed conversion ends
    // the create while nothing exists at the service yet.
    std::vector<std::string> acl;
    resp.Diagnostics.Append(model.Network.Acl.ElementsAs(&acl));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // The model's numbers are checked before the payload is built, since an int32 ends at
    // 2147483647 and 2147483648 would no longer fit. A returned text means a failure; an empty
    // optional lets the create go on.
    if (auto rangeError = checkInt32Ranges(model)) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, *rangeError);
      return;
    }
    auto payload = modelToCreateInstancePayload(acl, model.Replicas, model);
    using internal::utils::Target;
    // Describes the instance for the error and outage texts below. It is built before the call,
    // when no identifier exists, so the placeholder stays in these texts even after the service
    // has returned a real one.
    const Target target{Target::Kind::kInstance, internal::utils::Content(model.Name), projectId, region, "",
                        "<instance_id>"};
    auto created =
        client->DefaultAPI()->CreateInstanceRequest(ctx, projectId, region).CreateInstanceRequestPayload(payload).Execute();
    // No state has been written at this point, so a refused call leaves Terraform with nothing
    // recorded for this resource.
    if (!created.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, internal::utils::CreateCallFailed(created.error(), target));
      return;
    }
    ctx = core::LogResponse(ctx);
    // Without an identifier the instance can be neither waited for nor recorded, so a successful
    // answer that lacks one is reported as an error.
    if (created.value()->Id.empty()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::CreateWithoutId("could not find instance id in response", target));
      return;
    }
    const std::string instanceId = created.value()->Id;
    // The identity is set before the wait for the same reason as the state below: a failed wait
    // returns early, and both must already be in the response.
    resp.Diagnostics.Append(resp.Identity.Set(InstanceResourceIdentityModel{
        types::StringValue(projectId), types::StringValue(region), types::StringValue(instanceId)}));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // From here on the instance exists and is billed: if the wait fails, this
    // state goes back with the error and Terraform keeps the instance, tainted.
    model.InstanceId = types::StringValue(instanceId);
    // The identifier is composed of all three address values and so has to wait for the service's
    // answer. In this first write the remaining fields still hold what the plan said.
    model.Id = types::StringValue(internal::utils::BuildInternalTerraformId(projectId, region, instanceId));
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // Blocks until the waiter ends. The result is judged in order: err first, then the outage
    // note, then the record, which can be null even when err is not set.
    auto waited = waiters::CreateInstanceWaitHandler(ctx, *client->DefaultAPI(), projectId, region, instanceId)
                      .WaitWithContext(ctx);
    if (waited.err) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error creating instance",
                           internal::utils::CreateWaitFailed("Wait handler error: ", waited.err, target));
      return;
    }
    // Comes before the null check, so an outage during the wait is mentioned even if no record
    // came back.
    internal::utils::SayRodeOut(resp.Diagnostics, "create", target, waited.outage);
    if (waited.record == nullptr) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error creating instance",
                           internal::utils::CreateLeftTainted("Wait handler error: no instance returned", target));
      return;
    }
    // Works on the model that already holds the plan and the identifiers. An error here, as above,
    // leaves the first state in place, so the instance is not lost to Terraform.
    if (base::Error err = mapGetInstanceResponseToModel(ctx, model, *waited.record)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error creating instance",
                           internal::utils::CreateLeftTainted("Error creating model: " + err.Message(), target));
      return;
    }
    // Replaces the early state with one that carries the service's values.
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn instance created");
  }

  void Read(const base::Context& reqCtx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    InstanceModel model;
    resp.Diagnostics.Append(req.State.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    base::Context ctx = core::InitProviderContext(reqCtx);
    const std::string projectId = KnownOrEmpty(model.ProjectId);
    // An unknown region becomes empty and does not reach GetRegionWithOverride. Otherwise the
    // region is settled from the model and providerData, and the identity written below carries
    // that settled value.
    const std::string region = model.Region.IsUnknown() ? std::string() : providerData.GetRegionWithOverride(model.Region);
    const std::string instanceId = KnownOrEmpty(model.InstanceId);
    const std::string summary = "read instance failed";
    if (!PrepareInstanceRequest(ctx, resp.Diagnostics, summary, client.get(), projectId, region, instanceId)) {
      return;
    }
    auto fetched = client->DefaultAPI()->GetInstanceRequest(ctx, projectId, region, instanceId).Execute();
    if (!fetched.ok()) {
      // An instance that no longer exists is not an error for a refresh. The helper receives
      // resp.State to deal with that case, and a true result ends the read without a diagnostic.
      if (internal::utils::GoneAlready(ctx, fetched.error(), resp.State)) {
        return;
      }
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::ReadFailed(fetched.error().Message(), fetched.error()));
      return;
    }
    ctx = core::LogResponse(ctx);
    const auto& record = fetched.value();
    // A call can succeed and still carry no record; the lines below dereference it.
    if (record == nullptr) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "response provided no ID");
      return;
    }
    // Keeps the data of one instance from being written over the state of another. A null or
    // unknown identifier has nothing to compare with and is let through; a state with "a" and an
    // answer with "b" stops here, before the mapping changes the model.
    if (!model.InstanceId.IsNull() && !model.InstanceId.IsUnknown() && model.InstanceId.ValueString() != record->Id) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "ID in response did not match ID in state");
      return;
    }
    if (base::Error err = mapGetInstanceResponseToModel(ctx, model, *record)) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Processing API payload: " + err.Message());
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // Written at each successful read, so a state that came without an identity gains one at its
    // next refresh.
    resp.Diagnostics.Append(resp.Identity.Set(InstanceResourceIdentityModel{
        types::StringValue(projectId), types::StringValue(region), types::StringValue(instanceId)}));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn instance read");
  }

  void Update(const base::Context& reqCtx, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    InstanceModel model;
    resp.Diagnostics.Append(req.Plan.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    base::Context ctx = core::InitProviderContext(reqCtx);
    // The instance is the one already managed: the identity names it, or the
    // prior state when Terraform sends no identity. The plan's identifiers
    // are configurable and could point at another instance.
    InstanceResourceIdentityModel identity;
    // Get is skipped when no identity was sent. The identity then keeps its default values and the
    // prior state supplies the address.
    if (!req.Identity.Raw().IsNull()) {
      resp.Diagnostics.Append(req.Identity.Get(&identity));
    }
    InstanceModel prior;
    resp.Diagnostics.Append(req.State.Get(&prior));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // Each of the three values is picked on its own, the identity's first and the prior state's
    // second. The plan's model is deliberately absent here.
    const std::string projectId = internal::utils::IdentifierFrom(identity.ProjectID, prior.ProjectId);
    const std::string instanceId = internal::utils::IdentifierFrom(identity.InstanceID, prior.InstanceId);
    const std::string region = internal::utils::IdentifierFrom(identity.Region, prior.Region);
    const std::string summary = "Error updating instance";
    if (!PrepareInstanceRequest(ctx, resp.Diagnostics, summary, client.get(), projectId, region, instanceId)) {
      return;
    }
    std::vector<std::string> acl;
    // Both the list conversion and the range check come before the call, so a plan that cannot be
    // expressed leaves the instance as it was.
    resp.Diagnostics.Append(model.Network.Acl.ElementsAs(&acl));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    if (auto rangeError = checkInt32Ranges(model)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "UPDATE", *rangeError);
      return;
    }
    auto payload = modelToUpdateInstancePayload(acl, model);
    auto updated = client->DefaultAPI()->UpdateInstanceRequest(ctx, projectId, region, instanceId)
                       .UpdateInstanceRequestPayload(payload)
                       .Execute();
    // The update call yields only an error, so a true value means it failed. The instance's new
    // data comes from the waiter's record instead.
    if (updated) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, updated.Message());
      return;
    }
    ctx = core::LogResponse(ctx);
    auto waited = waiters::PartialUpdateInstanceWaitHandler(ctx, *client->DefaultAPI(), projectId, region, instanceId)
                      .WaitWithContext(ctx);
    // Nothing has been written to resp.State on this path: the service may have applied the change
    // in part, and the next refresh shows what it holds.
    if (waited.err) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::ChangeWaitFailed("Instance update waiting: " + waited.err.Message(),
                                                             waited.err, internal::utils::Change::kUpdate, "instance"));
      return;
    }
    internal::utils::SayRodeOut(resp.Diagnostics, "update", Managed(prior, projectId, region, instanceId),
                                waited.outage);
    if (waited.record == nullptr) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Instance update waiting: no instance returned");
      return;
    }
    // Maps the service's answer onto the planned model, so a field the mapping does not set keeps
    // its planned value.
    if (base::Error err = mapGetInstanceResponseToModel(ctx, model, *waited.record)) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Processing API payload: " + err.Message());
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgrestarn instance updated");
  }

  void Delete(const base::Context& reqCtx, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    InstanceModel model;
    resp.Diagnostics.Append(req.State.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    base::Context ctx = core::InitProviderContext(reqCtx);
    const std::string instanceId = model.InstanceId.ValueString();
    const std::string region = model.Region.ValueString();
    const std::string projectId = model.ProjectId.ValueString();
    const std::string summary = "Error deleting instance";
    if (!PrepareInstanceRequest(ctx, resp.Diagnostics, summary, client.get(), projectId, region, instanceId)) {
      return;
    }
    // An instance that is already gone counts as deleted, and only other errors are reported. Both
    // cases return, since there is nothing left to wait for.
    if (base::Error err = client->DefaultAPI()->DeleteInstanceRequest(ctx, projectId, region, instanceId).Execute()) {
      if (!internal::utils::GoneAlready(ctx, err, resp.State)) {
        core::LogAndAddError(ctx, resp.Diagnostics, summary, "Calling API: " + err.Message());
      }
      return;
    }
    ctx = core::LogResponse(ctx);
    // The service may still be removing the instance, or have removed it; any
    // other answer of the service leaves it in the state, for the next destroy
    // to delete again.
    auto waited = waiters::ReadAfterDeleteWaitHandler(ctx, *client->DefaultAPI(), projectId, region, instanceId)
                      .WaitWithContext(ctx);
    // A failed wait returns before RemoveResource, which keeps the instance in the state.
    if (waited.err) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::ChangeWaitFailed(waited.err.Message(), waited.err,
                                                             internal::utils::Change::kDelete, "instance"));
      return;
    }
    internal::utils::SayRodeOut(resp.Diagnostics, "destroy", Managed(model, projectId, region, instanceId),
                                waited.outage);
    // Reached only once the wait has ended without an error; forgetting the instance sooner could
    // leave a running one that Terraform no longer tracks.
    resp.State.RemoveResource();
    log::Info(ctx, "Postgres Tarn instance deleted");
  }

  void ImportState(const base::Context& reqCtx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    base::Context ctx = core::InitProviderContext(reqCtx);
    std::string projectId, region, instanceId;
    // A text identifier takes precedence over an identity. "p1,r1,i1" is accepted; "p1,r1" has too
    // few parts and "p1,,i1" lacks the region, so both are refused.
    if (!req.ID.empty()) {
      std::vector<std::string> parts = base::Split(req.ID, ",");
      // The size is tested first because the || chain stops there and keeps parts[1] and parts[2]
      // from being read out of range.
      if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) {
        core::LogAndAddError(ctx, resp.Diagnostics, "Error importing instance",
                             "Expected import identifier with format [project_id],[region],[instance_id]  Got: " +
                                 base::Quote(req.ID));
        return;
      }
      SetImported(resp, parts[0], parts[1], parts[2]);
      return;
    }
    // Without a text identifier the values come from the identity, where the schema marks all
    // three as required for import.
    InstanceResourceIdentityModel identity;
    resp.Diagnostics.Append(req.Identity.Get(&identity));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    SetImported(resp, identity.ProjectID.ValueString(), identity.Region.ValueString(),
                identity.InstanceID.ValueString());
    log::Info(ctx, "Postgres Tarn instance state imported");
  }

 private:
  // Writes the address only. Terraform reads a resource right after importing it, and Read fills
  // in the other attributes from these three. Errors of the three writes are collected and not cut
  // short at the first.
  static void SetImported(resource::ImportStateResponse& resp, const std::string& projectId, const std::string& region,
                          const std::string& instanceId) {
    resp.Diagnostics.Append(resp.State.SetAttribute(path::Root("project_id"), types::StringValue(projectId)));
    resp.Diagnostics.Append(resp.State.SetAttribute(path::Root("region"), types::StringValue(region)));
    resp.Diagnostics.Append(resp.State.SetAttribute(path::Root("instance_id"), types::StringValue(instanceId)));
  }

  // Null until Configure succeeds, which is why each operation hands client.get() to
  // PrepareInstanceRequest before using it.
  std::shared_ptr<api::APIClient> client;
  // Filled by Configure; ModifyPlan and Read take the region settings from it.
  core::ProviderData providerData;
};

}  // namespace

// The class is local to this source, so this is the way to obtain one. The caller owns the object,
// which has no client until Configure is called.
std::unique_ptr<resource::Resource> NewInstanceResource() { return std::make_unique<instanceResource>(); }

}  // namespace quorvex::internal::services::postgrestarnalpha::instance
