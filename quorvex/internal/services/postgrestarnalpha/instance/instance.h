#pragma once

#include <memory>

#include "framework/datasource/datasource.h"
#include "framework/resource/resource.h"

// The PostgreSQL instance: "_postgrestarnalpha_instance" as a resource and as a data source.
namespace quorvex::internal::services::postgrestarnalpha::instance {

std::unique_ptr<framework::resource::Resource> NewInstanceResource();
std::unique_ptr<framework::datasource::DataSource> NewInstanceDataSource();

}  // namespace quorvex::internal::services::postgrestarnalpha::instance
