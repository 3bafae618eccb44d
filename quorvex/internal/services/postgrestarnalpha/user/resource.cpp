/*
 * Manages a database user through its whole life in Terraform: it validates the configuration,
 * calls the service to create, read, update and delete, and writes the outcome to state and
 * identity. Configure must run first, as it fills the client and provider data that the other
 * operations use. Each operation reads its model, works out an address of project, region,
 * instance and user number, calls the API, and stops at the first error diagnostic. Create and
 * Update then wait for the user and check the number of the returned record before the final state
 * is written. The conversions between models and payloads are done by free functions such as
 * expandRoles and toCreatePayload.
 */
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/secrets.h"
#include "framework/log/log.h"
#include "framework/path/path.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/services/postgrestarnalpha/user/functions.h"
#include "quorvex/internal/services/postgrestarnalpha/user/user.h"
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"
#include "quorvex/internal/utils/numbered.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"
#include "quorvex/internal/wait/postgrestarnalpha/wait.h"

namespace quorvex::internal::services::postgrestarnalpha::user {

namespace resource = framework::resource;
namespace types = framework::types;
namespace value = framework::value;
namespace log = framework::log;
namespace path = framework::path;
namespace waiters = quorvex::internal::wait::postgrestarnalpha;
using resources_gen::UserModel;

// The compiled-in plan-modifier document (planModifiers.yaml).
extern const std::string_view kPlanModifiersYAML;

namespace {

constexpr std::string_view kTypeSuffix = "_postgrestarnalpha_user";

// Built from the resolved address and not from a model, so the stored identity names the same
// region and number that the API calls used.
UserResourceIdentityModel Identity(const clientArg& arg) {
  return {types::StringValue(arg.projectID), types::StringValue(arg.region), types::StringValue(arg.instanceID),
          types::Int64Value(arg.userID)};
}

// The region goes through the provider data instead of being read straight from the model, so
// calls, log fields and identity agree on one resolved region. Create replaces the number taken
// here, since a new user has none yet.
clientArg ArgOf(const core::ProviderData& providerData, const UserModel& model) {
  return {model.ProjectId.ValueString(), model.InstanceId.ValueString(),
          providerData.GetRegionWithOverride(model.Region), model.UserId.ValueInt64()};
}

// Holds no data about a single user between calls: each operation rebuilds its model and address
// from the request. What lasts is the API client and the provider data.
class userResource : public resource::Resource,
                     public resource::ResourceWithConfigure,
                     public resource::ResourceWithImportState,
                     public resource::ResourceWithModifyPlan,
                     public resource::ResourceWithIdentity,
                     public resource::ResourceWithValidateConfig {
 public:
  void Metadata(const base::Context& ctx, const resource::MetadataRequest& req,
                resource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + std::string(kTypeSuffix);
  }

  void Schema(const base::Context& ctx, const resource::SchemaRequest& req, resource::SchemaResponse& resp) override {
    internal::utils::SchemaWithPlanModifiers(resources_gen::UserResourceSchema(ctx), kPlanModifiersYAML, resp,
                                             {"roles"});
  }

  void IdentitySchema(const base::Context& ctx, const resource::IdentitySchemaRequest& req,
                      resource::IdentitySchemaResponse& resp) override {
    resp.IdentitySchema = internal::utils::NumberedIdentitySchema("user_id");
  }

  void Configure(const base::Context& ctx, const resource::ConfigureRequest& req,
                 resource::ConfigureResponse& resp) override {
    // The helper gets both members to fill and a callback that builds the client, whose problems
    // are reported in this response's diagnostics.
    internal::utils::Configure(
        ctx, req, resp, providerData, client,
        [&](const core::ProviderData& data) { return utils::ConfigureClient(ctx, data, resp.Diagnostics); },
        "Postgres Tarn user client configured");
  }

  void ModifyPlan(const base::Context& ctx, const resource::ModifyPlanRequest& req,
                  resource::ModifyPlanResponse& resp) override {
    internal::utils::ModifyPlanRegion<UserModel>(ctx, req, resp, providerData);
    internal::utils::RefuseForeignIdentifier(req, resp, "user_id", "user");
  }

  void ValidateConfig(const base::Context& ctx, const resource::ValidateConfigRequest& req,
                      resource::ValidateConfigResponse& resp) override {
    UserModel model;
    resp.Diagnostics.Append(req.Config.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // The result holds the repeated role, but only its presence is used. For example, login,
    // createdb, login is refused, while Login, login passes because letter case counts. Unknown
    // elements are not judged, so a list built from other resources can still be validated before
    // its values are known.
    if (duplicateRole(model.Roles)) {
      resp.Diagnostics.AddAttributeError(path::Root("roles"), "Attribute Configuration Error",
                                         "defined roles MUST NOT contain duplicates");
    }
  }

  // The steps run in a fixed order: build the payload, create, store identity and state with the
  // one-time password, wait, then store the state again. Failures before the create answer leave
  // no state behind, while failures after the first state write keep the user in state.
  void Create(const base::Context& reqCtx, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    UserModel model;
    resp.Diagnostics.Append(req.Plan.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    clientArg arg = ArgOf(providerData, model);
    // The service assigns the number, so whatever the plan holds is dropped until the answer
    // arrives.
    arg.userID = 0;
    base::Context ctx = setTFLogFields(core::InitProviderContext(reqCtx), arg);
    const char* summary = "Error creating user";
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client.get())) {
      return;
    }
    auto roles = expandRoles(model.Roles, resp.Diagnostics);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // An unknown list expands to no value, which is passed on as a null pointer and gives a
    // payload without roles. A configured list is passed as a pointer into roles, which lives
    // until the method returns.
    auto payload = toCreatePayload(&model, roles ? &*roles : nullptr);
    if (!payload.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Creating API payload: " + payload.error().Message());
      return;
    }
    using internal::utils::Target;
    // Describes the user for the messages below. Its number is not known before the call, so a
    // placeholder stands in that position.
    const Target target{Target::Kind::kUser, internal::utils::Content(model.Name), arg.projectID, arg.region,
                        arg.instanceID, "<user_id>"};
    auto created = client->DefaultAPI()
                       ->CreateUserRequest(ctx, arg.projectID, arg.region, arg.instanceID)
                       .CreateUserRequestPayload(*payload)
                       .Execute();
    if (!created.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, internal::utils::CreateCallFailed(created.error(), target));
      return;
    }
    // Without a number the user can be neither waited for nor addressed later, so nothing is
    // stored. The message says that a user might exist, because the call itself succeeded.
    if (created.value()->Id == 0) {
      core::LogAndAddError(
          ctx, resp.Diagnostics, summary,
          internal::utils::CreateWithoutIdMightExist("API didn't return user Id. A user might have been created", target));
      return;
    }
    const api::CreateUserResponse& answer = *created.value();
    // A secret of the new state from here on, which a reply may echo.
    ctx = base::WithSecrets(ctx, {answer.Password});
    // From here the address is complete, and the identity, the wait and the final comparison all
    // use the number the service returned.
    arg.userID = answer.Id;
    ctx = core::LogResponse(ctx.WithField("user_id", arg.userID));
    resp.Diagnostics.Append(resp.Identity.Set(Identity(arg)));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // Both attributes carry the same number: an answer with Id 42 gives Id 42 and UserId 42.
    model.Id = types::Int64Value(arg.userID);
    model.UserId = types::Int64Value(arg.userID);
    model.Password = types::StringValue(answer.Password);
    model.Status = types::StringValue(answer.Status);
    // The password is shown this once: the state keeps it before the wait,
    // so that a failed wait leaves a tainted user that still has it.
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // A user created a moment ago may not be visible to reads yet, so a not-found answer is
    // tolerated for a limited time. Without this the first poll could fail a creation that
    // succeeded.
    auto waited = waiters::GetUserByIdWaitHandler(ctx, *client->DefaultAPI(), arg.projectID, arg.region,
                                                  arg.instanceID, arg.userID)
                      .SetWaitThroughNotFound(sdk::core::wait::kNewObjectVisibleWithin)
                      .WaitWithContext(ctx);
    // The state written above is left in place, so Terraform marks the user as tainted and still
    // knows its number and password.
    if (waited.err) {
      core::LogAndAddError(
          ctx, resp.Diagnostics, "create user",
          internal::utils::CreateWaitFailed("Instance creation waiting: ", waited.err, target));
      return;
    }
    internal::utils::SayRodeOut(resp.Diagnostics, "create", target, waited.outage);
    // A wait that ends without an error may still carry no record, so the pointer is tested before
    // the number is compared.
    if (waited.record == nullptr || waited.record->Id == 0) {
      core::LogAndAddError(ctx, resp.Diagnostics, "create user",
                           internal::utils::CreateLeftTainted("Instance creation waiting: returned id is nil", target));
      return;
    }
    // A record of another user must not supply the roles stored below. If the service created 42
    // and the wait returned 43, the message ends in "43 - 42".
    if (waited.record->Id != arg.userID) {
      core::LogAndAddError(
          ctx, resp.Diagnostics, "create user",
          internal::utils::CreateLeftTainted(
              fmt::format("Instance creation waiting: returned id is wrong: {} - {}", waited.record->Id, arg.userID),
              target));
      return;
    }
    // Terraform accepts no unknown value once an apply has finished, so roles left out of the
    // configuration are taken from the record. Configured roles stay as written, in their own
    // order.
    if (model.Roles.IsUnknown()) {
      model.Roles = rolesList(*waited.record);
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn user created");
  }

  // Refreshes the state from the service. The address comes from the prior state, and the model is
  // overwritten only after the record has proved to be the requested user.
  void Read(const base::Context& reqCtx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    UserModel model;
    resp.Diagnostics.Append(req.State.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    const clientArg arg = ArgOf(providerData, model);
    base::Context ctx = setTFLogFields(core::InitProviderContext(reqCtx), arg);
    const char* summary = "read user";
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client.get())) {
      return;
    }
    // The request takes 32 bits, and the cast below would otherwise wrap: 4294967301 would become
    // 5 and read a different user.
    if (!internal::utils::FitsInt32(arg.userID)) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Instance creation waiting: userID too large for int32");
      return;
    }
    // A user gone outside Terraform leaves the state, so that the next plan creates it again.
    auto fetched = client->DefaultAPI()
                       ->GetUserRequest(ctx, arg.projectID, arg.region, arg.instanceID,
                                        static_cast<int32_t>(arg.userID))
                       .Execute();
    if (!fetched.ok()) {
      // When the user no longer exists, the refresh ends without an error diagnostic; any other
      // failure is reported and returns before the state is set.
      if (internal::utils::GoneAlready(ctx, fetched.error(), resp.State)) {
        return;
      }
      core::LogAndAddError(ctx, resp.Diagnostics, summary,
                           internal::utils::ReadFailed("Instance creation waiting: " + fetched.error().Message(),
                                                       fetched.error()));
      return;
    }
    const auto& record = fetched.value();
    // The null test comes first because the comparison reads through the pointer. A record with
    // another number would put a different user's name and roles into this state.
    if (record == nullptr || record->Id != arg.userID) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Instance creation waiting: returned id is nil or wrong");
      return;
    }
    ctx = core::LogResponse(ctx);
    // Written on each successful read, so that it carries the resolved region and a later update
    // or delete can take its address from it.
    resp.Diagnostics.Append(resp.Identity.Set(Identity(arg)));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // An imported user knows only its address; the service fills the rest.
    // The password is never shown again and stays as it is.
    model.Id = types::Int64Value(arg.userID);
    model.Name = types::StringValue(record->Name);
    model.Status = types::StringValue(record->Status);
    // The service may list the same roles in another order. Keeping the order already in the state
    // avoids a planned change: a state of login, createdb stays that way when the record says
    // createdb, login.
    model.Roles = refreshedRoles(model.Roles, *record);
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn user read");
  }

  // Takes the wanted values from the plan but the address from the identity or the prior state.
  // The state is written only after the service has accepted the change and the wait has returned
  // the right user.
  void Update(const base::Context& reqCtx, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    UserModel model;
    resp.Diagnostics.Append(req.Plan.Get(&model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    UserModel prior;
    resp.Diagnostics.Append(req.State.Get(&prior));
    UserResourceIdentityModel identity;
    // A state may come without an identity. The model then stays at its defaults, and
    // updateAddress falls back to the prior state.
    if (!req.Identity.Raw().IsNull()) {
      resp.Diagnostics.Append(req.Identity.Get(&identity));
    }
    // One check covers both reads, so neither a half-read prior state nor a half-read identity
    // reaches the address.
    if (resp.Diagnostics.HasError()) {
      return;
    }
    base::Context ctx = core::InitProviderContext(reqCtx);
    const char* summary = "Error updating user";
    // The user is the one already managed, whatever the plan names.
    auto address = updateAddress(providerData, identity, prior);
    if (!address.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Extracting identity data: " + address.error().Message());
      return;
    }
    const clientArg arg = *address;
    ctx = setTFLogFields(ctx, arg);
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client.get())) {
      return;
    }
    // Roles not configured are the user's current ones.
    if (model.Roles.IsUnknown()) {
      // This has to happen before expandRoles: an unknown list expands to no value, and
      // toUpdatePayload refuses a null pointer with "nil roles". With a prior list of createdb,
      // login, an update that only renames the user sends those two again.
      model.Roles = prior.Roles;
    }
    auto roles = expandRoles(model.Roles, resp.Diagnostics);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    auto payload = toUpdatePayload(&model, roles ? &*roles : nullptr);
    if (!payload.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, "Updating API payload: " + payload.error().Message());
      return;
    }
    // Checked before the cast in the request, since a wrapped number would change another user.
    if (!internal::utils::FitsInt32(arg.userID)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error in type conversion", "int value too large (userId)");
      return;
    }
    // The call hands back only an error and no record, so the updated user has to come from the
    // wait below.
    if (base::Error err = client->DefaultAPI()
                              ->UpdateUserRequest(ctx, arg.projectID, arg.region, arg.instanceID,
                                                  static_cast<int32_t>(arg.userID))
                              .UpdateUserRequestPayload(*payload)
                              .Execute()) {
      core::LogAndAddError(ctx, resp.Diagnostics, summary, err.Message());
      return;
    }
    ctx = core::LogResponse(ctx);
    resp.Diagnostics.Append(resp.Identity.Set(Identity(arg)));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    // Unlike in Create, no time is allowed for a not-found answer, because the user existed before
    // the update.
    auto waited = waiters::GetUserByIdWaitHandler(ctx, *client->DefaultAPI(), arg.projectID, arg.region,
                                                  arg.instanceID, arg.userID)
                      .WaitWithContext(ctx);
    // Returning here skips the state write below, so planned values are not recorded as applied
    // when the wait fails.
    if (waited.err) {
      core::LogAndAddError(ctx, resp.Diagnostics, "read user",
                           internal::utils::ChangeWaitFailed("user update waiting: " + waited.err.Message(), waited.err,
                                                             internal::utils::Change::kUpdate, "user"));
      return;
    }
    // The message uses the name from before the update, and the real number, which is known here
    // from the start.
    internal::utils::SayRodeOut(resp.Diagnostics, "update",
                                {internal::utils::Target::Kind::kUser, internal::utils::Content(prior.Name),
                                 arg.projectID, arg.region, arg.instanceID, std::to_string(arg.userID)},
                                waited.outage);
    // A record with another number is rejected before its roles can be copied into the model.
    if (waited.record == nullptr || waited.record->Id != arg.userID) {
      core::LogAndAddError(ctx, resp.Diagnostics, "update user", "User creation waiting: returned id is nil or wrong");
      return;
    }
    if (model.Roles.IsNull() || model.Roles.IsUnknown()) {
      model.Roles = rolesList(*waited.record);
    }
    resp.Diagnostics.Append(resp.State.Set(model));
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn user updated");
  }

  // Takes the address from the state and the identity, and drops the user from the state once the
  // service has accepted the request. It does not wait for the removal to finish.
  void Delete(const base::Context& reqCtx, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    UserModel model;
    resp.Diagnostics.Append(req.State.Get(&model));
    UserResourceIdentityModel identity;
    if (!req.Identity.Raw().IsNull()) {
      resp.Diagnostics.Append(req.Identity.Get(&identity));
    }
    if (resp.Diagnostics.HasError()) {
      return;
    }
    base::Context ctx = core::InitProviderContext(reqCtx);
    // The identity fills in when the state has no address: an empty state with an identity of p,
    // eu01, i and 5 still leads to user 5. If neither has a number, the method ends before any
    // call.
    auto arg = extractIdentityData(providerData, model, identity);
    if (!arg.ok()) {
      core::LogAndAddError(ctx, resp.Diagnostics, "extracting failed", "Extracting identity data: " + arg.error().Message());
      return;
    }
    ctx = setTFLogFields(ctx, *arg);
    // Most important here, because a number that wrapped in the cast would delete a different
    // user.
    if (!internal::utils::FitsInt32(arg->userID)) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error in type conversion", "int value too large (userId)");
      return;
    }
    const char* summary = "Error deleting user";
    if (!internal::utils::RequireClient(ctx, resp.Diagnostics, summary, client.get())) {
      return;
    }
    if (base::Error err = client->DefaultAPI()
                              ->DeleteUserRequest(ctx, arg->projectID, arg->region, arg->instanceID,
                                                  static_cast<int32_t>(arg->userID))
                              .Execute()) {
      // A user that is already gone counts as deleted, so no error is added. Other failures are
      // reported, and the return below skips RemoveResource.
      if (!internal::utils::GoneAlready(ctx, err, resp.State)) {
        core::LogAndAddError(ctx, resp.Diagnostics, summary, "Calling API: " + err.Message());
      }
      return;
    }
    ctx = core::LogResponse(ctx);
    // Reached only after a successful call; removing the user earlier would make Terraform forget
    // one that still exists.
    resp.State.RemoveResource();
    log::Info(ctx, "Postgres Tarn user deleted");
  }

  void ImportState(const base::Context& reqCtx, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    base::Context ctx = core::InitProviderContext(reqCtx);
    // The shared import takes a pointer to the UserID member, so it can work with the number of
    // this identity type without knowing its name. Name, status and roles are filled by the Read
    // that follows an import.
    internal::utils::ImportNumbered<UserResourceIdentityModel>(ctx, req, resp, "user", "user_id",
                                                          &UserResourceIdentityModel::UserID);
    if (resp.Diagnostics.HasError()) {
      return;
    }
    log::Info(ctx, "Postgres Tarn user state imported");
  }

 private:
  // Stays null until Configure has filled it, which is why each operation that calls the API first
  // goes through RequireClient.
  std::shared_ptr<api::APIClient> client;
  core::ProviderData providerData;
};

}  // namespace

// The returned resource is not configured yet: the framework has to call Configure before any
// operation that needs the client.
std::unique_ptr<resource::Resource> NewUserResource() { return std::make_unique<userResource>(); }

}  // namespace quorvex::internal::services::postgrestarnalpha::user
