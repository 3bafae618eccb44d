#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "sdk/core/runtime/http.h"

namespace sdk::core::clients {

// An authentication flow: an HTTP transport that adds "Authorization:
// Bearer <access token>" to every request, fetching the token when needed.
class AuthFlow : public runtime::RoundTripper {
 public:
  virtual base::Result<std::string> GetAccessToken() = 0;
};

// The token endpoint's JSON reply. Both tokens are JWTs whose "exp" claim
// gives their expiry; expires_in is not consulted.
struct TokenResponseBody {
  std::string AccessToken;   // "access_token"
  int64_t ExpiresIn = 0;     // "expires_in"
  std::string RefreshToken;  // "refresh_token"
  std::string Scope;         // "scope"
  std::string TokenType;     // "token_type"
};

// Status 200: the decoded reply ("unmarshal token response: %w"). Any other
// status: a GenericOpenAPIError with that status and body and no message.
base::Result<TokenResponseBody> parseTokenResponse(const runtime::Response& response);

// Whether the token has `leeway` or less left at `now`. An empty token, and a
// token without an "exp" claim, count as expired; a token that is not a JWT
// fails with "parse token: %w".
base::Result<bool> tokenExpired(std::string_view token, std::chrono::nanoseconds leeway,
                                base::Clock::time_point now);

}  // namespace sdk::core::clients
