#pragma once

// The user resource's and data source's payloads and mappings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "framework/diag/diag.h"
#include "framework/types/types.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/services/postgrestarnalpha/user/datasources_gen/user_data_source_gen.h"
#include "quorvex/internal/services/postgrestarnalpha/user/resources_gen/user_resource_gen.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"

namespace quorvex::internal::services::postgrestarnalpha::user {

namespace api = sdk::services::postgrestarn::v3alpha1api;

struct UserResourceIdentityModel {
  framework::types::String ProjectID;
  framework::types::String Region;
  framework::types::String InstanceID;
  framework::types::Int64 UserID;
  static const framework::types::FieldTable<UserResourceIdentityModel>& Fields();
};

// The data source's model: the generated one, plus Terraform's identifier "id".
struct dataSourceModel : datasources_gen::UserModel {
  framework::types::String TerraformID;
  static const framework::types::FieldTableBase& Fields();
};

// The addressing values of one operation.
struct clientArg {
  std::string projectID;
  std::string instanceID;
  std::string region;
  int64_t userID = 0;
};

base::Context setTFLogFields(const base::Context& ctx, const clientArg& arg);

// The roles in ascending byte order; none for a null or unknown list.
std::optional<std::vector<std::string>> expandRoles(const framework::types::List& roles,
                                                    framework::diag::Diagnostics& diags);

// Without roles (not configured) the user is created without them and the
// service's roles are taken afterwards.
base::Result<api::CreateUserRequestPayload> toCreatePayload(const resources_gen::UserModel* model,
                                                            const std::vector<std::string>* roles);
base::Result<api::UpdateUserRequestPayload> toUpdatePayload(const resources_gen::UserModel* model,
                                                            const std::vector<std::string>* roles);

// The service's roles as a list value, in the service's order.
framework::types::List rolesList(const api::GetUserResponse& record);

// The roles a refresh keeps: the state's while they name the same roles as
// the service (the configured order stays), else the service's.
framework::types::List refreshedRoles(const framework::types::List& state, const api::GetUserResponse& record);

// The first role named twice among the known ones, if any.
std::optional<std::string> duplicateRole(const framework::types::List& roles);

base::Result<clientArg> extractIdentityData(const core::ProviderData& providerData,
                                            const resources_gen::UserModel& state,
                                            const UserResourceIdentityModel& identity);
// The user an update changes: the identity's values, else the prior state's.
base::Result<clientArg> updateAddress(const core::ProviderData& providerData, const UserResourceIdentityModel& identity,
                                      const resources_gen::UserModel& prior);

base::Error mapDataSourceFields(const api::GetUserResponse* record, dataSourceModel* model, const std::string& region);

}  // namespace quorvex::internal::services::postgrestarnalpha::user
