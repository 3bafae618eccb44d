/*
 * Holds the non-template parts shared by the instance resource and data source: the identity's
 * field table and schema, the address made from project, region and instance id, and the attribute
 * for Terraform's internal id. An InstanceAddress made by AddressOf can go on to WithAddressFields
 * for the log fields and to SetImported for the state. The same three attribute names recur in the
 * table, the schema and the state paths and have to stay equal.
 */
#include "framework/path/path.h"
#include "quorvex/internal/services/sqlservertarn/instance/datasource.h"
#include "quorvex/internal/services/sqlservertarn/instance/resource.h"

namespace quorvex::internal::services::sqlservertarn::instance {

namespace types = framework::types;
namespace path = framework::path;

const types::FieldTable<InstanceResourceIdentityModel>& InstanceResourceIdentityModel::Fields() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const types::FieldTable<InstanceResourceIdentityModel> table{
      {"project_id", &InstanceResourceIdentityModel::ProjectID},
      {"region", &InstanceResourceIdentityModel::Region},
      {"instance_id", &InstanceResourceIdentityModel::InstanceID},
  };
  return table;
}

namespace detail {

InstanceAddress AddressOf(const InstanceResourceIdentityModel& identity, const types::String& projectId,
                          const types::String& region, const types::String& instanceId) {
  using internal::utils::IdentifierFrom;
  // Filled by position: the order must follow InstanceAddress's members.
  return {IdentifierFrom(identity.ProjectID, projectId), IdentifierFrom(identity.Region, region),
          IdentifierFrom(identity.InstanceID, instanceId)};
}

base::Context WithAddressFields(const base::Context& ctx, const InstanceAddress& at) {
  // The given context is const, so the fields reach only users of the returned one.
  return ctx.WithField("project_id", at.projectId).WithField("region", at.region).WithField("instance_id",
                                                                                           at.instanceId);
}

framework::diag::Diagnostics SetImported(framework::tfsdk::State& state, const InstanceAddress& at) {
  framework::diag::Diagnostics diags;
  // A failed set does not stop the next ones; the caller gets the diagnostics of all three.
  diags.Append(state.SetAttribute(path::Root("project_id"), types::StringValue(at.projectId)));
  diags.Append(state.SetAttribute(path::Root("region"), types::StringValue(at.region)));
  diags.Append(state.SetAttribute(path::Root("instance_id"), types::StringValue(at.instanceId)));
  return diags;
}

void IdentitySchema(framework::schema::IdentitySchema& identity) {
  identity.Attributes = {
      {"project_id", {.RequiredForImport = true}},
      {"region", {.RequiredForImport = true}},
      {"instance_id", {.RequiredForImport = true}},
  };
}

framework::schema::StringAttribute TerraformIDAttribute() {
  return {.Computed = true,
          .Description = "The terraform internal identifier.",
          .MarkdownDescription = "The terraform internal identifier."};
}

}  // namespace detail
}  // namespace quorvex::internal::services::sqlservertarn::instance
