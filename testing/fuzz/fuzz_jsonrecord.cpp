// API reply bodies read into the generated records: instance records of
// both services (nested records, enumerations, lists, optional members),
// list and error replies, and two records that hold a time and a one-of.
// A record read from a body writes JSON that reads back to an equal record
// and writes the same text again; the writer refuses only what it says it
// refuses.

#include "sdk/core/jsonrecord/document.h"
#include "sdk/core/jsonrecord/reader.h"
#include "sdk/core/jsonrecord/writer.h"
#include "sdk/services/postgrestarn/v3alpha1api/model_clone_request_payload.h"
#include "sdk/services/postgrestarn/v3alpha1api/model_error.h"
#include "sdk/services/postgrestarn/v3alpha1api/model_get_instance_response.h"
#include "sdk/services/postgrestarn/v3alpha1api/model_list_instances_response.h"
#include "sdk/services/sqlservertarn/v3alpha1api/model_get_instance_response.h"
#include "sdk/services/sqlservertarn/v3alpha1api/model_restore_database_from_backup_payload.h"
#include "sdk/services/sqlservertarn/v3beta1api/model_get_instance_response.h"
#include "sdk/services/sqlservertarn/v3beta1api/model_list_instances_response.h"
#include "testing/fuzz/fuzz_check.h"

namespace {

namespace jr = sdk::core::jsonrecord;

template <typename R>
void Check(std::string_view body) {
  R record;
  if (jr::Unmarshal(body, record)) return;
  auto text = jr::Marshal(R::Info(), &record);
  if (!text.ok()) {
    // The writer's two documented refusals: a one-of whose discriminator
    // named no alternative reads as empty, and an empty one-of has no text;
    // a time past year 9999 has no RFC 3339 form.
    const std::string why = text.error().Message();
    FUZZ_CHECK(why.find("unexpected end of JSON input") != std::string::npos ||
                   why.find("year outside of range") != std::string::npos,
               "%s\n", why.c_str());
    return;
  }
  (void)jr::ToMap(R::Info(), &record);
  R again;
  base::Error err = jr::Unmarshal(text.value(), again);
  FUZZ_CHECK(!err, "%s\n", err.Message().c_str());
  FUZZ_CHECK(again == record, "%s\n", text.value().c_str());
  auto text2 = jr::Marshal(R::Info(), &again);
  FUZZ_CHECK(text2.ok() && text2.value() == text.value(), "%s\n", text.value().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  namespace pg = sdk::services::postgrestarn::v3alpha1api;
  namespace ssa = sdk::services::sqlservertarn::v3alpha1api;
  namespace ssb = sdk::services::sqlservertarn::v3beta1api;
  std::string_view in = fuzz::Input(data, size);
  switch (fuzz::Pick(in, 9)) {
    case 0: Check<pg::GetInstanceResponse>(in); break;
    case 1: Check<ssa::GetInstanceResponse>(in); break;
    case 2: Check<ssb::GetInstanceResponse>(in); break;
    case 3: Check<pg::ListInstancesResponse>(in); break;
    case 4: Check<ssb::ListInstancesResponse>(in); break;
    case 5: Check<pg::Error>(in); break;
    case 6: Check<pg::CloneRequestPayload>(in); break;
    case 7: Check<ssa::RestoreDatabaseFromBackupPayload>(in); break;
    default: (void)jr::Document::Parse(in); break;
  }
  return 0;
}
