#pragma once

// One SQL Server generation as the shared code of an object kind sees it: its
// waits (which name its API package and its generation), its generated
// resource and data source packages, and its plan-modifier document. Each
// generation's directory of the kind names its own:
//
//   using Alpha = sqlservertarn::utils::KindGeneration<wait::sqlservertarnalpha::Waits,
//       resources_gen::InstanceModel, &resources_gen::InstanceResourceSchema,
//       datasources_gen::InstanceModel, &datasources_gen::InstanceDataSourceSchema, kPlanModifiersYAML>;

#include <string_view>

#include "base/context.h"
#include "framework/schema/schema.h"
#include "quorvex/internal/wait/sqlservertarn/generation.h"

namespace quorvex::internal::services::sqlservertarn::utils {

using wait::sqlservertarn::Generation;
using SchemaFunction = framework::schema::Schema (*)(const base::Context&);

template <typename WaitsT, typename ResourceModelT, SchemaFunction ResourceSchemaFn, typename DataSourceModelT,
          SchemaFunction DataSourceSchemaFn, const std::string_view& PlanModifiersYAML>
struct KindGeneration {
  using Waits = WaitsT;
  using Api = typename Waits::Api;
  static constexpr Generation kGeneration = Waits::kGeneration;
  using ResourceModel = ResourceModelT;
  using DataSourceGeneratedModel = DataSourceModelT;
  static constexpr SchemaFunction ResourceSchema = ResourceSchemaFn;
  static constexpr SchemaFunction DataSourceSchema = DataSourceSchemaFn;
  static std::string_view PlanModifiers() { return PlanModifiersYAML; }
};

}  // namespace quorvex::internal::services::sqlservertarn::utils
