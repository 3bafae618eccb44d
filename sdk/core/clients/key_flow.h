#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "sdk/core/clients/auth_flow.h"
#include "sdk/core/runtime/http.h"

namespace sdk::core::clients {

struct ServiceAccountKeyCredentials {
  std::string Aud;
  std::string Iss;
  std::string Kid;
  std::string PrivateKey;  // optional; absent and empty are alike
  std::string Sub;         // UUID, canonical lower-case text
};

// The service-account key document (JSON).
struct ServiceAccountKeyResponse {
  bool Active = false;
  std::string CreatedAt;  // RFC 3339
  std::optional<ServiceAccountKeyCredentials> Credentials;
  std::string ID;  // UUID, canonical lower-case text
  std::string KeyAlgorithm;
  std::string KeyOrigin;
  std::string KeyType;
  std::string PublicKey;
  std::optional<std::string> ValidUntil;  // RFC 3339
};

// Reads a key document by the ordinary JSON rules (undeclared members
// ignored, names matched without regard to case); a wrong type, a bad UUID or
// date-time fails. Texts give positions and member names, never the content.
base::Result<ServiceAccountKeyResponse> ParseServiceAccountKey(std::string_view json);

struct KeyFlowConfig {
  std::shared_ptr<const ServiceAccountKeyResponse> ServiceAccountKey;
  std::string PrivateKey;  // PEM, PKCS #1 or PKCS #8
  std::string TokenUrl;    // empty: kDefaultTokenURL
};

inline constexpr std::string_view kDefaultTokenURL = "https://service-account.api.quorvex.cloud/token";

// The provider attributes and variables that set what a key flow's token requests send.
inline constexpr TokenSettings kKeyFlowSettings{
    .credentials = "the service account key (service_account_key / service_account_key_path, "
                   "QUORVEX_SERVICE_ACCOUNT_KEY / QUORVEX_SERVICE_ACCOUNT_KEY_PATH), its private key (private_key / "
                   "private_key_path, QUORVEX_PRIVATE_KEY / QUORVEX_PRIVATE_KEY_PATH)",
    .endpoint = "the token endpoint (token_custom_endpoint, QUORVEX_TOKEN_BASEURL)",
};

// Authenticates with access tokens that the token endpoint issues for an
// RS512 assertion signed with the service account's key. Tokens are fetched
// lazily, when a request needs one, and renewed by refresh token while that
// is valid, else by a new assertion.
class KeyFlow : public AuthFlow {
 public:
  explicit KeyFlow(std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr(),
                   std::shared_ptr<runtime::RoundTripper> rt = nullptr);
  ~KeyFlow() override;

  base::Error Init(KeyFlowConfig config);
  base::Result<std::string> GetAccessToken(const base::Context& ctx) override;

  // The signed assertion (exposed for tests of its claims and signature).
  base::Result<std::string> generateSelfSignedJWT() const;

 private:
  struct PrivateKeyHandle;

  base::Error validate();
  // The steps of one token request, run inside the store's shared request: the
  // grant is chosen from the token state then.
  base::Result<TokenResponseBody> recreateAccessToken(const base::Context& ctx);
  base::Result<TokenResponseBody> createAccessToken(const base::Context& ctx);
  base::Result<TokenResponseBody> createAccessTokenWithRefreshToken(const base::Context& ctx);
  base::Result<TokenResponseBody> requestToken(const base::Context& ctx, std::string_view grant_type,
                                               const std::string& value) const;

  std::shared_ptr<const base::Clock> clock;
  std::unique_ptr<runtime::HTTPClient> authClient;
  KeyFlowConfig config;
  std::shared_ptr<const ServiceAccountKeyResponse> key;
  std::unique_ptr<PrivateKeyHandle> privateKey;
  std::chrono::nanoseconds tokenExpirationLeeway = std::chrono::seconds(5);
  // Last: its end waits for the token request, which uses the members above.
  TokenStore token;
};

}  // namespace sdk::core::clients
