#pragma once

#include <memory>

#include "framework/datasource/datasource.h"
#include "framework/resource/resource.h"

// A SQL Server user of API generation v3alpha1: "_sqlservertarnalpha_user" as a resource and as a data source.
namespace quorvex::internal::services::sqlservertarnalpha::user {

std::unique_ptr<framework::resource::Resource> NewUserResource();
std::unique_ptr<framework::datasource::DataSource> NewUserDataSource();

}  // namespace quorvex::internal::services::sqlservertarnalpha::user
