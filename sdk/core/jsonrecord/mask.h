#pragma once

#include <string>
#include <string_view>

#include "sdk/core/jsonrecord/table.h"

namespace sdk::core::jsonrecord {

// Whether the record, or a record nested in it, has a secret member.
bool HasSecrets(const RecordInfo& info);

// The body with the values of the record's secret members (at any depth)
// replaced by "***", for showing a body that could not be read. Works on
// broken and cut-off JSON as well as on XML elements named like the members;
// member names match as the reader matches them, without regard to case.
std::string MaskSecrets(std::string_view body, const RecordInfo& info);

}  // namespace sdk::core::jsonrecord
