/*
 * Ties the v3beta1 waits, models, schemas and plan-modifier document to the shared database code.
 * Both factories instantiate shared templates with the same Generation, so no behaviour of the
 * database is written here.
 */
#include "quorvex/internal/services/sqlservertarnbeta/database/database.h"

#include "quorvex/internal/services/sqlservertarn/database/datasource.h"
#include "quorvex/internal/services/sqlservertarn/database/resource.h"
#include "quorvex/internal/services/sqlservertarn/utils/generation.h"
#include "quorvex/internal/services/sqlservertarnbeta/database/datasources_gen/database_data_source_gen.h"
#include "quorvex/internal/services/sqlservertarnbeta/database/resources_gen/database_resource_gen.h"
#include "quorvex/internal/wait/sqlservertarnbeta/database_user.h"

namespace quorvex::internal::services::sqlservertarnbeta::database {

// Bound by reference as a template argument of KindGeneration, so the text need not be known at
// compile time. The extern gives the const external linkage, which the definition elsewhere needs
// to match.
extern const std::string_view kPlanModifiersYAML;  // planModifiers.yaml, compiled in

using Generation = sqlservertarn::utils::KindGeneration<
    wait::sqlservertarnbeta::DatabaseUserWaits, resources_gen::DatabaseModel, &resources_gen::DatabaseResourceSchema,
    datasources_gen::DatabaseModel, &datasources_gen::DatabaseDataSourceSchema, kPlanModifiersYAML>;

// The qualified name selects the shared template rather than this function of the same name.
std::unique_ptr<framework::resource::Resource> NewDatabaseResource() {
  return sqlservertarn::database::NewDatabaseResource<Generation>();
}
std::unique_ptr<framework::datasource::DataSource> NewDatabaseDataSource() {
  return sqlservertarn::database::NewDatabaseDataSource<Generation>();
}

}  // namespace quorvex::internal::services::sqlservertarnbeta::database
