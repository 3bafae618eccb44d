#pragma once

// One SQL Server generation as the shared instance code sees it (see
// utils/generation.h). Each generation's instance directory names its own:
//
//   using Alpha = sqlservertarn::instance::InstanceGeneration<wait::sqlservertarnalpha::Waits,
//       resources_gen::InstanceModel, &resources_gen::InstanceResourceSchema,
//       datasources_gen::InstanceModel, &datasources_gen::InstanceDataSourceSchema, kPlanModifiersYAML>;

#include <string_view>

#include "quorvex/internal/services/sqlservertarn/instance/differences.h"
#include "quorvex/internal/services/sqlservertarn/utils/generation.h"

namespace quorvex::internal::services::sqlservertarn::instance {

using utils::SchemaFunction;

template <typename WaitsT, typename ResourceModelT, SchemaFunction ResourceSchemaFn, typename DataSourceModelT,
          SchemaFunction DataSourceSchemaFn, const std::string_view& PlanModifiersYAML>
using InstanceGeneration = utils::KindGeneration<WaitsT, ResourceModelT, ResourceSchemaFn, DataSourceModelT,
                                                 DataSourceSchemaFn, PlanModifiersYAML>;

}  // namespace quorvex::internal::services::sqlservertarn::instance
