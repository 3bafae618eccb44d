// Token endpoint replies (key flow and workload identity flow share the
// reader) and the JWTs they carry, whose expiry decides when to renew.

#include <chrono>

#include "sdk/core/clients/auth_flow.h"
#include "sdk/core/oidcadapters/oidcadapters.h"
#include "testing/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  namespace clients = sdk::core::clients;
  std::string_view in = fuzz::Input(data, size);
  const auto now = base::Clock::time_point(std::chrono::seconds(1700000000));
  if (fuzz::Pick(in, 2) == 1) {
    // A bare token, as the federated token file holds it.
    (void)sdk::core::oidcadapters::ParseUnverified(in);
    (void)clients::tokenExpired(in, std::chrono::seconds(5), now);
    return 0;
  }
  sdk::core::runtime::Response response;
  response.status_code = 200;
  response.body = std::string(in);
  auto body = clients::parseTokenResponse(response, {});
  if (!body.ok()) return 0;
  (void)clients::tokenExpired(body->AccessToken, std::chrono::seconds(5), now);
  (void)clients::tokenExpired(body->RefreshToken, std::chrono::seconds(5), now);
  return 0;
}
