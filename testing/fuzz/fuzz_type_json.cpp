// Terraform's type JSON (dynamic values, schema types): a parsed type
// prints as JSON that parses to the same type, and prints the same again.

#include "framework/value/type_json.h"
#include "testing/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  namespace fv = framework::value;
  auto type = fv::ParseTypeJSON(fuzz::Input(data, size));
  if (!type.ok()) return 0;
  std::string text = fv::TypeJSON(type.value());
  auto again = fv::ParseTypeJSON(text);
  FUZZ_CHECK(again.ok(), "%s\n", again.error().Message().c_str());
  FUZZ_CHECK(again.value() == type.value());
  FUZZ_CHECK(again.value().Hash() == type.value().Hash());
  FUZZ_CHECK(fv::TypeJSON(again.value()) == text);
  (void)type.value().FriendlyName();
  (void)type.value().ContainsDynamic();
  return 0;
}
