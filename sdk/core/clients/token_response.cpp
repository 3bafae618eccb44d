#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "sdk/core/clients/auth_flow.h"
#include "sdk/core/clients/json_fields.h"
#include "sdk/core/jsonrecord/mask.h"
#include "sdk/core/oapierror/oapierror.h"
#include "sdk/core/oidcadapters/oidcadapters.h"

namespace sdk::core::clients {
namespace {

// An "exp" beyond what the clock can hold (about the year 2262) is clamped
// to its ends: converting it unchecked is undefined, and made such a token
// count as expired on every request.
base::Clock::time_point ExpiryOf(const nlohmann::ordered_json& exp) {
  using time_point = base::Clock::time_point;
  constexpr double kLimit = static_cast<double>(time_point::max().time_since_epoch().count() /
                                                time_point::period::den) - 1;
  const double seconds = exp.get<double>();
  if (seconds >= kLimit) {
    return time_point::max();
  }
  if (seconds <= -kLimit) {
    return time_point::min();
  }
  if (exp.is_number_float()) {
    return time_point(std::chrono::duration_cast<time_point::duration>(std::chrono::duration<double>(seconds)));
  }
  return time_point(std::chrono::seconds(exp.get<int64_t>()));
}

}  // namespace

base::Result<TokenResponseBody> parseTokenResponse(const runtime::Response& response,
                                                   std::span<const std::string> sent) {
  if (response.status_code != 200) {
    // The body may be partial or missing when reading it failed.
    return oapierror::NewGenericOpenAPIError(response.status_code, response.body_error ? "" : response.body, {}, {},
                                             {.values = sent});
  }
  if (response.body_error) {
    return response.body_error;
  }
  auto decode = [&]() -> base::Result<TokenResponseBody> {
    auto document = oidcadapters::ParseJSON(response.body);
    if (!document.ok()) {
      return document.error();
    }
    auto fields = JsonFields::Of(*document, "TokenResponseBody");
    if (!fields.ok()) {
      return fields.error();
    }
    TokenResponseBody body;
    for (auto err : {fields->String("access_token", body.AccessToken), fields->Int("expires_in", body.ExpiresIn),
                     fields->String("refresh_token", body.RefreshToken), fields->String("scope", body.Scope),
                     fields->String("token_type", body.TokenType)}) {
      if (err) {
        return err;
      }
    }
    return body;
  };
  auto body = decode();
  if (!body.ok()) {
    return base::Wrap(body.error(), "unmarshal token response: %w");
  }
  return body;
}

base::Result<bool> tokenExpired(std::string_view token, std::chrono::nanoseconds leeway,
                                base::Clock::time_point now) {
  if (token.empty()) {
    return true;
  }
  auto jwt = oidcadapters::ParseUnverified(token);
  if (!jwt.ok()) {
    return base::Wrap(jwt.error(), "parse token: %w");
  }
  auto exp = jwt->claims.find("exp");
  // No expiry claim: the token is renewed rather than trusted forever.
  if (exp == jwt->claims.end() || exp->is_null()) {
    return true;
  }
  if (!exp->is_number() || !std::isfinite(exp->get<double>())) {
    return base::Wrap(base::New("claim \"exp\" is not a number"), "get expiration timestamp: %w");
  }
  const auto expiry = ExpiryOf(*exp);
  return now + leeway > expiry;
}

base::Result<runtime::Response> sendWithBearer(runtime::RoundTripper& next, runtime::Request req,
                                               std::string_view token) {
  req.header.Set("Authorization", "Bearer " + std::string(token));
  auto response = next.RoundTrip(std::move(req));
  if (response.ok()) {
    // A reply that echoes the request (its headers, say) must not show the token.
    response.value().sent_secrets.emplace_back(token);
  }
  return response;
}

AuthFlow::AuthFlow(std::shared_ptr<runtime::RoundTripper> next)
    : rt(next ? std::move(next) : runtime::DefaultTransport()) {}

base::Result<runtime::Response> AuthFlow::RoundTrip(runtime::Request req) {
  auto access = GetAccessToken(req.context);
  if (!access.ok()) {
    return access.error();
  }
  return sendWithBearer(*rt, std::move(req), *access);
}

base::Result<std::string> currentAccessToken(const base::Context& ctx, const TokenStore& store,
                                             std::chrono::nanoseconds leeway, base::Clock::time_point now,
                                             const std::function<base::Error()>& renew) {
  auto expired = tokenExpired(store.AccessToken(), leeway, now);
  if (!expired.ok()) {
    return base::Wrap(expired.error(), "check access token is expired: %w");
  }
  if (!*expired) {
    return store.AccessToken();
  }
  // A call that has ended asks for no token; one that ends while it waits gets
  // its context's error, as any request it ended would.
  if (base::Error ended = ctx.Err()) {
    return ended;
  }
  if (base::Error err = renew()) {
    if (base::Error ended = ctx.Err()) {
      return ended;
    }
    return base::Wrap(err, "get new access token: %w");
  }
  // Concurrent renewals may have replaced it since; the current one is sent.
  return store.AccessToken();
}

// The token requests still running, which may outlive the call that started them.
struct TokenStore::Fetches {
  std::mutex mu;
  std::condition_variable none_running;
  int running = 0;  // guarded by mu
};

TokenStore::TokenStore()
    : life_(base::WithCancel(base::Context::Background())), fetches_(std::make_shared<Fetches>()) {}

TokenStore::~TokenStore() {
  life_.second();
  std::unique_lock lock(fetches_->mu);
  fetches_->none_running.wait(lock, [this] { return fetches_->running == 0; });
}

std::string TokenStore::AccessToken() const {
  std::shared_lock lock(mu_);
  return token_->AccessToken;
}

std::string TokenStore::RefreshToken() const {
  std::shared_lock lock(mu_);
  return token_->RefreshToken;
}

void TokenStore::Install(TokenResponseBody body) {
  auto next = std::make_shared<const TokenResponseBody>(std::move(body));
  std::unique_lock lock(mu_);
  token_ = std::move(next);
}

base::Error TokenStore::Fetch(const base::Context& ctx, const runtime::HTTPClient& client, const std::string& url,
                              const runtime::QueryParams& form) {
  runtime::Request req;
  req.method = "POST";
  req.url = url;
  req.header.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = runtime::EncodeQuery(form);
  // No caller's context: the reply serves every request after it. The
  // client's timeout bounds it, and the store's end.
  req.context = life_.first;
  // An endpoint that refuses may echo the request: its assertion or refresh token.
  std::vector<std::string> sent;
  for (const auto& [key, values] : form) {
    if (jsonrecord::IsSecretKey(key)) {
      sent.insert(sent.end(), values.begin(), values.end());
    }
  }
  // Ended by the request when it is done, or by the caller's context.
  auto [waiting, done] = base::WithCancel(ctx);
  auto result = std::make_shared<base::Error>();
  // `this` outlives the thread: the destructor waits for it.
  auto fetch = [this, client, req = std::move(req), sent = std::move(sent), result, done = done,
                fetches = fetches_]() mutable {
    *result = [&]() -> base::Error {
      auto response = client.Do(std::move(req));
      if (!response.ok()) {
        return response.error();
      }
      auto body = parseTokenResponse(*response, sent);
      if (!body.ok()) {
        return body.error();
      }
      Install(std::move(*body));
      return {};
    }();
    done();
    std::lock_guard lock(fetches->mu);
    --fetches->running;
    fetches->none_running.notify_all();
  };
  {
    std::lock_guard lock(fetches_->mu);
    ++fetches_->running;
  }
  try {
    std::thread(std::move(fetch)).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(fetches_->mu);
    --fetches_->running;
    return base::New(std::string("start token request: ") + e.what());
  }
  waiting.Wait();
  if (base::Error ended = ctx.Err()) {
    return ended;
  }
  // `done` was called after the result was written, under the lock `waiting` reads.
  return *result;
}

}  // namespace sdk::core::clients
