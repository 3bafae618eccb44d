#pragma once

// A test-only provider "fwtest" for the framework's protocol, end-to-end and
// bench runs; never part of the shipped provider. Its one resource,
// fwtest_item, keeps objects as JSON files in $FWTEST_STORE (in memory when
// unset), so tests can delete one behind Terraform's back.

#include <memory>

#include "framework/provider/provider.h"
#include "framework/schema/schema.h"

namespace fwtest {

inline constexpr const char* kAddress = "registry.terraform.io/quorvex/fwtest";

std::unique_ptr<framework::provider::Provider> New();
framework::schema::Schema ItemSchema();

}  // namespace fwtest
