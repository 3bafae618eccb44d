#pragma once

// Where the instance resource and data source of the two SQL Server
// generations differ, each row alpha then beta; everything else is the same.
// The create wait's differences stand with the wait
// (quorvex/internal/wait/sqlservertarn/instance.h).

#include <string_view>

#include "quorvex/internal/wait/sqlservertarn/generation.h"

namespace quorvex::internal::services::sqlservertarn::instance {

using wait::sqlservertarn::Generation;
using wait::sqlservertarn::PerGeneration;
using Texts = PerGeneration<std::string_view>;

struct InstanceDifferences {
  Texts typeSuffix{"_sqlservertarnalpha_instance", "_sqlservertarnbeta_instance"};
  // The summary of every Create failure.
  Texts createSummary{"[SQL Server Tarn Alpha - Create] error", "[SQL Server Tarn BETA - Create] error"};
  // Whether Read reads the prior identity (only for its diagnostics).
  PerGeneration<bool> readReadsIdentity{true, false};
  Texts created{"sqlservertarnalpha.Instance created", "sqlservertarnbeta.Instance created"};
  Texts read{"sqlservertarnalpha.Instance read", "sqlservertarnbeta.Instance read"};
  Texts updated{"sqlservertarnalpha.Instance updated", "sqlservertarnbeta.Instance updated"};
  Texts deleted{"sqlservertarnalpha.Instance deleted", "sqlservertarnbeta.Instance deleted"};
  Texts importedFromIdentity{"sqlservertarnalpha instance state imported", "Sqlservertarnbeta instance state imported"};
  Texts resourceConfigured{"sqlservertarnalpha.Instance client configured",
                           "sqlservertarnbeta.Instance client configured"};
  // The data source's tag in "%s Read" and "%s client configured".
  Texts dataSourceLabel{"[sqlservertarnalpha - Instance]", "[Sqlservertarnbeta - Instance]"};
  // The create payload's encryption: alpha sends it only when each member is
  // known and not empty; beta whenever it is known, a null or unknown member
  // as the empty text.
  PerGeneration<bool> encryptionNeedsEveryMember{true, false};
  // The create payload's access scope (of a known network): alpha leaves it
  // out when null; beta always sends it, the empty text for null.
  PerGeneration<bool> accessScopeAlwaysSent{false, true};
};
inline constexpr InstanceDifferences kInstance{};

}  // namespace quorvex::internal::services::sqlservertarn::instance
