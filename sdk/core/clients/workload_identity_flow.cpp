/*
 * Trades a federated token for access tokens and keeps the current one in a TokenStore. Init fills
 * gaps in the config from the environment and has to succeed before GetAccessToken is called. When
 * the held token has expired, the store runs createAccessToken on a thread of its own, and callers
 * arriving meanwhile share that request.
 */
#include "sdk/core/clients/workload_identity_flow.h"

#include "sdk/core/clients/json_fields.h"

namespace sdk::core::clients {

// The parameter `clock` is moved from by the time `token` is built, hence this->clock; that works
// because the member is declared before `token`.
WorkloadIdentityFederationFlow::WorkloadIdentityFederationFlow(std::shared_ptr<const base::Clock> clock,
                                                               std::shared_ptr<runtime::RoundTripper> rt)
    : AuthFlow(std::move(rt)), clock(std::move(clock)), token(this->clock) {}

base::Error WorkloadIdentityFederationFlow::Init(WorkloadIdentityFederationFlowConfig cfg) {
  // Drops a token from an earlier Init: tokenExpired counts an empty one as expired, so the next
  // GetAccessToken requests a new one.
  token.Install(TokenResponseBody{});
  config = std::move(cfg);
  auto env = [](const char* name) {
    auto value = LookupEnv(name);
    return value.value_or("");
  };
  // A value in the config wins over the environment, and a variable set to nothing counts as
  // unset.
  if (config.TokenUrl.empty()) {
    config.TokenUrl = env("QUORVEX_IDP_TOKEN_ENDPOINT");
    if (config.TokenUrl.empty()) {
      config.TokenUrl = std::string(kDefaultWorkloadIdentityTokenURL);
    }
  }
  if (config.ClientID.empty()) {
    config.ClientID = env("QUORVEX_SERVICE_ACCOUNT_EMAIL");
  }
  if (!config.FederatedTokenFunction) {
    std::string path = env("QUORVEX_FEDERATED_TOKEN_FILE");
    config.FederatedTokenFunction =
        oidcadapters::ReadJWTFromFileSystem(path.empty() ? std::string(kDefaultFederatedTokenFile) : path);
  }
  tokenExpirationLeeway = std::chrono::seconds(5);
  authClient = std::make_unique<runtime::HTTPClient>(rt, kTokenRequestTimeout);
  return validate();
}

base::Error WorkloadIdentityFederationFlow::validate() {
  if (config.ClientID.empty()) {
    return base::New("client ID cannot be empty");
  }
  // A trial read, so a missing token fails Init and not the first request; the value is dropped.
  if (auto federated = config.FederatedTokenFunction(base::Context::Background()); !federated.ok()) {
    return base::Wrap(federated.error(), "error reading federated token file - %w");
  }
  return {};
}

base::Result<std::string> WorkloadIdentityFederationFlow::GetAccessToken(const base::Context& ctx) {
  // With a leeway of 5 s, a token that expires at 12:00:00 is still returned at 11:59:55 and
  // renewed after that.
  return token.Current(ctx, tokenExpirationLeeway, clock->Now(),
                       [this](const base::Context& life) { return createAccessToken(life); });
}

base::Result<TokenResponseBody> WorkloadIdentityFederationFlow::createAccessToken(const base::Context& ctx) {
  // Read anew for every request, so a token file that its platform rotates is followed.
  auto federated = config.FederatedTokenFunction(ctx);
  if (!federated.ok()) {
    return federated.error();
  }
  return requestToken(ctx, config.ClientID, *federated);
}

base::Result<TokenResponseBody> WorkloadIdentityFederationFlow::requestToken(const base::Context& ctx,
                                                                             const std::string& client_id,
                                                                             const std::string& assertion) const {
  runtime::QueryParams form{
      {"grant_type", {"client_credentials"}},
      {"client_assertion_type", {"urn:veldrin:params:oauth:client-assertion-type:workload-jwt"}},
      {"client_assertion", {assertion}},
      {"client_id", {client_id}},
  };
  return postTokenForm(ctx, *authClient, config.TokenUrl, form, kWorkloadIdentitySettings);
}

}  // namespace sdk::core::clients
