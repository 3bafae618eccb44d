#pragma once

#include <memory>

#include "framework/datasource/datasource.h"

// The PostgreSQL flavor list: "_postgrestarnalpha_flavors".
namespace quorvex::internal::services::postgrestarnalpha::flavors {

std::unique_ptr<framework::datasource::DataSource> NewFlavorsDataSource();

}  // namespace quorvex::internal::services::postgrestarnalpha::flavors
