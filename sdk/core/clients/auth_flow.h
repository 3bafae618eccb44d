#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "sdk/core/runtime/client.h"
#include "sdk/core/runtime/http.h"

namespace sdk::core::clients {

// An authentication flow: an HTTP transport that adds "Authorization:
// Bearer <access token>" to every request, fetching the token when needed.
class AuthFlow : public runtime::RoundTripper {
 public:
  // GetAccessToken under the request's context (its failure is returned and
  // nothing is sent), then the bearer header, then on to `rt`.
  base::Result<runtime::Response> RoundTrip(runtime::Request req) final;
  // A caller whose context ends while the token is fetched gets the context's error.
  virtual base::Result<std::string> GetAccessToken(const base::Context& ctx) = 0;

 protected:
  explicit AuthFlow(std::shared_ptr<runtime::RoundTripper> next);
  // Where authenticated requests go on to; the default transport unless a test replaces it.
  std::shared_ptr<runtime::RoundTripper> rt;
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
// status: a GenericOpenAPIError with that status and body and no message,
// whose text shows no token and none of `sent`, the secrets the request
// carried.
base::Result<TokenResponseBody> parseTokenResponse(const runtime::Response& response,
                                                   std::span<const std::string> sent = {});

// Whether the token has `leeway` or less left at `now`. An empty token, and a
// token without an "exp" claim, count as expired; a token that is not a JWT
// fails with "parse token: %w".
base::Result<bool> tokenExpired(std::string_view token, std::chrono::nanoseconds leeway,
                                base::Clock::time_point now);

// Sets "Authorization" to "Bearer <token>", replacing any value, and passes the request on.
base::Result<runtime::Response> sendWithBearer(runtime::RoundTripper& next, runtime::Request req,
                                               std::string_view token);

// The current token of a fetching flow, and its token requests. Readers copy
// under the read lock; a fetched reply replaces the whole token under the
// write lock. Expiry tests and token requests run outside the lock, so
// concurrent requests that find the token expired each fetch one and the last
// installed wins.
class TokenStore {
 public:
  TokenStore();
  // Ends the token requests still running and waits for them: they install here.
  ~TokenStore();
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;

  std::string AccessToken() const;
  std::string RefreshToken() const;
  void Install(TokenResponseBody body);

  // Posts the form (keys sorted) to the token endpoint through `client` and
  // installs a successful reply. The request runs on a thread of its own,
  // bounded by the client's timeout alone: when `ctx` ends first, the caller
  // stops waiting and gets its error, while the request goes on and its reply
  // serves the requests after it.
  base::Error Fetch(const base::Context& ctx, const runtime::HTTPClient& client, const std::string& url,
                    const runtime::QueryParams& form);

 private:
  struct Fetches;

  mutable std::shared_mutex mu_;
  std::shared_ptr<const TokenResponseBody> token_ = std::make_shared<const TokenResponseBody>();  // guarded by mu_
  // Cancelled by the destructor; the token requests run under it.
  std::pair<base::Context, base::CancelFunc> life_;
  std::shared_ptr<Fetches> fetches_;
};

// The store's access token, renewed first with `renew` when it has `leeway`
// or less left at `now` ("check access token is expired: %w",
// "get new access token: %w"). After a renewal the token current then is
// returned. A caller whose context has ended, or ends during the renewal,
// gets the context's error.
base::Result<std::string> currentAccessToken(const base::Context& ctx, const TokenStore& store,
                                             std::chrono::nanoseconds leeway, base::Clock::time_point now,
                                             const std::function<base::Error()>& renew);

}  // namespace sdk::core::clients
