#pragma once

#include <memory>

#include "framework/datasource/datasource.h"
#include "framework/resource/resource.h"

// A SQL Server database of API generation v3alpha1: "_sqlservertarnalpha_database" as a resource and as a data source.
namespace quorvex::internal::services::sqlservertarnalpha::database {

std::unique_ptr<framework::resource::Resource> NewDatabaseResource();
std::unique_ptr<framework::datasource::DataSource> NewDatabaseDataSource();

}  // namespace quorvex::internal::services::sqlservertarnalpha::database
