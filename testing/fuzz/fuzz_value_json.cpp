// Terraform's JSON values (raw states being upgraded) against fixed schema
// types, or against a type the input gives as its first line. A decoded
// value round-trips through JSON (unless it holds an infinity, which JSON
// cannot write) and through msgpack.

#include "framework/value/json.h"
#include "framework/value/msgpack.h"
#include "testing/fuzz/value_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  namespace fv = framework::value;
  std::string_view in = fuzz::Input(data, size);
  fv::Type type;
  if (!fuzz::SchemaType(in, type)) return 0;
  auto v = fv::DecodeJSON(in, type);
  if (!v.ok()) return 0;
  FUZZ_CHECK(v.value().IsWhollyKnown());
  fuzz::CheckRoundTrip(v.value(), type, fv::EncodeMsgpack, fv::DecodeMsgpack, "msgpack");
  auto encoded = fv::EncodeJSON(v.value(), type);
  if (!encoded.ok()) {
    FUZZ_CHECK(encoded.error().Message().find("infinity") != std::string::npos, "%s\n",
               encoded.error().Message().c_str());
    return 0;
  }
  fuzz::CheckRoundTrip(v.value(), type, fv::EncodeJSON, fv::DecodeJSON, "json");
  return 0;
}
