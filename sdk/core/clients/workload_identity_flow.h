#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "sdk/core/clients/auth_flow.h"
#include "sdk/core/oidcadapters/oidcadapters.h"
#include "sdk/core/runtime/http.h"

namespace sdk::core::clients {

struct WorkloadIdentityFederationFlowConfig {
  std::string TokenUrl;  // empty: QUORVEX_IDP_TOKEN_ENDPOINT, else kDefaultWorkloadIdentityTokenURL
  std::string ClientID;  // empty: QUORVEX_SERVICE_ACCOUNT_EMAIL
  oidcadapters::OIDCTokenFunc FederatedTokenFunction;  // none: the file of QUORVEX_FEDERATED_TOKEN_FILE
};

inline constexpr std::string_view kDefaultWorkloadIdentityTokenURL = "https://accounts.quorvex.cloud/oauth/v2/token";
inline constexpr std::string_view kDefaultFederatedTokenFile = "/var/run/secrets/quorvex.cloud/serviceaccount/token";

// The variables and provider attribute that set what the federation flow's
// token requests send (the provider block sets only the endpoint).
inline constexpr TokenSettings kWorkloadIdentitySettings{
    .credentials = "the federated token file (QUORVEX_FEDERATED_TOKEN_FILE), the client ID "
                   "(QUORVEX_SERVICE_ACCOUNT_EMAIL)",
    .endpoint = "the token endpoint (token_custom_endpoint, QUORVEX_IDP_TOKEN_ENDPOINT)",
};

// Exchanges the workload's federated token (a JWT in a file) for access
// tokens with the client-credentials grant; each renewal reads the file anew.
class WorkloadIdentityFederationFlow : public AuthFlow {
 public:
  explicit WorkloadIdentityFederationFlow(std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr(),
                                          std::shared_ptr<runtime::RoundTripper> rt = nullptr);

  base::Error Init(WorkloadIdentityFederationFlowConfig config);
  base::Result<std::string> GetAccessToken(const base::Context& ctx) override;

 private:
  base::Error validate();
  // One token request, run inside the store's shared request.
  base::Result<TokenResponseBody> createAccessToken(const base::Context& ctx);
  base::Result<TokenResponseBody> requestToken(const base::Context& ctx, const std::string& client_id,
                                               const std::string& assertion) const;

  std::shared_ptr<const base::Clock> clock;
  std::unique_ptr<runtime::HTTPClient> authClient;
  WorkloadIdentityFederationFlowConfig config;
  std::chrono::nanoseconds tokenExpirationLeeway = std::chrono::seconds(5);
  // Last: its end waits for the token request, which uses the members above.
  TokenStore token;
};

}  // namespace sdk::core::clients
