#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/value/value.h"

namespace framework::value {

// Terraform's msgpack form of `v` against the schema's type: null as nil,
// every unknown as ext 0 (refinements are not sent), objects with all
// attributes in sorted order, Dynamic as [type JSON as bin, value].
base::Result<std::string> EncodeMsgpack(const Value& v, const Type& schema_type);

// The inverse. Every extension type decodes as unknown; refinements are read
// from ext 12. Objects must carry exactly the declared attributes.
base::Result<Value> DecodeMsgpack(std::string_view data, const Type& schema_type);

}  // namespace framework::value
