#pragma once

#include <string>
#include <string_view>

#include "sdk/core/jsonrecord/table.h"

namespace sdk::core::jsonrecord {

// Whether the record, or a record nested in it, has a secret member.
bool HasSecrets(const RecordInfo& info);

// The body with the values of the record's secret members (at any depth)
// replaced by "***", for showing a body that could not be read. Works on
// broken and cut-off JSON and XML; keys match as the readers match them
// (escapes undone, KeyMatches). A body the masks cannot follow (neither a
// JSON object or list nor XML, or a string with an escape JSON lacks) is
// shown as "***" alone. Records without secrets get the body unchanged.
std::string MaskSecrets(std::string_view body, const RecordInfo& info);

}  // namespace sdk::core::jsonrecord
