#pragma once

#include <memory>

#include "base/context.h"
#include "framework/diag/diag.h"
#include "quorvex/internal/core/provider_data.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"

namespace quorvex::internal::services::postgrestarnalpha::utils {

// The PostgreSQL client of every PostgreSQL resource and data source: the
// provider's transport, its user agent, and the custom endpoint when one is
// set, else the provider region. Without a client an error diagnostic has
// been added.
std::shared_ptr<sdk::services::postgrestarn::v3alpha1api::APIClient> ConfigureClient(
    const base::Context& ctx, const core::ProviderData& providerData, framework::diag::Diagnostics& diags);

}  // namespace quorvex::internal::services::postgrestarnalpha::utils
