/*
 * Converts an acl between a Terraform list and optional texts, and checks that 64-bit numbers fit
 * the payload's 32-bit members. The templates of functions.h call these helpers and wrap a
 * returned text in their own error. Both acl directions keep absent and empty apart: nullopt pairs
 * with a null list, an empty vector with a known empty one.
 */
#include "quorvex/internal/services/sqlservertarn/instance/functions.h"

namespace quorvex::internal::services::sqlservertarn::instance::detail {

std::optional<std::vector<std::string>> AclTexts(const types::List& acl, framework::diag::Diagnostics& diags) {
  if (acl.IsNull()) {
    return std::nullopt;
  }
  std::vector<std::string> texts;
  // A failed conversion still returns texts, so the caller has to look at diags first.
  diags.Append(acl.ElementsAs(&texts));
  return texts;
}

base::Result<types::List> AclList(const std::optional<std::vector<std::string>>& acl) {
  if (!acl.has_value()) {
    return types::ListNull(value::Type::String());
  }
  auto [list, diags] = types::ListValueFrom(value::Type::String(), *acl);
  if (diags.HasError()) {
    return base::New("error converting network acl response value");
  }
  return list;
}

std::optional<std::string> CheckReplicas(int64_t replicas) {
  // Compared in 64 bits, so -1 is not taken for a large unsigned number.
  if (replicas > std::numeric_limits<uint32_t>::max()) {
    return "replicas value is too big for uint32";
  }
  // The payload's member is signed: what passes the check above may still not fit.
  if (replicas > std::numeric_limits<int32_t>::max()) {
    return "replicas value is too big for int32";
  }
  if (replicas < std::numeric_limits<int32_t>::min()) {
    return "replicas value is too small for int32";
  }
  return std::nullopt;
}

std::optional<std::string> CheckRetentionDays(int64_t retentionDays) {
  if (retentionDays > std::numeric_limits<int32_t>::max()) {
    return "value is too large for int32";
  }
  if (retentionDays < std::numeric_limits<int32_t>::min()) {
    return "value is too small for int32";
  }
  return std::nullopt;
}

}  // namespace quorvex::internal::services::sqlservertarn::instance::detail
