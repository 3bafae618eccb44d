#pragma once

// The database's payload, mappings and create checks, for the records of
// either API generation.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "framework/diag/diag.h"
#include "framework/types/types.h"
#include "quorvex/internal/services/sqlservertarn/database/differences.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::sqlservertarn::database {

namespace types = framework::types;

// A database is known by its name inside its instance.
struct DatabaseResourceIdentityModel {
  types::String ProjectID;
  types::String Region;
  types::String InstanceID;
  types::String DatabaseName;
  static const types::FieldTable<DatabaseResourceIdentityModel>& Fields();
  bool operator==(const DatabaseResourceIdentityModel&) const = default;
};

// The parts of "[project_id],[region],[instance_id],[database_name]", none
// empty. A database's name may hold commas, so it is all after the third one.
// The error is the detail of a refused import.
base::Result<std::array<std::string, 4>> splitImportIdentifier(std::string_view id);

// Reports a failed read of the data source: "Reading database" with a detail by status.
void handleReadError(const base::Context& ctx, framework::diag::Diagnostics& diags, const base::Error& err,
                     const std::string& projectId, const std::string& instanceId);

// ModifyPlan: the service names the database after `name`, so a configured
// `database_name` that differs from that name can never hold. On a plan that
// keeps the database's name this is the state's name; otherwise (a create, or
// a replacement that renames) the planned one. A create refuses a configured
// database_name while it or name is unknown; on other plans an unknown value
// is judged in the plan that Terraform makes again before it applies.
void refuseForeignDatabaseName(const types::String& configured, const types::String& plannedName,
                               const types::String& priorName, const types::String& priorDatabaseName,
                               framework::diag::Diagnostics& diags);

// Without the double quotes that lead and trail it.
std::string stripQuotes(std::string_view owner);

// The owner as the generation stores it.
inline std::string storedOwner(Generation g, const std::string& owner) {
  return kDatabase.stripsOwnerQuotes[g] ? stripQuotes(owner) : owner;
}

// Why a compatibility level cannot be sent (the payload holds 32 bits).
std::optional<std::string> compatibilityOutOfRange(const types::Int64& compatibility);

// The create body: collation and compatibility only when known.
template <typename Payload, typename Model>
Payload toCreatePayload(const Model& model) {
  Payload payload;
  if (!model.Collation.IsNull() && !model.Collation.IsUnknown()) {
    payload.Collation = model.Collation.ValueString();
  }
  if (!model.Compatibility.IsNull() && !model.Compatibility.IsUnknown()) {
    // Range-checked before any request.
    payload.Compatibility = static_cast<int32_t>(model.Compatibility.ValueInt64());
  }
  payload.Name = model.Name.ValueString();
  payload.Owner = model.Owner.ValueString();
  return payload;
}

namespace internal {

// What the resource and the data source take alike from a read reply.
template <typename Record, typename Model>
base::Error mapCommon(Generation g, const Record* record, Model* model, const std::string& region,
                      const char* nilModel) {
  if (record == nullptr) {
    return base::New("response is nil");
  }
  if (record->Id == 0) {
    return base::New("id not present");
  }
  if (model == nullptr) {
    return base::New(nilModel);
  }
  model->Id = types::Int64Value(model->Id.ValueInt64() != 0 ? model->Id.ValueInt64() : record->Id);
  model->DatabaseName = types::StringValue(record->Name);
  model->Name = types::StringValue(record->Name);
  model->Owner = types::StringValue(storedOwner(g, record->Owner));
  model->Region = types::StringValue(region);
  model->ProjectId = types::StringValue(model->ProjectId.ValueString());
  model->InstanceId = types::StringValue(model->InstanceId.ValueString());
  model->CompatibilityLevel = types::Int64Value(record->CompatibilityLevel);
  model->CollationName = types::StringValue(record->CollationName);
  return {};
}

}  // namespace internal

// The resource's model from a read reply: what the service reports replaces
// the configured collation and compatibility.
template <typename Record, typename Model>
base::Error mapResourceFields(Generation g, const Record* record, Model* model, const std::string& region) {
  if (base::Error err = internal::mapCommon(g, record, model, region, "model input is nil")) {
    return err;
  }
  model->Compatibility = types::Int64Value(record->CompatibilityLevel);
  model->Collation = types::StringValue(record->CollationName);
  return {};
}

// The data source's model from a read reply, with Terraform's identifier.
template <typename Record, typename Model>
base::Error mapFields(Generation g, const Record* record, Model* model, const std::string& region) {
  if (base::Error err = internal::mapCommon(g, record, model, region, "model given is nil")) {
    return err;
  }
  model->TerraformId = types::StringValue(quorvex::internal::utils::BuildInternalTerraformId(
      model->ProjectId.ValueString(), region, model->InstanceId.ValueString(), record->Name));
  return {};
}

// What is wrong with the record that ended the creation wait, if anything.
// The owner is compared as the generation stores it: a quoted owner is the
// configured one.
template <typename Record, typename Model>
std::optional<std::string> createdMismatch(Generation g, const Record& record, int64_t createdId,
                                           const Model& model) {
  if (record.Id == 0) {
    return "Database creation waiting: returned id is nil";
  }
  if (record.Id != createdId) {
    return "Database creation waiting: returned id is different";
  }
  if (storedOwner(g, record.Owner) != model.Owner.ValueString()) {
    return "Database creation waiting: returned owner is different";
  }
  if (record.Name != model.Name.ValueString()) {
    return "Database creation waiting: returned name is different";
  }
  return std::nullopt;
}

}  // namespace quorvex::internal::services::sqlservertarn::database
