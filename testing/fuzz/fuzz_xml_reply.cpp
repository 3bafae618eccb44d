// XML reply bodies: runtime::decode turns them into JSON for the record
// readers. Whatever the body, what reaches the reader is one JSON object
// the record parser accepts; then it is read into instance records of
// both services as a reply would be.

#include "sdk/core/jsonrecord/document.h"
#include "sdk/core/operation/operation.h"
#include "sdk/core/runtime/client.h"
#include "sdk/services/postgrestarn/v3alpha1api/model_get_instance_response.h"
#include "sdk/services/sqlservertarn/v3alpha1api/model_get_instance_response.h"
#include "testing/fuzz/fuzz_check.h"

namespace {

namespace jr = sdk::core::jsonrecord;

class CheckedReader : public sdk::core::runtime::JsonReadable {
 public:
  explicit CheckedReader(sdk::core::runtime::JsonReadable& next) : next_(next) {}
  base::Error ReadJSON(std::string_view body) override {
    auto node = jr::Document::Parse(body);
    FUZZ_CHECK(node.ok(), "%s\n%.*s\n", node.error().Message().c_str(), static_cast<int>(body.size()), body.data());
    FUZZ_CHECK(node->Root().type() == jr::Document::Type::kObject);
    return next_.ReadJSON(body);
  }

 private:
  sdk::core::runtime::JsonReadable& next_;
};

template <typename R>
void Check(std::string_view body) {
  R record;
  sdk::core::operation::internal::RecordReader reader(R::Info(), &record);
  CheckedReader checked(reader);
  (void)sdk::core::runtime::decode(checked, body, "application/xml; charset=utf-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string_view in = fuzz::Input(data, size);
  if (fuzz::Pick(in, 2) == 0) {
    Check<sdk::services::postgrestarn::v3alpha1api::GetInstanceResponse>(in);
  } else {
    Check<sdk::services::sqlservertarn::v3alpha1api::GetInstanceResponse>(in);
  }
  return 0;
}
