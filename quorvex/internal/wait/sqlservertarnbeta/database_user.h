#pragma once

// The database and user waits of the SQL Server API generation v3beta1.

#include "quorvex/internal/wait/sqlservertarn/database_user.h"
#include "quorvex/internal/wait/sqlservertarnbeta/wait.h"

namespace quorvex::internal::wait::sqlservertarnbeta {

using DatabaseUserWaits = sqlservertarn::DatabaseUserWaits<Waits::Api, sqlservertarn::Generation::kBeta>;

}  // namespace quorvex::internal::wait::sqlservertarnbeta
