#pragma once

// The database resource's and data source's mappings and the database lookup.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "framework/diag/diag.h"
#include "framework/types/types.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/services/postgrestarnalpha/database/datasources_gen/database_data_source_gen.h"
#include "quorvex/internal/services/postgrestarnalpha/database/resources_gen/database_resource_gen.h"
#include "quorvex/internal/utils/steps.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"

namespace quorvex::internal::services::postgrestarnalpha::database {

namespace api = sdk::services::postgrestarn::v3alpha1api;

struct DatabaseResourceIdentityModel {
  framework::types::String ProjectID;
  framework::types::String Region;
  framework::types::String InstanceID;
  framework::types::Int64 DatabaseID;
  static const framework::types::FieldTable<DatabaseResourceIdentityModel>& Fields();
};

// The data source's model: the generated one, plus Terraform's identifier "id".
struct dataSourceModel : datasources_gen::DatabaseModel {
  framework::types::String TerraformID;
  static const framework::types::FieldTableBase& Fields();
};

// The payload of a create; an unknown owner goes out as the empty string.
base::Result<api::CreateDatabaseRequestPayload> toCreatePayload(const resources_gen::DatabaseModel* model);

// What an update sends: the planned name and owner where they changed. An
// unknown owner (not configured) counts as unchanged.
struct UpdateChanges {
  std::optional<std::string> name;
  std::optional<std::string> owner;
  bool any = false;
};
UpdateChanges toUpdateChanges(const resources_gen::DatabaseModel& plan, const resources_gen::DatabaseModel& prior);

base::Error mapResourceFields(const api::GetDatabaseResponse* record, resources_gen::DatabaseModel* model);
base::Error mapFields(const api::ListDatabase* entry, dataSourceModel* model, const std::string& region);

// The owner as the service reports it, without the double quotes it may wrap it in.
std::string cleanOwner(const std::string& owner);

// Project, region, instance and database identifier of an existing database:
// the state's values, else the identity's.
base::Result<internal::utils::Address> extractIdentityData(const core::ProviderData& providerData,
                                                      const resources_gen::DatabaseModel& state,
                                                      const DatabaseResourceIdentityModel& identity);
// The database an update changes: the identity's values, else the prior state's.
base::Result<internal::utils::Address> updateAddress(const core::ProviderData& providerData,
                                           const DatabaseResourceIdentityModel& identity,
                                           const resources_gen::DatabaseModel& prior);

// --- the lookup -------------------------------------------------------------

inline constexpr int32_t kDatabasePageSize = 25;
// No instance holds this many databases; a service that never answers an
// empty page must not keep the lookup going forever.
inline constexpr int32_t kMaxDatabasePages = 400;

// One page of the instance's database list, sorted by identifier.
using DatabasePageFetcher =
    std::function<base::Result<std::shared_ptr<api::ListDatabasesResponse>>(int32_t page)>;

template <typename C>
concept databaseClientReader = requires(C& c, const base::Context& ctx, const std::string& s) {
  c.ListDatabasesRequest(ctx, s, s, s);
};

template <databaseClientReader C>
DatabasePageFetcher databasePages(const base::Context& ctx, C& client, const std::string& projectId,
                                  const std::string& region, const std::string& instanceId) {
  return [ctx, &client, projectId, region, instanceId](int32_t page) {
    return client.ListDatabasesRequest(ctx, projectId, region, instanceId)
        .Page(page)
        .Size(kDatabasePageSize)
        .Sort(api::DatabaseSort("database_id.asc"))
        .Execute();
  };
}

base::Result<api::ListDatabase> getDatabase(const DatabasePageFetcher& fetch, const std::string& projectId,
                                            const std::string& region, const std::string& instanceId,
                                            const std::function<bool(const api::ListDatabase&)>& match);
base::Result<api::ListDatabase> getDatabaseById(const DatabasePageFetcher& fetch, const std::string& projectId,
                                                const std::string& region, const std::string& instanceId,
                                                int64_t databaseId);
base::Result<api::ListDatabase> getDatabaseByName(const DatabasePageFetcher& fetch, const std::string& projectId,
                                                  const std::string& region, const std::string& instanceId,
                                                  const std::string& name);

}  // namespace quorvex::internal::services::postgrestarnalpha::database
