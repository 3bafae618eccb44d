#pragma once

// Conversions between the service's instance records and the Terraform models.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "framework/diag/diag.h"
#include "framework/tfsdk/tfsdk.h"
#include "framework/types/types.h"
#include "quorvex/internal/services/postgrestarnalpha/instance/datasources_gen/instance_data_source_gen.h"
#include "quorvex/internal/services/postgrestarnalpha/instance/resources_gen/instance_resource_gen.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"

namespace quorvex::internal::services::postgrestarnalpha::instance {

namespace api = sdk::services::postgrestarn::v3alpha1api;

// The data source's model: the generated one, plus its own identifier "id".
struct dataSourceModel : datasources_gen::InstanceModel {
  framework::types::String TerraformID;
  static const framework::types::FieldTableBase& Fields();
};

base::Error mapGetInstanceResponseToModel(const base::Context& ctx, resources_gen::InstanceModel& model,
                                          const api::GetInstanceResponse& resp);

base::Error mapGetDataInstanceResponseToModel(const base::Context& ctx, dataSourceModel& model,
                                              const api::GetInstanceResponse& resp);
void handleConnectionInfo(const base::Context& ctx, dataSourceModel& model, const api::GetInstanceResponse& resp);
base::Error handleNetwork(const base::Context& ctx, dataSourceModel& model, const api::GetInstanceResponse& resp);
void handleEncryption(dataSourceModel& model, const api::GetInstanceResponse& resp);

// The settings the service stores in 32 bits, checked before any request:
// the detail text of the first that does not fit, or none.
std::optional<std::string> checkInt32Ranges(const resources_gen::InstanceModel& model);

// Call checkInt32Ranges first: the payloads narrow the checked values.
api::CreateInstanceRequestPayload modelToCreateInstancePayload(const std::vector<std::string>& acl,
                                                               const framework::types::Int64& replicas,
                                                               const resources_gen::InstanceModel& model);
api::UpdateInstanceRequestPayload modelToUpdateInstancePayload(const std::vector<std::string>& acl,
                                                               const resources_gen::InstanceModel& model);

// Before an instance request: adds its log fields, and checks for a configured
// client and against empty identifiers (an empty path segment would address
// another resource of the service). False after adding an error diagnostic
// with the summary. Create has no instance id yet.
bool PrepareInstanceRequest(base::Context& ctx, framework::diag::Diagnostics& diags, const std::string& summary,
                            const api::APIClient* client, const std::string& projectId, const std::string& region,
                            const std::optional<std::string>& instanceId);

}  // namespace quorvex::internal::services::postgrestarnalpha::instance
