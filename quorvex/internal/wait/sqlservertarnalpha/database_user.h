#pragma once

// The database and user waits of the SQL Server API generation v3alpha1.

#include "quorvex/internal/wait/sqlservertarn/database_user.h"
#include "quorvex/internal/wait/sqlservertarnalpha/wait.h"

namespace quorvex::internal::wait::sqlservertarnalpha {

using DatabaseUserWaits = sqlservertarn::DatabaseUserWaits<Waits::Api, sqlservertarn::Generation::kAlpha>;

}  // namespace quorvex::internal::wait::sqlservertarnalpha
