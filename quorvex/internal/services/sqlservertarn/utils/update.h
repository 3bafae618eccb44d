#pragma once

// The detail of an update that the SQL Server database and user never make.

#include <string>
#include <string_view>

#include "quorvex/internal/core/core.h"
#include "quorvex/internal/utils/steps.h"

namespace quorvex::internal::services::sqlservertarn::utils {

// The generation's own `detail`, then the way out. Terraform sends no
// address, so <name> stands for the resource's.
inline std::string UpdateRefusal(std::string_view detail, std::string_view object, std::string_view typeSuffix) {
  return std::string(detail) + "\n\nRevert the change in the configuration, or apply it by replacing the " +
         std::string(object) + ", which deletes it and creates it anew:" +
         internal::utils::CommandLine("terraform apply -replace=" + core::TypeName(typeSuffix) + ".<name>");
}

}  // namespace quorvex::internal::services::sqlservertarn::utils
