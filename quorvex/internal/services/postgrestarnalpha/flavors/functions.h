#pragma once

// The flavor records of the PostgreSQL service as the flavor data sources write them.

#include <vector>

#include "framework/types/types.h"
#include "quorvex/internal/services/postgrestarnalpha/flavors/datasources_gen/flavors_data_source_gen.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"

namespace quorvex::internal::services::postgrestarnalpha::flavors {

namespace api = sdk::services::postgrestarn::v3alpha1api;

// Every storage class of the flavor, in its order, the limits widened to 64 bits.
framework::types::List StorageClassesOf(const api::ListFlavors& flavor);

// The "flavors" list: one FlavorsValue per flavor, its identifier under
// "tf_original_api_id".
framework::types::List FlavorsOf(const std::vector<api::ListFlavors>& flavors);

datasources_gen::PaginationValue PaginationOf(const api::Pagination& pagination);

}  // namespace quorvex::internal::services::postgrestarnalpha::flavors
