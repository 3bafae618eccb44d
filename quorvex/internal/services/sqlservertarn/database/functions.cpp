/*
 * Holds the parts of the database logic that need no generation-specific record type: splitting an
 * import identifier, judging a configured database_name at plan time, normalising an owner,
 * checking the compatibility range and wording read errors. The functions share no mutable state.
 * They report in two ways: some return a value or an error text for the caller to pass on, the
 * others add to the diagnostics they are given.
 */
#include "quorvex/internal/services/sqlservertarn/database/functions.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "framework/path/path.h"
#include "quorvex/internal/utils/steps.h"

namespace quorvex::internal::services::sqlservertarn::database {

const types::FieldTable<DatabaseResourceIdentityModel>& DatabaseResourceIdentityModel::Fields() {
  static const types::FieldTable<DatabaseResourceIdentityModel> table{
      {"project_id", &DatabaseResourceIdentityModel::ProjectID},
      {"region", &DatabaseResourceIdentityModel::Region},
      {"instance_id", &DatabaseResourceIdentityModel::InstanceID},
      {"database_name", &DatabaseResourceIdentityModel::DatabaseName},
  };
  return table;
}

base::Result<std::array<std::string, 4>> splitImportIdentifier(std::string_view id) {
  std::vector<std::string> parts = base::Split(id, ",");
  // Empty parts count. "p,eu01,i,," splits into five parts, and joining the last two again gives
  // the name ",".
  if (parts.size() >= 4) {
    std::array<std::string, 4> split{parts[0], parts[1], parts[2],
                                     base::Join({parts.begin() + 3, parts.end()}, ",")};
    // Checked after the join, so an empty piece inside the name is fine, while "p,eu01,i," has
    // four parts and is still refused for its empty name.
    if (std::none_of(split.begin(), split.end(), [](const std::string& part) { return part.empty(); })) {
      return split;
    }
  }
  return base::New("Expected import identifier with format [project_id],[region],[instance_id],[database_name]  Got: " +
                   base::Quote(id));
}

void refuseForeignDatabaseName(const types::String& configured, const types::String& plannedName,
                               const types::String& priorName, const types::String& priorDatabaseName,
                               framework::diag::Diagnostics& diags) {
  namespace steps = quorvex::internal::utils;
  // Null and unknown both come out empty here, which is why the create check below also asks
  // configured.IsNull().
  const std::optional<std::string> written = steps::KnownString(configured);
  const std::optional<std::string> planned = steps::KnownString(plannedName);
  const std::optional<std::string> prior = steps::KnownString(priorName);
  const framework::path::Path at = framework::path::Root("database_name");
  // A create (no prior name) is judged now, unknowns included: judged again at
  // apply, a replacement's create would fail after its delete.
  if (!prior && !configured.IsNull() && (!written || !planned)) {
    // The text names the value that has to become known: database_name itself when the planned
    // name is known, otherwise name, also when both are unknown.
    diags.AddAttributeError(at, "database_name must equal name",
                            fmt::format("database_name follows name; remove it, or make {} known at plan. {}",
                                        planned ? "it" : "name", steps::kPlanRefusalDestroyHint));
    return;
  }
  // Either nothing is configured, or the value is unknown on a plan that has a prior name; that
  // one is judged in a later plan.
  if (!written) {
    return;
  }
  // The name is kept, so the comparison is with the database in the state. With "orders" managed,
  // an edit of database_name to "sales" is refused, and the early return prevents a second
  // diagnostic.
  if (prior && planned == prior) {
    const std::optional<std::string> managed = steps::KnownString(priorDatabaseName);
    if (managed && *written != *managed) {
      diags.AddAttributeError(
          at, "database_name cannot change",
          fmt::format("This resource manages the database {0}, which the service named after name. Revert "
                      "database_name to {0} or remove it; to rename the database, change name, which replaces it. {1}",
                      base::Quote(*managed), steps::kPlanRefusalDestroyHint));
    }
    return;
  }
  // A create or a rename. Renaming "sales" to "orders" while database_name still says "sales" is
  // refused; a planned name that is still unknown passes for now.
  if (planned && *written != *planned) {
    diags.AddAttributeError(at, "database_name must equal name",
                            fmt::format("The service names the database after name, {0}: database_name {1} can "
                                        "never hold. Set database_name to {0} or remove it. {2}",
                                        base::Quote(*planned), base::Quote(*written), steps::kPlanRefusalDestroyHint));
  }
}

std::string stripQuotes(std::string_view owner) {
  const size_t first = owner.find_first_not_of('"');
  // Empty or nothing but quotes. Without this return, substr would throw on a start of npos.
  if (first == std::string_view::npos) {
    return "";
  }
  // A character other than a quote exists, so last is not before first. For ""sa" first is 2 and
  // last is 3, which gives the two characters of sa; quotes between them stay.
  const size_t last = owner.find_last_not_of('"');
  return std::string(owner.substr(first, last - first + 1));
}

std::optional<std::string> compatibilityOutOfRange(const types::Int64& compatibility) {
  // toCreatePayload leaves such a value out, so there is nothing to check.
  if (compatibility.IsNull() || compatibility.IsUnknown()) {
    return std::nullopt;
  }
  // Both limits are allowed: 2147483647 passes and 2147483648 does not. This has to run before
  // toCreatePayload, whose cast to int32_t would change a larger number without an error.
  if (compatibility.ValueInt64() > std::numeric_limits<int32_t>::max()) {
    return "compatibility value too large for int32";
  }
  if (compatibility.ValueInt64() < std::numeric_limits<int32_t>::min()) {
    return "compatibility value too small for int32";
  }
  return std::nullopt;
}

// The 404 text names database, instance and project, because the status alone does not tell which
// of them is missing.
void handleReadError(const base::Context& ctx, framework::diag::Diagnostics& diags, const base::Error& err,
                     const std::string& projectId, const std::string& instanceId) {
  const std::string project = base::Quote(projectId);
  const std::string instance = base::Quote(instanceId);
  quorvex::internal::utils::LogError(ctx, diags, err, "Reading database",
                  fmt::format("Could not retrieve database for instance {} in project {}.", instance, project),
                  {{400, fmt::format("Invalid request parameters for project {} and instance {}.", project, instance)},
                   {403, fmt::format("Forbidden access to project {}.", project)},
                   {404, fmt::format("Database, instance {}, or project {} not found.", instance, project)}});
}

}  // namespace quorvex::internal::services::sqlservertarn::database
