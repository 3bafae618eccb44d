#pragma once

// What tells the users of the two API generations apart, side by side.
// Everything else is the one implementation in resource.h and datasource.h.

#include <string_view>

namespace quorvex::internal::services::sqlservertarn::user {

struct Generation {
  std::string_view typeSuffix;
  // v3alpha1 refuses a create reply without id or password; v3beta1 stores what comes.
  bool checksCreateReply;
  // v3beta1 takes the create reply's roles even when the list is empty.
  bool takesEmptyCreateRoles;
  std::string_view updateDetail;
  std::string_view resourceConfigured;
  std::string_view dataSourceConfigured;
  std::string_view dataSourceRead;
};

inline constexpr Generation kAlpha{
    .typeSuffix = "_sqlservertarnalpha_user",
    .checksCreateReply = true,
    .takesEmptyCreateRoles = false,
    .updateDetail = "User can't be updated",
    .resourceConfigured = "SQLServer Alpha Tarn user client configured",
    .dataSourceConfigured = "SQL SERVER Tarn alpha database client configured",
    .dataSourceRead = "SQLServer Tarn Alpha instance read",
};

inline constexpr Generation kBeta{
    .typeSuffix = "_sqlservertarnbeta_user",
    .checksCreateReply = false,
    .takesEmptyCreateRoles = true,
    .updateDetail = "an SQL server user can not be updated, only created",
    .resourceConfigured = "SQLServer Beta Tarn user client configured",
    .dataSourceConfigured = "SQL SERVER Tarn alpha database client configured",
    .dataSourceRead = "SQLServer Tarn beta instance read",
};

}  // namespace quorvex::internal::services::sqlservertarn::user
