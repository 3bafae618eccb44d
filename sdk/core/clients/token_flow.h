#pragma once

#include <memory>
#include <string>

#include "sdk/core/runtime/http.h"

namespace sdk::core::clients {

struct TokenFlowConfig {
  std::string ServiceAccountToken;
};

// Sends every request with one fixed bearer token; checks and renews nothing.
class TokenFlow : public runtime::RoundTripper {
 public:
  // `rt` is where requests go on to; the default transport unless a test replaces it.
  explicit TokenFlow(std::shared_ptr<runtime::RoundTripper> rt = nullptr);
  base::Error Init(TokenFlowConfig config);
  base::Result<runtime::Response> RoundTrip(runtime::Request req) override;

 private:
  std::shared_ptr<runtime::RoundTripper> rt;
  TokenFlowConfig config;
};

}  // namespace sdk::core::clients
