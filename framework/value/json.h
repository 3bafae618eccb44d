#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/value/value.h"

namespace framework::value {

// Terraform's JSON form of a value, as UpgradeResourceState's raw state holds
// it. Numbers keep their full precision. Missing object attributes decode as
// null and attributes the type does not declare are dropped, since stored
// states may hold attributes a newer schema removed. Like cty, a string
// accepts a JSON number or bool, and a number or bool accepts a string.
// Dynamic values are {"value": ..., "type": <type JSON>}.
base::Result<Value> DecodeJSON(std::string_view data, const Type& schema_type);

// Compact JSON of a wholly known value; an unknown anywhere is an error.
base::Result<std::string> EncodeJSON(const Value& v, const Type& schema_type);

}  // namespace framework::value
