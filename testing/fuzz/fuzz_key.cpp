// Service-account key documents and the private keys they carry: the key
// JSON is parsed, and the PEM key (from the document's credentials, or the
// whole input when its first byte says so) goes through the key flow's
// validation, which parses it.

#include <memory>

#include "sdk/core/clients/key_flow.h"
#include "testing/fuzz/fuzz_check.h"

namespace {

namespace clients = sdk::core::clients;

void InitWithKey(std::shared_ptr<const clients::ServiceAccountKeyResponse> key, std::string pem) {
  clients::KeyFlow flow;
  (void)flow.Init(clients::KeyFlowConfig{std::move(key), std::move(pem), "http://127.0.0.1:1/token"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string_view in = fuzz::Input(data, size);
  if (fuzz::Pick(in, 2) == 1) {
    auto key = std::make_shared<clients::ServiceAccountKeyResponse>();
    key->Credentials = clients::ServiceAccountKeyCredentials{};
    InitWithKey(std::move(key), std::string(in));
    return 0;
  }
  auto key = clients::ParseServiceAccountKey(in);
  if (!key.ok()) return 0;
  if (key->Credentials) {
    // Canonical forms: 36 characters, lower case.
    FUZZ_CHECK(key->Credentials->Sub.empty() || key->Credentials->Sub.size() == 36);
    if (!key->Credentials->PrivateKey.empty()) {
      std::string pem = key->Credentials->PrivateKey;
      InitWithKey(std::make_shared<clients::ServiceAccountKeyResponse>(std::move(key).value()), std::move(pem));
    }
  }
  return 0;
}
