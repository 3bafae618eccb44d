#pragma once

#include <string>
#include <string_view>

#include "framework/diag/diag.h"
#include "framework/types/object.h"
#include "framework/value/value.h"

// Pieces the value classes share; not for resources.
namespace framework::types::internal {

// The text form of a type in messages: its type JSON.
std::string TypeString(const value::Type& type);

// The three map checks of building an object ("Missing Object Attribute
// Value" ...), with `name` the value's name ("Object", "StorageValue").
void CheckAttributeMaps(std::string_view name, const AttrTypes& types, const AttrValues& values,
                        diag::Diagnostics* diags);

}  // namespace framework::types::internal
