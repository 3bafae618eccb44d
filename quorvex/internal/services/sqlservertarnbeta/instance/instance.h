#pragma once

#include <memory>

#include "framework/datasource/datasource.h"
#include "framework/resource/resource.h"

// The SQL Server instance of API generation v3beta1: "_sqlservertarnbeta_instance"
// as a resource and as a data source.
namespace quorvex::internal::services::sqlservertarnbeta::instance {

std::unique_ptr<framework::resource::Resource> NewInstanceResource();
std::unique_ptr<framework::datasource::DataSource> NewInstanceDataSource();

}  // namespace quorvex::internal::services::sqlservertarnbeta::instance
