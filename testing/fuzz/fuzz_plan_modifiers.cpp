// The plan-modifier documents the resources compile in (YAML), read and
// applied to generated resource schemas with nested attributes.

#include "base/context.h"
#include "quorvex/internal/services/postgrestarnalpha/instance/resources_gen/instance_resource_gen.h"
#include "quorvex/internal/services/sqlservertarnalpha/instance/resources_gen/instance_resource_gen.h"
#include "quorvex/internal/utils/planmodifiers.h"
#include "testing/fuzz/fuzz_check.h"

// Feeds arbitrary text to the plan-modifier reader and, when it parses, applies the result to one
// of two generated instance schemas. No property is checked, so only a crash or a sanitizer report
// counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  namespace utils = quorvex::internal::utils;
  namespace services = quorvex::internal::services;
  // Built once and kept across inputs, as this function runs for each of them.
  static const framework::schema::Schema kSchemas[] = {
      services::postgrestarnalpha::instance::resources_gen::InstanceResourceSchema(base::Context::Background()),
      services::sqlservertarnalpha::instance::resources_gen::InstanceResourceSchema(base::Context::Background()),
  };
  std::string_view in = fuzz::Input(data, size);
  const auto& schema = kSchemas[fuzz::Pick(in, 2)];
  auto fields = utils::ReadModifiersConfig(in);
  if (!fields.ok()) return 0;
  // Modifiers go into a copy, so one input cannot affect the next.
  framework::schema::Schema copy = schema;
  (void)utils::AddPlanModifiersToResourceSchema(&fields.value(), copy);
  return 0;
}
