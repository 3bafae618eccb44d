#pragma once

// The round-trip property both value targets check.

#include <string_view>

#include "framework/value/type_json.h"
#include "testing/fuzz/fuzz_check.h"
#include "testing/fuzz/value_types.h"

namespace fuzz {

// The schema type the input's first byte names; for the last case the type
// JSON on the input's first line. False when that type JSON is refused.
inline bool SchemaType(std::string_view& in, framework::value::Type& type) {
  const auto& fixed = FixedTypes();
  size_t pick = Pick(in, fixed.size() + 1);
  if (pick < fixed.size()) {
    type = fixed[pick];
    return true;
  }
  size_t eol = in.find('\n');
  if (eol == std::string_view::npos) return false;
  auto parsed = framework::value::ParseTypeJSON(in.substr(0, eol));
  in.remove_prefix(eol + 1);
  if (!parsed.ok()) return false;
  type = parsed.value();
  return true;
}

// decode(encode(v)) == v for a value whose text is valid UTF-8; for other
// text the encoder repairs it once, and the repaired value must round-trip.
template <typename Encode, typename Decode>
void CheckRoundTrip(const framework::value::Value& v, const framework::value::Type& type, Encode encode,
                    Decode decode, const char* codec) {
  auto encoded = encode(v, type);
  FUZZ_CHECK(encoded.ok(), "%s: a decoded value does not encode: %s\n", codec, encoded.error().Message().c_str());
  auto again = decode(encoded.value(), type);
  FUZZ_CHECK(again.ok(), "%s: the encoding does not decode: %s\n", codec, again.error().Message().c_str());
  if (AllTextValid(v)) {
    FUZZ_CHECK(again.value() == v, "%s: round trip changed the value\n", codec);
    FUZZ_CHECK(again.value().Hash() == v.Hash(), "%s: equal values hash differently\n", codec);
    return;
  }
  FUZZ_CHECK(AllTextValid(again.value()), "%s: the encoder left invalid UTF-8\n", codec);
  CheckRoundTrip(again.value(), type, encode, decode, codec);
}

}  // namespace fuzz
