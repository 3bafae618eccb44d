#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// The settings a flow's token requests depend on, as its failures name them
// ("the token endpoint (token_custom_endpoint, QUORVEX_TOKEN_BASEURL)").
struct TokenSettings {
  std::string_view credentials;  // what the endpoint judges, one or more joined
  std::string_view endpoint;
};

// Status 200: the decoded reply ("unmarshal token response: %w"). Any other
// status: a GenericOpenAPIError with that status and body and no message,
// whose text shows no token and none of `sent`, the secrets the request
// carried; it keeps the reply's Retry-After for TokenStore's retries. Every
// failure ends with what to do about it: check `settings` after a refusal or
// a reply that does not read, try again later after a 429 or 5xx.
base::Result<TokenResponseBody> parseTokenResponse(const runtime::Response& response, const TokenSettings& settings,
                                                   std::span<const std::string> sent = {});

// Whether the token has `leeway` or less left at `now`. An empty token, and a
// token without an "exp" claim, count as expired; a token that is not a JWT
// fails with "parse token: %w".
base::Result<bool> tokenExpired(std::string_view token, std::chrono::nanoseconds leeway,
                                base::Clock::time_point now);

// Sets "Authorization" to "Bearer <token>", replacing any value, and passes the request on.
base::Result<runtime::Response> sendWithBearer(runtime::RoundTripper& next, runtime::Request req,
                                               std::string_view token);

// One token request of a flow, from its token state at the time: the flow's
// grant and form, posted with postTokenForm. It runs under `ctx`, which is
// no caller's.
using TokenRequest = std::function<base::Result<TokenResponseBody>(const base::Context& ctx)>;

// Posts the form (keys sorted) to the token endpoint through `client` under
// `ctx` and decodes the reply (parseTokenResponse, the form's secrets and
// those `ctx` holds masked). No answer ends with: check the endpoint setting,
// or try again later.
base::Result<TokenResponseBody> postTokenForm(const base::Context& ctx, const runtime::HTTPClient& client,
                                              const std::string& url, const runtime::QueryParams& form,
                                              const TokenSettings& settings);

// What one token request of a flow may take, its retries included.
inline constexpr std::chrono::seconds kTokenRequestTimeout{60};

// The current token of a fetching flow, and the one token request it has in
// flight. Readers copy the token under the lock; a request's reply replaces it
// as a whole.
class TokenStore {
 public:
  // `clock` times the pauses between a request's attempts.
  explicit TokenStore(std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr());
  // Ends the token request still running and waits for it: it installs here,
  // and what it uses of its flow must outlive the store.
  ~TokenStore();
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;

  std::string AccessToken() const;
  std::string RefreshToken() const;
  void Install(TokenResponseBody body);

  // The access token, renewed first when it has `leeway` or less left at
  // `now` ("check access token is expired: %w", "get new access token: %w").
  // Callers that find it expired share one token request: the first starts
  // `request` on a thread of its own, under the store's context (bounded by
  // kTokenRequestTimeout and the store's end), the others wait for it, and
  // its reply or its error serves them all; then each gets the token current
  // then. A transient failure (no reply, 429, 5xx) is tried again, up to
  // three attempts, 1 s and then 2 s apart; a refusal is final. A 429 or 503
  // whose Retry-After reads sets the pause after it instead, or, when that
  // wait would not fit in what is left of kTokenRequestTimeout, ends the
  // request at once ("the token endpoint asked to wait %d s, more than the %d
  // s left of the 60 s allowed for a token: %w", "..., with less than 1 s
  // left of the 60 s ..." below a second). A failure is not kept: the
  // next caller starts a new request. A caller whose context has ended starts
  // none, and one whose context ends while it waits gets the context's error
  // at once, while the request goes on for the others.
  base::Result<std::string> Current(const base::Context& ctx, std::chrono::nanoseconds leeway,
                                    base::Clock::time_point now, const TokenRequest& request);

 private:
  struct Renewal;
  struct State;

  std::shared_ptr<const base::Clock> clock_;
  // Shared with the request's thread, which still wakes its waiters after the store has gone.
  std::shared_ptr<State> state_;
  // Cancelled by the destructor; the token requests run under it.
  std::pair<base::Context, base::CancelFunc> life_;
};

}  // namespace sdk::core::clients
