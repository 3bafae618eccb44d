/*
 * Translates between Terraform's models and the service's database records, and finds one database
 * in an instance's paged list. Plans go out through toCreatePayload and toUpdateChanges; answers
 * come back through mapResourceFields for the resource and mapFields for the data source, both of
 * which pass the owner through cleanOwner. The two address functions feed the same extraction
 * helper and differ in which source they put first. The lookups by identifier and by name share
 * getDatabase and supply just the match. No state is kept between calls apart from the field
 * tables, and failures come back as errors rather than exceptions.
 */
#include "quorvex/internal/services/postgrestarnalpha/database/functions.h"

#include <fmt/format.h>

#include "quorvex/internal/utils/paging.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::postgrestarnalpha::database {

namespace types = framework::types;

const types::FieldTable<DatabaseResourceIdentityModel>& DatabaseResourceIdentityModel::Fields() {
  // Built on the first call and kept for the life of the program, which is why a reference can be
  // handed out. Each entry ties an attribute name to the member that holds it, so a renamed
  // attribute must change here too.
  static const types::FieldTable<DatabaseResourceIdentityModel> table{
      {"project_id", &DatabaseResourceIdentityModel::ProjectID},
      {"region", &DatabaseResourceIdentityModel::Region},
      {"instance_id", &DatabaseResourceIdentityModel::InstanceID},
      {"database_id", &DatabaseResourceIdentityModel::DatabaseID},
  };
  return table;
}

const types::FieldTableBase& dataSourceModel::Fields() {
  // Joins the generated model's fields with the one this struct adds, so "id" is read and written
  // along with the inherited attributes.
  static const internal::utils::ExtendedFieldTable<dataSourceModel, datasources_gen::DatabaseModel> table(
      types::FieldTable<dataSourceModel>{{"id", &dataSourceModel::TerraformID}});
  return table;
}

base::Result<api::CreateDatabaseRequestPayload> toCreatePayload(const resources_gen::DatabaseModel* model) {
  if (model == nullptr) {
    return base::New("nil model");
  }
  api::CreateDatabaseRequestPayload payload;
  payload.Name = model->Name.ValueString();
  // Tests for null, not for unknown: "alice" is sent as "alice", an unknown owner as "", and a
  // null owner leaves the optional unset.
  if (!model->Owner.IsNull()) {
    payload.Owner = model->Owner.ValueString();
  }
  return payload;
}

UpdateChanges toUpdateChanges(const resources_gen::DatabaseModel& plan, const resources_gen::DatabaseModel& prior) {
  UpdateChanges changes;
  // A planned null that differs from the prior name still sets any, but leaves the optional empty
  // because there is no text to send.
  if (!plan.Name.Equal(prior.Name)) {
    changes.any = true;
    if (!plan.Name.IsNull()) {
      changes.name = plan.Name.ValueString();
    }
  }
  // An owner left out of the configuration is planned unknown; sending it
  // would hand the database to the service's default owner.
  if (!plan.Owner.IsUnknown() && !plan.Owner.Equal(prior.Owner)) {
    changes.any = true;
    if (!plan.Owner.IsNull()) {
      changes.owner = plan.Owner.ValueString();
    }
  }
  return changes;
}

// Strips double quotes at both ends, however many there are, and leaves quotes inside the name
// alone. For ""alice"" begin is 2 and end is 6, so five characters remain: alice.
std::string cleanOwner(const std::string& owner) {
  size_t begin = owner.find_first_not_of('"');
  // An empty owner, or one made of quotes alone, has no other character to find. Without this
  // return, substr would be called with npos and throw.
  if (begin == std::string::npos) {
    return std::string();
  }
  size_t end = owner.find_last_not_of('"');
  return owner.substr(begin, end - begin + 1);
}

// Copies the service's record into the resource model. The checks come before the first
// assignment, so a refused record leaves the model untouched. Project, region and instance are not
// part of the copy and stay as the caller set them.
base::Error mapResourceFields(const api::GetDatabaseResponse* record, resources_gen::DatabaseModel* model) {
  if (record == nullptr) {
    return base::New("response is nil");
  }
  if (record->Id == 0) {
    return base::New("id not present");
  }
  if (model == nullptr) {
    return base::New("model input is nil");
  }
  // An identifier the model already holds wins over the record's: with 7 in the model and 42 in
  // the record, 7 stays. A null one, as after an import, reads as 0 and takes 42.
  const int64_t id = model->Id.ValueInt64() != 0 ? model->Id.ValueInt64() : int64_t{record->Id};
  model->Id = types::Int64Value(id);
  model->DatabaseId = types::Int64Value(id);
  model->Name = types::StringValue(record->Name);
  model->Owner = types::StringValue(cleanOwner(record->Owner));
  return {};
}

base::Error mapFields(const api::ListDatabase* entry, dataSourceModel* model, const std::string& region) {
  if (entry == nullptr) {
    return base::New("response is nil");
  }
  if (entry->Id == 0) {
    return base::New("id not present");
  }
  if (model == nullptr) {
    return base::New("model given is nil");
  }
  // Here the configured database_id decides, not the model's Id as in mapResourceFields. After a
  // lookup by name it is not set, and the entry's identifier is used.
  const int64_t id = model->DatabaseId.ValueInt64() != 0 ? model->DatabaseId.ValueInt64() : int64_t{entry->Id};
  model->Id = types::Int64Value(id);
  model->DatabaseId = types::Int64Value(id);
  model->Name = types::StringValue(entry->Name);
  model->Owner = types::StringValue(cleanOwner(entry->Owner));
  model->Region = types::StringValue(region);
  model->ProjectId = types::StringValue(model->ProjectId.ValueString());
  model->InstanceId = types::StringValue(model->InstanceId.ValueString());
  // Joined from the values just settled, so it has to come after the identifier is chosen: p1,
  // eu01, i1 and 42 give "p1,eu01,i1,42".
  model->TerraformID = types::StringValue(internal::utils::BuildInternalTerraformId(
      model->ProjectId.ValueString(), region, model->InstanceId.ValueString(), std::to_string(id)));
  return {};
}

namespace {

// Both overloads list project, region, instance and database in the same order, so either model
// can serve as the first or the second source of an address.
internal::utils::AddressValues AddressOf(const resources_gen::DatabaseModel& m) {
  return {m.ProjectId, m.Region, m.InstanceId, m.DatabaseId};
}
internal::utils::AddressValues AddressOf(const DatabaseResourceIdentityModel& m) {
  return {m.ProjectID, m.Region, m.InstanceID, m.DatabaseID};
}

}  // namespace

base::Result<internal::utils::Address> extractIdentityData(const core::ProviderData& providerData,
                                                      const resources_gen::DatabaseModel& state,
                                                      const DatabaseResourceIdentityModel& identity) {
  // The choice is made value by value, so one address can mix both sources: a state holding just
  // the project takes region, instance and number from the identity. The last argument is the name
  // used when the number is found in neither.
  return internal::utils::ExtractAddress(providerData, AddressOf(state), AddressOf(identity), "database_id");
}

base::Result<internal::utils::Address> updateAddress(const core::ProviderData& providerData,
                                           const DatabaseResourceIdentityModel& identity,
                                           const resources_gen::DatabaseModel& prior) {
  return internal::utils::ExtractAddress(providerData, AddressOf(identity), AddressOf(prior), "database_id");
}

// Walks the list page by page and returns the first entry that match accepts. The walk ends at a
// match, at an empty page or with an error, and kMaxDatabasePages bounds it.
base::Result<api::ListDatabase> getDatabase(const DatabasePageFetcher& fetch, const std::string& projectId,
                                            const std::string& region, const std::string& instanceId,
                                            const std::function<bool(const api::ListDatabase&)>& match) {
  // Checked before the walk starts, so an incomplete address costs no request.
  if (projectId.empty() || region.empty() || instanceId.empty()) {
    return base::New("all parameters (project, region, instance) are required");
  }
  std::optional<api::ListDatabase> found;
  base::Error err = internal::utils::WalkPages<api::ListDatabase>(
      "database list", kMaxDatabasePages,
      [&fetch](int32_t page) -> base::Result<std::vector<api::ListDatabase>> {
        auto reply = fetch(page);
        if (!reply.ok()) {
          return reply.error();
        }
        // An answer without a list counts as an empty page and so ends the walk as a plain miss,
        // not as a failure.
        if (reply.value() == nullptr || !reply.value()->Databases.has_value()) {
          return std::vector<api::ListDatabase>{};
        }
        return *reply.value()->Databases;
      },
      [&match, &found](std::vector<api::ListDatabase>& entries) {
        for (api::ListDatabase& entry : entries) {
          if (match(entry)) {
            // The entry is moved out of the page, which is not used again because returning true
            // stops the walk.
            found = std::move(entry);
            return true;
          }
        }
        return false;
      });
  // A failed fetch has to be told apart from a miss, so it is reported before found is looked at.
  if (err) {
    return err;
  }
  if (!found) {
    return base::New(fmt::format("database not found for instance {}", instanceId));
  }
  return *std::move(found);
}

base::Result<api::ListDatabase> getDatabaseById(const DatabasePageFetcher& fetch, const std::string& projectId,
                                                const std::string& region, const std::string& instanceId,
                                                int64_t databaseId) {
  // The entry's identifier is widened rather than the wanted one narrowed. Cut to 32 bits,
  // 4294967297 would become 1 and match the wrong database.
  return getDatabase(fetch, projectId, region, instanceId,
                     [databaseId](const api::ListDatabase& entry) { return int64_t{entry.Id} == databaseId; });
}

base::Result<api::ListDatabase> getDatabaseByName(const DatabasePageFetcher& fetch, const std::string& projectId,
                                                  const std::string& region, const std::string& instanceId,
                                                  const std::string& name) {
  // The comparison is exact, including case. Capturing the name by reference is enough because the
  // walk finishes before this call returns.
  return getDatabase(fetch, projectId, region, instanceId,
                     [&name](const api::ListDatabase& entry) { return entry.Name == name; });
}

}  // namespace quorvex::internal::services::postgrestarnalpha::database
