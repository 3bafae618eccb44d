/*
 * Converts users between Terraform's models and the API's payloads and records, and works out
 * which user an operation addresses. Role lists get the most care: they are sorted for sending,
 * compared without regard to order on a refresh, and searched for duplicates. The functions keep
 * no state and report failures through their results or the diagnostics passed in.
 */
#include "quorvex/internal/services/postgrestarnalpha/user/functions.h"

#include <algorithm>
#include <set>

#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::postgrestarnalpha::user {

namespace types = framework::types;
namespace value = framework::value;

const types::FieldTable<UserResourceIdentityModel>& UserResourceIdentityModel::Fields() {
  static const types::FieldTable<UserResourceIdentityModel> table{
      {"project_id", &UserResourceIdentityModel::ProjectID},
      {"region", &UserResourceIdentityModel::Region},
      {"instance_id", &UserResourceIdentityModel::InstanceID},
      {"user_id", &UserResourceIdentityModel::UserID},
  };
  return table;
}

const types::FieldTableBase& dataSourceModel::Fields() {
  // Joins one extra entry to the fields of the generated model. Here "id" is bound to TerraformID,
  // the composed text, and not to the inherited Id, which holds a number.
  static const internal::utils::ExtendedFieldTable<dataSourceModel, datasources_gen::UserModel> table(
      types::FieldTable<dataSourceModel>{{"id", &dataSourceModel::TerraformID}});
  return table;
}

// The fields are attached to the returned context, so a caller has to go on with that one for its
// log lines to carry them.
base::Context setTFLogFields(const base::Context& ctx, const clientArg& arg) {
  return ctx.WithField("project_id", arg.projectID)
      .WithField("instance_id", arg.instanceID)
      .WithField("region", arg.region)
      .WithField("user_id", arg.userID);
}

std::optional<std::vector<std::string>> expandRoles(const types::List& roles, framework::diag::Diagnostics& diags) {
  if (roles.IsNull() || roles.IsUnknown()) {
    // No value means "not configured", which differs from an empty list: [] gives an empty vector.
    return std::nullopt;
  }
  std::vector<std::string> out;
  // Conversion errors go to diags while a vector is still returned, so the caller has to check
  // diags before using it.
  diags.Append(roles.ElementsAs(&out));
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Wraps each text as an API role and keeps order and duplicates.
std::vector<api::UserRole> toRoles(const std::vector<std::string>& roles) {
  std::vector<api::UserRole> out;
  out.reserve(roles.size());
  for (const std::string& role : roles) {
    out.emplace_back(role);
  }
  return out;
}

std::vector<std::string> roleTexts(const api::GetUserResponse& record) {
  std::vector<std::string> out;
  for (const api::UserRole& role : record.GetRoles()) {
    out.push_back(role.value());
  }
  return out;
}

}  // namespace

base::Result<api::CreateUserRequestPayload> toCreatePayload(const resources_gen::UserModel* model,
                                                            const std::vector<std::string>* roles) {
  if (model == nullptr) {
    return base::New("nil model");
  }
  api::CreateUserRequestPayload payload;
  payload.Name = model->Name.ValueString();
  // A null pointer leaves the payload's roles unset, whereas an empty vector is sent as an
  // explicit empty list.
  if (roles != nullptr) {
    payload.Roles = toRoles(*roles);
  }
  return payload;
}

base::Result<api::UpdateUserRequestPayload> toUpdatePayload(const resources_gen::UserModel* model,
                                                            const std::vector<std::string>* roles) {
  if (model == nullptr) {
    return base::New("nil model");
  }
  // Unlike a create, an update needs the roles, because they are always part of its payload.
  if (roles == nullptr) {
    return base::New("nil roles");
  }
  api::UpdateUserRequestPayload payload;
  // A null name stays out of the payload.
  if (!model->Name.IsNull()) {
    payload.Name = model->Name.ValueString();
  }
  payload.Roles = toRoles(*roles);
  return payload;
}

types::List rolesList(const api::GetUserResponse& record) {
  // Roles missing from the record become a null list; roles that are present but empty become an
  // empty list.
  if (!record.Roles.has_value()) {
    return types::ListNull(value::Type::String());
  }
  return types::ListValueFrom(value::Type::String(), roleTexts(record)).first;
}

// Sorts copies and compares those, so the returned list keeps its own order. A state of ["b","a"]
// against a served ["a","b"] stays ["b","a"] and shows no change. Repetitions count: ["a","a"] and
// ["a"] differ, and the service's list is taken.
types::List refreshedRoles(const types::List& state, const api::GetUserResponse& record) {
  std::vector<std::string> stored;
  if (!state.IsNull() && !state.IsUnknown() && !state.ElementsAs(&stored).HasError()) {
    std::vector<std::string> served = roleTexts(record);
    std::sort(stored.begin(), stored.end());
    std::sort(served.begin(), served.end());
    if (stored == served) {
      return state;
    }
  }
  return rolesList(record);
}

std::optional<std::string> duplicateRole(const types::List& roles) {
  std::set<std::string> seen;
  for (const value::Value& role : roles.Elements()) {
    // A role that another resource decides later cannot be judged yet.
    if (role.IsUnknown() || role.IsNull()) {
      continue;
    }
    // insert reports false in second when the text is already in the set. For ["a","b","a"] the
    // third element fails and "a" is returned.
    if (!seen.insert(role.AsString()).second) {
      return role.AsString();
    }
  }
  return std::nullopt;
}

namespace {

// Both overloads list project, region, instance and user in the same order, so a state and an
// identity can be passed to ExtractAddress in either position.
internal::utils::AddressValues AddressOf(const resources_gen::UserModel& m) {
  return {m.ProjectId, m.Region, m.InstanceId, m.UserId};
}
internal::utils::AddressValues AddressOf(const UserResourceIdentityModel& m) {
  return {m.ProjectID, m.Region, m.InstanceID, m.UserID};
}

base::Result<clientArg> ClientArgOf(base::Result<internal::utils::Address> address) {
  if (!address.ok()) {
    return address.error();
  }
  return clientArg{address->projectId, address->instanceId, address->region, address->number};
}

}  // namespace

// Offers the state's values first and the identity's second, the reverse of updateAddress.
base::Result<clientArg> extractIdentityData(const core::ProviderData& providerData,
                                            const resources_gen::UserModel& state,
                                            const UserResourceIdentityModel& identity) {
  return ClientArgOf(internal::utils::ExtractAddress(providerData, AddressOf(state), AddressOf(identity), "user_id"));
}

// The identity comes first here, so an update stays with the user already managed.
base::Result<clientArg> updateAddress(const core::ProviderData& providerData, const UserResourceIdentityModel& identity,
                                      const resources_gen::UserModel& prior) {
  return ClientArgOf(internal::utils::ExtractAddress(providerData, AddressOf(identity), AddressOf(prior), "user_id"));
}

// Expects the address to be in the model already, as Read leaves it after loading the
// configuration. All checks precede the first assignment, so a failure leaves the model unchanged.
base::Error mapDataSourceFields(const api::GetUserResponse* record, dataSourceModel* model, const std::string& region) {
  if (record == nullptr) {
    return base::New("response is nil");
  }
  if (model == nullptr) {
    return base::New("model input is nil");
  }
  const int64_t userId = model->UserId.ValueInt64();
  // Zero stands for a missing identifier and is refused.
  if (userId == 0) {
    return base::New("user id not present");
  }
  // Uses the region passed in and not the model's, which may be empty when the provider's region
  // applies.
  model->TerraformID = types::StringValue(internal::utils::BuildInternalTerraformId(
      model->ProjectId.ValueString(), region, model->InstanceId.ValueString(), std::to_string(userId)));
  model->UserId = types::Int64Value(userId);
  model->Name = types::StringValue(record->Name);
  model->Roles = rolesList(*record);
  // Id and UserId both receive the requested number, not one taken from the record.
  model->Id = types::Int64Value(userId);
  model->Region = types::StringValue(region);
  model->Status = types::StringValue(record->Status);
  return {};
}

}  // namespace quorvex::internal::services::postgrestarnalpha::user
