// Terraform's msgpack values (configs, plans, states) against fixed schema
// types, or against a type the input gives as its first line.

#include "framework/value/msgpack.h"
#include "testing/fuzz/value_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  namespace fv = framework::value;
  std::string_view in = fuzz::Input(data, size);
  fv::Type type;
  if (!fuzz::SchemaType(in, type)) return 0;
  auto v = fv::DecodeMsgpack(in, type);
  if (!v.ok()) return 0;
  fuzz::CheckRoundTrip(v.value(), type, fv::EncodeMsgpack, fv::DecodeMsgpack, "msgpack");
  return 0;
}
