#pragma once

// What tells the databases of the two API generations apart, side by side.
// Everything else is the one implementation in resource.h and datasource.h.

#include <string_view>

namespace quorvex::internal::services::sqlservertarn::database {

struct Generation {
  std::string_view typeSuffix;
  // v3beta1 creates a database only once its owner is a listed user.
  bool waitsForOwner;
  // v3alpha1 reports the owner between double quotes.
  bool stripsOwnerQuotes;
  // v3beta1 writes the planned identity while planning.
  bool plansIdentity;
  // v3alpha1 reads the database once more after the wait and keeps that reply.
  bool rereadsAfterWait;
  std::string_view updateDetail;
  std::string_view resourceConfigured;
  std::string_view dataSourceTag;  // fills "%s client configured"
  std::string_view created;
  std::string_view read;
  std::string_view deleted;
  std::string_view imported;
  std::string_view dataSourceRead;
};

inline constexpr Generation kAlpha{
    .typeSuffix = "_sqlservertarnalpha_database",
    .waitsForOwner = false,
    .stripsOwnerQuotes = true,
    .plansIdentity = false,
    .rereadsAfterWait = true,
    .updateDetail = "Database can't be updated",
    .resourceConfigured = "sqlservertarnalpha.Database client configured",
    .dataSourceTag = "[sqlservertarnalpha - Database]",
    .created = "sqlservertarnalpha.Database created",
    .read = "sqlservertarnalpha.Database read",
    .deleted = "sqlservertarnalpha.Database deleted",
    .imported = "sqlservertarnalpha database state imported",
    .dataSourceRead = "SQL Server Tarn Alpha database read",
};

inline constexpr Generation kBeta{
    .typeSuffix = "_sqlservertarnbeta_database",
    .waitsForOwner = true,
    .stripsOwnerQuotes = false,
    .plansIdentity = true,
    .rereadsAfterWait = false,
    .updateDetail = "there is no way to update a database",
    .resourceConfigured = "sqlservertarnbeta.Database client configured",
    .dataSourceTag = "[Sqlservertarnbeta - Database]",
    .created = "sqlservertarnbeta.Database created",
    .read = "sqlservertarnbeta.Database read",
    .deleted = "sqlservertarnbeta.Database deleted",
    .imported = "Sqlservertarnbeta database state imported",
    .dataSourceRead = "SQL Server Tarn beta database read",
};

}  // namespace quorvex::internal::services::sqlservertarn::database
