#pragma once

// The waits of the SQL Server API generation v3alpha1: those of the SQL
// Server waits (quorvex/internal/wait/sqlservertarn) over this generation's
// client and with its rules.

#include "quorvex/internal/wait/sqlservertarn/instance.h"
#include "sdk/services/sqlservertarn/v3alpha1api/client.h"

namespace quorvex::internal::wait::sqlservertarnalpha {

// Its handlers take a client of the contract sqlservertarn::APIClientInterface<C, Waits::Api>.
using Waits = sqlservertarn::Waits<sqlservertarn::Api<&sdk::services::sqlservertarn::v3alpha1api::NewAPIClient>,
                                  sqlservertarn::Generation::kAlpha>;

}  // namespace quorvex::internal::wait::sqlservertarnalpha
