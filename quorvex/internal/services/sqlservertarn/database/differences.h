#pragma once

// Where the database resource and data source of the two SQL Server
// generations differ, each row alpha then beta; everything else is the same.

#include <string_view>

#include "quorvex/internal/wait/sqlservertarn/generation.h"

namespace quorvex::internal::services::sqlservertarn::database {

using wait::sqlservertarn::Generation;
using wait::sqlservertarn::PerGeneration;
using Texts = PerGeneration<std::string_view>;

struct DatabaseDifferences {
  Texts typeSuffix{"_sqlservertarnalpha_database", "_sqlservertarnbeta_database"};
  // Beta creates a database only once its owner is a listed user.
  PerGeneration<bool> waitsForOwner{false, true};
  // The alpha service may report the owner between double quotes.
  PerGeneration<bool> stripsOwnerQuotes{true, false};
  // Beta writes the planned identity while planning.
  PerGeneration<bool> plansIdentity{false, true};
  // Alpha reads the database once more after the wait and keeps that reply.
  PerGeneration<bool> rereadsAfterWait{true, false};
  Texts updateDetail{"Database can't be updated", "there is no way to update a database"};
  Texts resourceConfigured{"sqlservertarnalpha.Database client configured",
                           "sqlservertarnbeta.Database client configured"};
  // The data source's tag in "%s client configured".
  Texts dataSourceLabel{"[sqlservertarnalpha - Database]", "[Sqlservertarnbeta - Database]"};
  Texts created{"sqlservertarnalpha.Database created", "sqlservertarnbeta.Database created"};
  Texts read{"sqlservertarnalpha.Database read", "sqlservertarnbeta.Database read"};
  Texts deleted{"sqlservertarnalpha.Database deleted", "sqlservertarnbeta.Database deleted"};
  Texts imported{"sqlservertarnalpha database state imported", "Sqlservertarnbeta database state imported"};
  Texts dataSourceRead{"SQL Server Tarn Alpha database read", "SQL Server Tarn beta database read"};
};
inline constexpr DatabaseDifferences kDatabase{};

}  // namespace quorvex::internal::services::sqlservertarn::database
