#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/path/path.h"
#include "framework/schema/behaviour.h"

// The Go framework's ready-made validators that this provider uses, with
// their descriptions and messages, and our own. Null and unknown values are
// never checked, but by StringNeededInPath.
namespace framework::validators {

// The value must be one of `values` (case-sensitive).
schema::ValidatorPtr StringOneOf(std::vector<std::string> values);
schema::ValidatorPtr Int64OneOf(std::vector<int64_t> values);
// When this attribute is set, none of the attributes `expressions` name may be.
schema::ValidatorPtr StringConflictsWith(path::Expressions expressions);
// The value becomes a segment of a request's path: it must not be empty,
// blank, "." or "..", which name no object there.
schema::ValidatorPtr StringPathSegment();
// The value becomes a segment of every request's path, and only the
// configuration can give it: null is refused (unknown is judged once known).
schema::ValidatorPtr StringNeededInPath();

}  // namespace framework::validators
