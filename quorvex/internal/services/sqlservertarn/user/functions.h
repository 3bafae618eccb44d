#pragma once

// The user's payload, mappings and role rules, for the records of either API
// generation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "framework/diag/diag.h"
#include "framework/types/types.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/services/sqlservertarn/user/differences.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::sqlservertarn::user {

namespace types = framework::types;
namespace value = framework::value;

struct UserResourceIdentityModel {
  types::String ProjectID;
  types::String Region;
  types::String InstanceID;
  types::Int64 UserID;
  static const types::FieldTable<UserResourceIdentityModel>& Fields();
};

// The first known role named twice; roles not yet known are not judged.
std::optional<std::string> duplicateRole(const types::List& roles);

// The roles to store for the service's list: `kept` (the planned or the
// prior list) while it names the same roles, in its own order, since a create
// must answer the planned order and a read that reorders shows drift; else
// the service's, sorted. The service keeps no order, so the comparison
// ignores it; that a new order is no change is the plan's (the schema).
base::Result<types::List> storedRoles(const types::List& kept, std::vector<std::string> served);

// The service's roles as the data source stores them: sorted; none stays null.
base::Result<types::List> sortedRoles(const std::optional<std::vector<std::string>>& served);

template <typename Payload, typename Model>
base::Result<Payload> toCreatePayload(const Model* model, const std::vector<std::string>& roles) {
  if (model == nullptr) {
    return base::New("nil model");
  }
  Payload payload;
  payload.Username = model->Username.ValueString();
  payload.Roles = roles;
  if (!model->DefaultDatabase.IsNull() && !model->DefaultDatabase.IsUnknown()) {
    payload.DefaultDatabase = model->DefaultDatabase.ValueString();
  }
  return payload;
}

namespace internal {

base::Error rolesError(const base::Error& err);

// The roles of a reply that carries a list (`served`), as storedRoles keeps
// them; without a list the model's stay, and what is neither becomes null.
template <typename Model>
base::Error takeRoles(Model* model, const std::vector<std::string>* served) {
  if (served != nullptr) {
    auto roles = storedRoles(model->Roles, *served);
    if (!roles.ok()) {
      return rolesError(roles.error());
    }
    model->Roles = std::move(roles).value();
  }
  if (model->Roles.IsNull() || model->Roles.IsUnknown()) {
    model->Roles = types::ListNull(value::Type::String());
  }
  return {};
}

}  // namespace internal

// The model from the create reply: the only one that carries the password and
// the connection string.
template <typename Reply, typename Model>
base::Error mapFieldsCreate(Generation g, const Reply* reply, Model* model, const std::string& region) {
  if (reply == nullptr) {
    return base::New("response is nil");
  }
  if (model == nullptr) {
    return base::New("model input is nil");
  }
  if (kUser.checksCreateReply[g] && reply->Id == 0) {
    return base::New("user id not present");
  }
  model->Id = types::Int64Value(reply->Id);
  model->UserId = types::Int64Value(reply->Id);
  model->Username = types::StringValue(reply->Username);
  if (kUser.checksCreateReply[g] && reply->Password.empty()) {
    return base::New("user password not present");
  }
  model->Password = types::StringValue(reply->Password);
  const bool taken = reply->Roles.has_value() && (kUser.takesEmptyCreateRoles[g] || !reply->Roles->empty());
  if (base::Error err = internal::takeRoles(model, taken ? &*reply->Roles : nullptr)) {
    return err;
  }
  model->Uri = types::StringValue(reply->Uri);
  model->Host = types::StringValue(reply->Host);
  model->Port = types::Int64Value(reply->Port);
  model->Status = types::StringValue(reply->Status);
  model->DefaultDatabase = types::StringValue(reply->DefaultDatabase);
  model->Region = types::StringValue(region);
  return {};
}

namespace internal {

// The user id of a read: the model's when it has one, else the reply's.
template <typename Record, typename Model>
base::Result<int64_t> readUserId(const Record* record, const Model* model) {
  if (record == nullptr) {
    return base::New("response is nil");
  }
  if (model == nullptr) {
    return base::New("model input is nil");
  }
  const int64_t userId = model->UserId.ValueInt64() != 0 ? model->UserId.ValueInt64() : record->Id;
  if (userId == 0) {
    return base::New("user id not present");
  }
  return userId;
}

template <typename Record, typename Model>
void mapReadCommon(const Record& record, Model* model, int64_t userId, const std::string& region) {
  model->UserId = types::Int64Value(userId);
  model->Username = types::StringValue(record.Username);
  model->Host = types::StringValue(record.Host);
  model->Port = types::Int64Value(record.Port);
  model->Status = types::StringValue(record.Status);
  model->DefaultDatabase = types::StringValue(record.DefaultDatabase);
  model->Region = types::StringValue(region);
}

}  // namespace internal

// The model from a read reply; the password and the uri, which only the
// create reply carries, stay (null for an imported user).
template <typename Record, typename Model>
base::Error mapFields(const Record* record, Model* model, const std::string& region) {
  auto userId = internal::readUserId(record, model);
  if (!userId.ok()) {
    return userId.error();
  }
  internal::mapReadCommon(*record, model, *userId, region);
  model->Id = types::Int64Value(*userId);
  return internal::takeRoles(model, record->Roles ? &*record->Roles : nullptr);
}

// The data source's model from a read reply, with Terraform's identifier.
template <typename Record, typename Model>
base::Error mapDataSourceFields(const Record* record, Model* model, const std::string& region) {
  auto userId = internal::readUserId(record, model);
  if (!userId.ok()) {
    return userId.error();
  }
  model->Id = types::StringValue(quorvex::internal::utils::BuildInternalTerraformId(
      model->ProjectId.ValueString(), region, model->InstanceId.ValueString(), std::to_string(*userId)));
  internal::mapReadCommon(*record, model, *userId, region);
  auto roles = sortedRoles(record->Roles);
  if (!roles.ok()) {
    return internal::rolesError(roles.error());
  }
  model->Roles = std::move(roles).value();
  return {};
}

}  // namespace quorvex::internal::services::sqlservertarn::user
