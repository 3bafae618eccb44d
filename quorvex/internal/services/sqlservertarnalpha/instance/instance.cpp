/*
 * Ties the v3alpha1 waits, models, schemas and plan-modifier document to the instance code that
 * the generations share. The alias Generation carries them as template arguments, and the two
 * factories instantiate the shared resource and data source with it.
 */
#include "quorvex/internal/services/sqlservertarnalpha/instance/instance.h"

#include "quorvex/internal/services/sqlservertarn/instance/datasource.h"
#include "quorvex/internal/services/sqlservertarn/instance/resource.h"
#include "quorvex/internal/services/sqlservertarnalpha/instance/datasources_gen/instance_data_source_gen.h"
#include "quorvex/internal/services/sqlservertarnalpha/instance/resources_gen/instance_resource_gen.h"
#include "quorvex/internal/wait/sqlservertarnalpha/wait.h"

namespace quorvex::internal::services::sqlservertarnalpha::instance {

// A const at namespace scope has internal linkage by default; extern lets this name refer to the
// definition in another translation unit.
extern const std::string_view kPlanModifiersYAML;  // planModifiers.yaml, compiled in

using Generation = sqlservertarn::instance::InstanceGeneration<
    wait::sqlservertarnalpha::Waits, resources_gen::InstanceModel, &resources_gen::InstanceResourceSchema,
    datasources_gen::InstanceModel, &datasources_gen::InstanceDataSourceSchema, kPlanModifiersYAML>;

// The caller owns the returned object, as with the data source below.
std::unique_ptr<framework::resource::Resource> NewInstanceResource() {
  return sqlservertarn::instance::NewInstanceResource<Generation>();
}
std::unique_ptr<framework::datasource::DataSource> NewInstanceDataSource() {
  return sqlservertarn::instance::NewInstanceDataSource<Generation>();
}

}  // namespace quorvex::internal::services::sqlservertarnalpha::instance
