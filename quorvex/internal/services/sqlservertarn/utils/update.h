#pragma once

// The detail of an update that the SQL Server database and user never make.

#include <string>
#include <string_view>

#include "quorvex/internal/utils/steps.h"

namespace quorvex::internal::services::sqlservertarn::utils {

// The generation's own `detail`, then the way out.
inline std::string UpdateRefusal(std::string_view detail, std::string_view object) {
  return std::string(detail) + "\n\n" +
         internal::utils::CommandLine("Revert the change in the configuration, or apply it by replacing the " +
                                          std::string(object) + ", which deletes it and creates it anew",
                                      "terraform apply -replace=" + std::string(internal::utils::kAddressBlank));
}

}  // namespace quorvex::internal::services::sqlservertarn::utils
