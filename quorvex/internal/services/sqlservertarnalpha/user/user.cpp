/*
 * Ties the v3alpha1 waits, models, schemas and plan-modifier document to the shared user code.
 * Both factories pass the same Generation, so the resource and the data source work with one API
 * generation.
 */
#include "quorvex/internal/services/sqlservertarnalpha/user/user.h"

#include "quorvex/internal/services/sqlservertarn/user/datasource.h"
#include "quorvex/internal/services/sqlservertarn/user/resource.h"
#include "quorvex/internal/services/sqlservertarn/utils/generation.h"
#include "quorvex/internal/services/sqlservertarnalpha/user/datasources_gen/user_data_source_gen.h"
#include "quorvex/internal/services/sqlservertarnalpha/user/resources_gen/user_resource_gen.h"
#include "quorvex/internal/wait/sqlservertarnalpha/database_user.h"

namespace quorvex::internal::services::sqlservertarnalpha::user {

// KindGeneration takes this by reference, so the template argument is the object itself and its
// text is read only when PlanModifiers() is called. Without extern the const would be local to
// this translation unit.
extern const std::string_view kPlanModifiersYAML;  // planModifiers.yaml, compiled in

using Generation = sqlservertarn::utils::KindGeneration<
    wait::sqlservertarnalpha::DatabaseUserWaits, resources_gen::UserModel, &resources_gen::UserResourceSchema,
    datasources_gen::UserModel, &datasources_gen::UserDataSourceSchema, kPlanModifiersYAML>;

std::unique_ptr<framework::resource::Resource> NewUserResource() {
  return sqlservertarn::user::NewUserResource<Generation>();
}
std::unique_ptr<framework::datasource::DataSource> NewUserDataSource() {
  return sqlservertarn::user::NewUserDataSource<Generation>();
}

}  // namespace quorvex::internal::services::sqlservertarnalpha::user
