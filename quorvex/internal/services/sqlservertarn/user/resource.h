/*
 * Drives a database user through Terraform's life cycle: plan checks, create, read, delete and
 * import, with updates refused. Configure fills the client and provider data that the later calls
 * share, and Create, Read and Delete stop early without a client. Create stores the state twice,
 * once from the create reply and once from the record that the wait returns, because the password
 * must be kept before the wait can fail. Read and Delete first settle the user's address from the
 * identity or the prior state, then call the API and either refresh the state or remove it.
 */
#pragma once

// The SQL Server user resource of either generation: one implementation, its
// generation's client, records, waits and schemas taken from `Gen`
// (utils::KindGeneration) and the differences table (differences.h).

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/secrets.h"
#include "framework/log/log.h"
#include "framework/path/path.h"
#include "framework/resource/resource.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/services/sqlservertarn/user/functions.h"
#include "quorvex/internal/services/sqlservertarn/utils/client.h"
#include "quorvex/internal/services/sqlservertarn/utils/update.h"
#include "quorvex/internal/utils/numbered.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::sqlservertarn::user {

namespace resource = framework::resource;

namespace detail {

// Fills the identity by position: project, region, instance, user id. The first three are strings,
// so swapping two of them still compiles and stores a wrong identity.
inline UserResourceIdentityModel identityOf(const std::string& projectId, const std::string& region,
                                            const std::string& instanceId, int64_t userId) {
  return {types::StringValue(projectId), types::StringValue(region), types::StringValue(instanceId),
          types::Int64Value(userId)};
}

// Returns a new context carrying the address as log fields; the caller has to use the result.
// Region comes last here, after the user id, unlike in identityOf.
inline base::Context withAddress(const base::Context& ctx, const std::string& projectId, const std::string& instanceId,
                                 int64_t userId, const std::string& region) {
  return ctx.WithField("project_id", projectId)
      .WithField("instance_id", instanceId)
      .WithField("user_id", userId)
      .WithField("region", region);
}

// Where a managed user lives: the identity's values where Terraform sent one,
// else the prior state's.
template <typename Model>
UserResourceIdentityModel addressOf(const framework::tfsdk::ResourceIdentity& sent, const Model& prior,
                                    framework::diag::Diagnostics& diags) {
  // Stays empty when no identity was sent, so the fields below then come from the prior state. A
  // failed Get only adds to diags and an address is still returned, so callers check diags before
  // using it.
  UserResourceIdentityModel identity;
  if (!sent.Raw().IsNull()) {
    diags.Append(sent.Get(&identity));
  }
  namespace steps = quorvex::internal::utils;
  // Zero stands for "no id": an identity without one and a prior UserId of 42 give 42, while an
  // identity with 7 gives 7 whatever the state holds.
  const int64_t userId = steps::Content(identity.UserID);
  return {types::StringValue(steps::IdentifierFrom(identity.ProjectID, prior.ProjectId)),
          types::StringValue(steps::IdentifierFrom(identity.Region, prior.Region)),
          types::StringValue(steps::IdentifierFrom(identity.InstanceID, prior.InstanceId)),
          types::Int64Value(userId != 0 ? userId : steps::Content(prior.UserId))};
}

}  // namespace detail

// Gen has to supply Api, Waits, ResourceModel, kGeneration, ResourceSchema and PlanModifiers.
// Behaviour that differs by generation is reached through these or through kUser, so the method
// bodies hold no branch on the generation.
template <typename Gen>
class userResource : public resource::Resource,
                     public resource::ResourceWithConfigure,
                     public resource::ResourceWithImportState,
                     public resource::ResourceWithModifyPlan,
                     public resource::ResourceWithIdentity,
                     public resource::ResourceWithValidateConfig {
  using Api = typename Gen::Api;
  using Waits = typename Gen::Waits;
  using Model = typename Gen::ResourceModel;
  // Selects this generation's entry in the kUser tables and is passed on to mapFieldsCreate.
  static constexpr Generation G = Gen::kGeneration;

 public:
  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + std::string(kUser.typeSuffix[G]);
  }

  void Schema(const base::Context& ctx, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    // The plan modifiers come from Gen and are joined to the generated schema here, so what a
    // changed attribute does to the plan is decided in Gen::PlanModifiers.
    quorvex::internal::utils::SchemaWithPlanModifiers(Gen::ResourceSchema(ctx), Gen::PlanModifiers(), resp,
                                                      {"roles"});
  }

  void IdentitySchema(const base::Context&, const resource::IdentitySchemaRequest&,
                      resource::IdentitySchemaResponse& resp) override {
    resp.IdentitySchema = quorvex::internal::utils::NumberedIdentitySchema("user_id");
  }

  void Configure(const base::Context& ctx, const resource::ConfigureRequest& req,
                 resource::ConfigureResponse& resp) override {
    // The shared helper receives both members to fill and a lambda that builds the API client from
    // the provider data. Problems while building it are reported through resp.Diagnostics.
    quorvex::internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) {
          return utils::NewClient<Api>(ctx, data, resp.Diagnostics, utils::Failure::kLoggedAndAdded);
        },
        kUser.resourceConfigured[G]);
  }

  void ValidateConfig(const base::Context&, const resource::ValidateConfigRequest& req,
                      resource::ValidateConfigResponse& resp) override {
    Model model;
    resp.Diagnostics.Append(req.Config.Get(&model));
    // A config that could not be decoded leaves the model incomplete, so its roles are not judged.
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // Roles that another resource decides are judged once they are known.
    if (duplicateRole(model.Roles)) {
      resp.Diagnostics.AddAttributeError(framework::path::Root("roles"), "Attribute Configuration Error",
                                         "defined roles MUST NOT contain duplicates");
    }
  }

  void ModifyPlan(const base::Context& ctx, const resource::ModifyPlanRequest& req,
                  resource::ModifyPlanResponse& resp) override {
    // Create reads the region from the plan with no fallback of its own, so the region has to be
    // settled at this stage.
    quorvex::internal::utils::ModifyPlanRegion<Model>(ctx, req, resp, providerData);
    quorvex::internal::utils::RefuseForeignIdentifier(req, resp, "user_id", "user");
  }

  void Create(const base::Context& reqCtx, const resource::CreateRequest& req,
              resource::CreateResponse& resp) override {
    Model model;
    resp.Diagnostics.Append(req.Plan.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = model.ProjectId.ValueString();
    const std::string instanceId = model.InstanceId.ValueString();
    // Taken straight from the plan, unlike in Read, which passes the region through the provider
    // data.
    const std::string region = model.Region.ValueString();
    base::Context ctx = core::InitProviderContext(reqCtx)
                            .WithField("project_id", projectId)
                            .WithField("instance_id", instanceId)
                            .WithField("region", region);
    const char* summary = "Error creating user";
    // Must come before the first use of client, which is null until Configure has succeeded.
    if (!quorvex::internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client != nullptr)) {
      return;
    }
    // Sent sorted; the state keeps the planned order (see storedRoles).
    std::vector<std::string> roles;
    // Null or unknown roles leave the vector empty, and the request then carries an empty role
    // list.
    if (!model.Roles.IsNull() && !model.Roles.IsUnknown()) {
      resp.Diagnostics.Append(model.Roles.ElementsAs(&roles));
      if (resp.Diagnostics.HasError()) {
        return;
      }
      // Sorts the copy only: a plan of {b, a} is sent as {a, b}, while model.Roles keeps {b, a}
      // for the state.
      std::sort(roles.begin(), roles.end());
    }
    auto payload = toCreatePayload<typename Api::CreateUserRequestPayload>(&model, roles);
    if (!payload.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Creating API payload: " + payload.error().Message());
      return;
    }
    using quorvex::internal::utils::Target;
    // Describes the user for the error texts below. The id slot holds literal text because the
    // service has not assigned an id yet.
    const Target target{Target::Kind::kUser, quorvex::internal::utils::Content(model.Username), projectId, region,
                        instanceId, "<user_id>"};
    auto created = client->DefaultAPI()
                       ->CreateUserRequest(ctx, projectId, region, instanceId)
                       .CreateUserRequestPayload(*payload)
                       .Execute();
    if (!created.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           quorvex::internal::utils::CreateCallFailed(created.error(), target));
      return;
    }
    ctx = core::LogResponse(ctx);
    // Checked here for both generations, since Beta's mapFieldsCreate accepts a reply without an
    // id. Without an id there is nothing to wait for or to store, so the message warns that a user
    // may exist all the same.
    if (created.value()->Id == 0) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           quorvex::internal::utils::CreateWithoutIdMightExist(
                               "API didn't return user Id. A user might have been created", target));
      return;
    }
    const int64_t userId = created.value()->Id;
    ctx = ctx.WithField("user_id", userId);
    // Set as soon as the id is known, so the identity is there even if the mapping or the wait
    // fails later.
    resp.Diagnostics.Append(resp.Identity.Set(detail::identityOf(projectId, region, instanceId, userId)));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // The user exists from here on, and its password is shown this once: the
    // state keeps both before anything else can fail, so that a failure
    // leaves a tainted user that still has its password.
    model.Id = types::Int64Value(userId);
    // Both ids are set ahead of the mapping, so they reach the state even when it returns an
    // error.
    model.UserId = types::Int64Value(userId);
    // The error is held back until the state has been written. If Alpha gets a reply with an empty
    // password, for example, the mapping reports it, but the user's id is stored first and
    // Terraform can still delete that user.
    base::Error mapped = mapFieldsCreate(G, created.value().get(), &model, region);
    resp.Diagnostics.Append(resp.State.Set(model));
    if (mapped) {
      core::LogAndAddError(
          ctx, resp.Diagnostics, summary,
          quorvex::internal::utils::CreateLeftTainted("Processing API payload: " + mapped.Message(), target));
      return;
    }
    // Catches a failure of State.Set itself; a mapping error has already returned above.
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // Secrets of the new state from here on, which a reply may echo.
    ctx = base::WithSecrets(ctx, {created.value()->Password, created.value()->Uri});
    // The wait handler takes the instance before the region, the reverse of the request calls.
    // Both are strings, so the compiler does not notice a swap.
    auto waited = Waits::CreateUserWaitHandler(ctx, *client->DefaultAPI(), projectId, instanceId, region, userId)
                      .WaitWithContext(ctx);
    // Returning here leaves the state written above, so the user stays known to Terraform with its
    // password.
    if (waited.err) {
      core::LogAndAddError(
          ctx, resp.Diagnostics, "create user",
          quorvex::internal::utils::CreateWaitFailed("Instance creation waiting: ", waited.err, target));
      return;
    }
    // Reached only when the wait succeeded; hands on the outage it recorded along the way.
    quorvex::internal::utils::SayRodeOut(resp.Diagnostics, "create", target, waited.outage);
    // A wait can end without an error and still bring no usable record. The null test has to come
    // first, as the id is read through the pointer.
    if (waited.record == nullptr || waited.record->Id == 0) {
      core::LogAndAddError(
          ctx, resp.Diagnostics, "create user",
          quorvex::internal::utils::CreateLeftTainted("Instance creation waiting: returned id is nil", target));
      return;
    }
    // Updates the same model that took the create reply, so the password and URI stay while fields
    // such as the status follow the finished user.
    if (base::Error err = mapFields(waited.record.get(), &model, region)) {
      core::LogAndAddError(
          ctx, resp.Diagnostics, summary,
          quorvex::internal::utils::CreateLeftTainted("Processing API payload: " + err.Message(), target));
      return;
    }
    // Replaces the first stored state with the final one.
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    framework::log::Info(ctx, "SQLServer Tarn user created");
  }

  void Read(const base::Context& reqCtx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    Model model;
    resp.Diagnostics.Append(req.State.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // After this the address comes from `at`, not from the model, because a sent identity takes
    // precedence over the prior state.
    const UserResourceIdentityModel at = detail::addressOf(req.Identity, model, resp.Diagnostics);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = at.ProjectID.ValueString();
    const std::string instanceId = at.InstanceID.ValueString();
    const int64_t userId = at.UserID.ValueInt64();
    // The provider data has the final say on the region, so the request, the mapping and the
    // identity below use the same value.
    const std::string region = providerData.GetRegionWithOverride(at.Region);
    base::Context ctx = detail::withAddress(core::InitProviderContext(reqCtx), projectId, instanceId, userId, region);
    const char* summary = "Error reading user";
    if (!quorvex::internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client != nullptr)) {
      return;
    }
    auto fetched = client->DefaultAPI()->GetUserRequest(ctx, projectId, region, instanceId, userId).Execute();
    if (!fetched.ok()) {
      // A user that no longer exists is not an error on read: the helper is given the state to
      // deal with, and Read ends without a diagnostic.
      if (quorvex::internal::utils::GoneAlready(ctx, fetched.error(), resp.State)) {
        return;
      }
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           quorvex::internal::utils::ReadFailed("Calling API: " + fetched.error().Message(),
                                                                fetched.error()));
      return;
    }
    ctx = core::LogResponse(ctx);
    // Maps onto the prior state's model, not an empty one. That keeps the password and URI, which
    // a read does not bring back, and gives the role mapping the earlier order to compare with.
    if (base::Error err = mapFields(fetched.value().get(), &model, region)) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Processing API payload: " + err.Message());
      return;
    }
    // Written only after the mapping succeeded, so a failed read changes neither identity nor
    // state.
    resp.Diagnostics.Append(resp.Identity.Set(detail::identityOf(projectId, region, instanceId, userId)));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    framework::log::Info(ctx, "SQLServer Tarn user read");
  }

  // Makes no API call and leaves the state alone. A change reaches this error when the plan does
  // not turn it into a replacement, as with Alpha's roles, which carry no RequiresReplace.
  void Update(const base::Context& ctx, const resource::UpdateRequest&, resource::UpdateResponse& resp) override {
    core::LogAndAddError(ctx, resp.Diagnostics, "Error updating user",
                         utils::UpdateRefusal(kUser.updateDetail[G], "user"));
  }

  void Delete(const base::Context& reqCtx, const resource::DeleteRequest& req,
              resource::DeleteResponse& resp) override {
    Model model;
    resp.Diagnostics.Append(req.State.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const UserResourceIdentityModel at = detail::addressOf(req.Identity, model, resp.Diagnostics);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const std::string projectId = at.ProjectID.ValueString();
    const std::string instanceId = at.InstanceID.ValueString();
    const int64_t userId = at.UserID.ValueInt64();
    const std::string region = at.Region.ValueString();
    base::Context ctx = detail::withAddress(core::InitProviderContext(reqCtx), projectId, instanceId, userId, region);
    const char* summary = "Error deleting user";
    if (!quorvex::internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client != nullptr)) {
      return;
    }
    if (base::Error err =
            client->DefaultAPI()->DeleteUserRequest(ctx, projectId, region, instanceId, userId).Execute()) {
      // A user already gone is what the delete wanted, so no error is added and there is nothing
      // to wait for.
      if (!quorvex::internal::utils::GoneAlready(ctx, err, resp.State)) {
        core::LogAndAddError(ctx, resp.Diagnostics, summary, "Calling API: " + err.Message());
      }
      return;
    }
    // The accepted request is not the end of the deletion; the state is kept until the wait
    // confirms it.
    auto waited = Waits::DeleteUserWaitHandler(ctx, *client->DefaultAPI(), projectId, instanceId, region, userId)
                      .WaitWithContext(ctx);
    // Returns with the user still in the state, so a later destroy can try again.
    if (waited.err) {
      core::LogAndAddError(ctx, resp.Diagnostics, "User Delete Error",
                           quorvex::internal::utils::ChangeWaitFailed("Calling API: " + waited.err.Message(), waited.err,
                                                                      quorvex::internal::utils::Change::kDelete, "user"));
      return;
    }
    // The id is known here, so the target carries its digits, such as "42", in place of the
    // literal text used in Create.
    quorvex::internal::utils::SayRodeOut(
        resp.Diagnostics, "destroy",
        {quorvex::internal::utils::Target::Kind::kUser, quorvex::internal::utils::Content(model.Username), projectId,
         region, instanceId, std::to_string(userId)},
        waited.outage);
    ctx = core::LogResponse(ctx);
    // Comes last: removing the resource before the wait ended would lose track of a user that may
    // still exist.
    resp.State.RemoveResource();
    framework::log::Info(ctx, "SQLServer Tarn user deleted");
  }

  void ImportState(const base::Context& reqCtx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    base::Context ctx = core::InitProviderContext(reqCtx);
    // The member pointer tells the shared helper which identity field holds the numeric id. On
    // false the import ends here, without the success log.
    if (!quorvex::internal::utils::ImportNumbered<UserResourceIdentityModel>(ctx, req, resp, "user", "user_id",
                                                                             &UserResourceIdentityModel::UserID)) {
      return;
    }
    if (req.ID.empty()) {
      core::LogAndAddWarning(ctx, resp.Diagnostics, "SQLServer Tarn user imported with empty password",
                             "The user password is not imported as it is only available upon creation of a new "
                             "user. The password field will be empty.");
    }
    framework::log::Info(ctx, "SQLServer Tarn user state imported");
  }

 private:
  // Null until Configure has filled it, hence the RequireClient checks.
  std::shared_ptr<typename Api::APIClient> client;
  // Used by ModifyPlan and Read to settle the region.
  core::ProviderData providerData;
};

// The new object has no client yet. Its schema can be read at once, but Create, Read and Delete
// need Configure first.
template <typename Gen>
std::unique_ptr<resource::Resource> NewUserResource() {
  return std::make_unique<userResource<Gen>>();
}

}  // namespace quorvex::internal::services::sqlservertarn::user
