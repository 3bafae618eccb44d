#pragma once

#include <memory>

#include "framework/datasource/datasource.h"

// One PostgreSQL flavor picked from the service's list: "_postgrestarnalpha_flavor".
namespace quorvex::internal::services::postgrestarnalpha::flavor {

std::unique_ptr<framework::datasource::DataSource> NewFlavorDataSource();

}  // namespace quorvex::internal::services::postgrestarnalpha::flavor
