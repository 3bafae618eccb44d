#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "sdk/core/jsonrecord/table.h"

namespace sdk::core::jsonrecord {

// The strict reader of a record that declares required members (its
// UnmarshalJSON): each required key must be present under its exact name, in
// field order; then the text is read into a fresh record, members matched by
// exact key, else case-insensitively; undeclared members are refused at every
// depth. A nested reader's failure, an enumeration's failure or a bad time
// ends the read at once; an undeclared member or a value of the wrong kind is
// noted and the first of them is reported once the object has been read. The
// record is changed only when the whole read succeeds.
base::Error ReadStrict(std::string_view text, const RecordInfo& info, void* record);

// Reads a whole reply or error body into a record: the strict reader when the
// record has one; otherwise the lenient reading, which ignores undeclared
// members (nested strict records still read strictly) and keeps what it read
// before a failure.
base::Error Unmarshal(std::string_view text, const RecordInfo& info, void* record);

template <internal::RecordType R>
base::Error Unmarshal(std::string_view text, R& record) {
  return Unmarshal(text, R::Info(), &record);
}

// An enumeration's checked reading: its JSON value (null reads as "" or 0)
// must be one of the allowed values, compared exactly.
base::Error ReadEnum(std::string_view text, const TypeOps& ops, void* value);

// A one-of record's reading: the exact discriminator member selects the
// alternative, which is read from the whole object by its own reader.
base::Error ReadOneOf(std::string_view text, const OneOfInfo& info, void* value);

// Whether the readers take a member named `member` (escapes undone) for the
// field of the ASCII `key`: Go's case folding, in which U+017F and U+212A fold
// onto 's' and 'k'. The mask of secrets matches keys by it too, so that no
// spelling the readers accept slips past the mask.
bool KeyMatches(std::string_view member, std::string_view key);
// Where the ASCII `key` ends if text[at] begins a name KeyMatches would take
// for it, or npos.
size_t KeyEndAt(std::string_view text, size_t at, std::string_view key);

bool EnumIsValid(const EnumInfo& info, std::string_view text);
bool EnumIsValid(const EnumInfo& info, std::int64_t number);

}  // namespace sdk::core::jsonrecord
