#pragma once

#include <memory>

#include "framework/datasource/datasource.h"
#include "framework/resource/resource.h"

// A SQL Server user of API generation v3beta1: "_sqlservertarnbeta_user" as a resource and as a data source.
namespace quorvex::internal::services::sqlservertarnbeta::user {

std::unique_ptr<framework::resource::Resource> NewUserResource();
std::unique_ptr<framework::datasource::DataSource> NewUserDataSource();

}  // namespace quorvex::internal::services::sqlservertarnbeta::user
