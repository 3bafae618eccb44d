#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "sdk/core/jsonrecord/table.h"

namespace sdk::core::jsonrecord {

// The record's JSON text: required members always, optional ones when set,
// keys in ascending byte order at every depth, an unset list as null, no
// white space. Nothing is checked on the way out. Fails only for a one-of
// that holds no alternative and for a time whose year RFC 3339 cannot hold.
base::Result<std::string> Marshal(const RecordInfo& info, const void* record);

// A one-of's text: the first alternative it holds, or nothing at all.
base::Result<std::string> MarshalOneOf(const OneOfInfo& info, const void* value);

// The field map: the members Marshal writes, as a JSON object (nested
// records as objects, times as their RFC 3339 text).
nlohmann::json ToMap(const RecordInfo& info, const void* record);

// Appends `s` as a JSON string the way the services' own clients write it:
// "<", ">", "&", U+2028 and U+2029 as \u escapes, invalid UTF-8 as \ufffd.
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace sdk::core::jsonrecord
