#pragma once

// Where the user resource and data source of the two SQL Server generations
// differ, each row alpha then beta; everything else is the same.

#include <string_view>

#include "quorvex/internal/wait/sqlservertarn/generation.h"

namespace quorvex::internal::services::sqlservertarn::user {

using wait::sqlservertarn::Generation;
using wait::sqlservertarn::PerGeneration;
using Texts = PerGeneration<std::string_view>;

struct UserDifferences {
  Texts typeSuffix{"_sqlservertarnalpha_user", "_sqlservertarnbeta_user"};
  // Alpha refuses a create reply without id or password; beta stores what comes.
  PerGeneration<bool> checksCreateReply{true, false};
  // Beta takes the create reply's roles even when the list is empty.
  PerGeneration<bool> takesEmptyCreateRoles{false, true};
  Texts updateDetail{"User can't be updated", "an SQL server user can not be updated, only created"};
  Texts resourceConfigured{"SQLServer Alpha Tarn user client configured", "SQLServer Beta Tarn user client configured"};
  Texts dataSourceConfigured{"SQL SERVER Tarn alpha database client configured",
                             "SQL SERVER Tarn alpha database client configured"};
  Texts dataSourceRead{"SQLServer Tarn Alpha instance read", "SQLServer Tarn beta instance read"};
};
inline constexpr UserDifferences kUser{};

}  // namespace quorvex::internal::services::sqlservertarn::user
