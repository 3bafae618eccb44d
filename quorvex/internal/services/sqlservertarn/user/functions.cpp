/*
 * Holds the parts of the user mapping that do not depend on the API generation: the identity's
 * field table, the search for duplicate roles, and the two ways to turn the service's roles into a
 * list.
 */
#include "quorvex/internal/services/sqlservertarn/user/functions.h"

#include <algorithm>
#include <set>

namespace quorvex::internal::services::sqlservertarn::user {

const types::FieldTable<UserResourceIdentityModel>& UserResourceIdentityModel::Fields() {
  // Built once, on the first call, so the returned reference stays valid.
  static const types::FieldTable<UserResourceIdentityModel> table{
      {"project_id", &UserResourceIdentityModel::ProjectID},
      {"region", &UserResourceIdentityModel::Region},
      {"instance_id", &UserResourceIdentityModel::InstanceID},
      {"user_id", &UserResourceIdentityModel::UserID},
  };
  return table;
}

std::optional<std::string> duplicateRole(const types::List& roles) {
  std::set<std::string> seen;
  for (const value::Value& role : roles.Elements()) {
    if (role.IsUnknown() || role.IsNull()) {
      continue;
    }
    // insert reports false for a name already seen: [a, unknown, b, a] returns "a".
    if (!seen.insert(role.AsString()).second) {
      return role.AsString();
    }
  }
  return std::nullopt;
}

namespace {

base::Result<types::List> listOf(const std::vector<std::string>& roles) {
  auto [list, diags] = types::ListValueFrom(value::Type::String(), roles);
  if (base::Error err = core::DiagsToError(diags)) {
    return err;
  }
  return list;
}

}  // namespace

base::Result<types::List> storedRoles(const types::List& kept, std::vector<std::string> served) {
  std::sort(served.begin(), served.end());
  std::vector<std::string> mine;
  if (!kept.IsNull() && !kept.IsUnknown() && !kept.ElementsAs(&mine).HasError()) {
    std::sort(mine.begin(), mine.end());
    // Both sides are sorted copies, so planned [b, a] matches served [a, b] and stays [b, a].
    // Repeats count: [a, a] does not match [a].
    if (mine == served) {
      return kept;
    }
  }
  return listOf(served);
}

base::Result<types::List> sortedRoles(const std::optional<std::vector<std::string>>& served) {
  // A missing list becomes null, while an empty one stays an empty list.
  if (!served.has_value()) {
    return types::ListNull(value::Type::String());
  }
  std::vector<std::string> roles = *served;
  std::sort(roles.begin(), roles.end());
  return listOf(roles);
}

namespace internal {

base::Error rolesError(const base::Error& err) { return base::Wrap(err, "failed to map roles: %w"); }

}  // namespace internal

}  // namespace quorvex::internal::services::sqlservertarn::user
