#pragma once

#include <string_view>

#include "framework/diag/diag.h"
#include "framework/path/path.h"
#include "framework/tfprotov6/tfprotov6.h"
#include "framework/value/value.h"

// Between protocol messages and framework values; the only place that knows
// both. Text that goes into a message is repaired to valid UTF-8 here.
namespace framework::server::convert {

// A DynamicValue of `type`: msgpack when present, else JSON, else null.
// `what` names it in the error ("configuration", "prior state" ...).
diag::Diagnostics DecodeValue(const tfprotov6::DynamicValue& dv, const value::Type& type, std::string_view what,
                              value::Value* out);
diag::Diagnostics EncodeValue(const value::Value& v, const value::Type& type, std::string_view what,
                              tfprotov6::DynamicValue* out);

tfprotov6::AttributePath ToProtocol(const path::Path& p);
path::Path FromProtocol(const tfprotov6::AttributePath& p);
tfprotov6::Diagnostics ToProtocol(const diag::Diagnostics& diags);
void AppendTo(tfprotov6::Diagnostics* out, const diag::Diagnostics& diags);

}  // namespace framework::server::convert
