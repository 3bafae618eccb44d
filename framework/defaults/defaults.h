#pragma once

#include <string>

#include "framework/schema/behaviour.h"

namespace framework::defaults {

// Plans `value` for a computed string attribute the configuration leaves null.
schema::DefaultPtr StaticString(std::string value);

}  // namespace framework::defaults
