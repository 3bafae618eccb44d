#pragma once

#include <memory>

#include "framework/datasource/datasource.h"
#include "framework/resource/resource.h"

// A PostgreSQL database: "_postgrestarnalpha_database" as a resource and as a data source.
namespace quorvex::internal::services::postgrestarnalpha::database {

std::unique_ptr<framework::resource::Resource> NewDatabaseResource();
std::unique_ptr<framework::datasource::DataSource> NewDatabaseDataSource();

}  // namespace quorvex::internal::services::postgrestarnalpha::database
