#pragma once

#include <memory>

#include "framework/datasource/datasource.h"
#include "framework/resource/resource.h"

// A SQL Server database of API generation v3beta1: "_sqlservertarnbeta_database" as a resource and as a data source.
namespace quorvex::internal::services::sqlservertarnbeta::database {

std::unique_ptr<framework::resource::Resource> NewDatabaseResource();
std::unique_ptr<framework::datasource::DataSource> NewDatabaseDataSource();

}  // namespace quorvex::internal::services::sqlservertarnbeta::database
