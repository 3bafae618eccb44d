#pragma once

#include <cstddef>

namespace base {

// The deepest nesting any reader of outside input accepts: API replies in
// JSON and XML, and the values, types and states Terraform sends. The code
// that walks a document recurses, so deeper input would end the process
// with a stack overflow instead of an error.
inline constexpr std::size_t kMaxNestingDepth = 10000;

}  // namespace base
