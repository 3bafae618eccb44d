/*
 * Sends each request through the wrapped transport with the configured service account token
 * attached; Init has to run first, since until then that token is empty.
 */
#include "sdk/core/clients/token_flow.h"

#include "sdk/core/clients/auth_flow.h"

namespace sdk::core::clients {

TokenFlow::TokenFlow(std::shared_ptr<runtime::RoundTripper> rt)
    : rt(rt ? std::move(rt) : runtime::DefaultTransport()) {}

base::Error TokenFlow::Init(TokenFlowConfig cfg) {
  config = std::move(cfg);
  return {};
}

base::Result<runtime::Response> TokenFlow::RoundTrip(runtime::Request req) {
  return sendWithBearer(*rt, std::move(req), config.ServiceAccountToken);
}

}  // namespace sdk::core::clients
