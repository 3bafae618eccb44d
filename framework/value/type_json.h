#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/value/value.h"

namespace framework::value {

// Terraform's compact type JSON: "string", ["list","string"],
// ["object",{"a":"number"}] (attributes sorted), ["tuple",["bool"]].
std::string TypeJSON(const Type& type);
// The inverse; strict: one JSON document, no trailing data.
base::Result<Type> ParseTypeJSON(std::string_view data);

}  // namespace framework::value
