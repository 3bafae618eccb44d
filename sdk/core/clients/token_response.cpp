#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/secrets.h"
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

// Whether the token endpoint's status says it was busy or failing, which may pass.
bool Busy(int64_t status) { return status == 429 || status >= 500; }

enum class Failure { kRefused, kBusy, kUnanswered };

// The failure with what to do about it, the sentence its text ends with;
// one that holds advice already (a proxy's refusal) keeps only its own.
base::Error Advised(const base::Error& err, const TokenSettings& settings, Failure failure) {
  switch (failure) {
    case Failure::kRefused:
      return base::Advise(err, fmt::format("Check {} and {}.", settings.credentials, settings.endpoint));
    case Failure::kBusy:
      return base::Advise(err, "The token endpoint is busy or failing; try again later.",
                          "The token endpoint is busy or failing.");
    case Failure::kUnanswered:
      return base::Advise(err, fmt::format("Check {}, or try again later.", settings.endpoint),
                          fmt::format("Check {}.", settings.endpoint));
  }
  return err;
}

// A reply of the token endpoint other than 200, with the Retry-After it sent
// ("" when none), which only the retries read.
class TokenRefusal : public oapierror::GenericOpenAPIError {
 public:
  TokenRefusal(int64_t status_code, std::string body, std::span<const std::string> sent, std::string retry_after)
      : GenericOpenAPIError(oapierror::Answerer::kService, status_code, std::move(body), {}, {}, {.values = sent}) {
    RetryAfter = std::move(retry_after);
  }
};

// Whether a token request that failed so may succeed when sent again: it got
// no reply, or the endpoint was busy or failing. A refusal stands.
bool Transient(const base::Error& err) {
  if (base::As<runtime::ExchangeError>(err) != nullptr) {
    return true;
  }
  const auto* refused = base::As<oapierror::GenericOpenAPIError>(err);
  return refused != nullptr && Busy(refused->StatusCode);
}

// How long the token endpoint's refusal asked to be left alone.
std::optional<std::chrono::seconds> AskedWait(const base::Error& err, base::Clock::time_point now) {
  const auto* refused = base::As<TokenRefusal>(err);
  if (refused == nullptr) {
    return std::nullopt;
  }
  return runtime::AskedWait(refused->StatusCode, refused->RetryAfter, now);
}

// One token request, sent again after a transient failure while `life` and
// kTokenRequestTimeout last, the bound counted on the flow's clock (which the
// pauses move: a fake or scaled clock counts them in full); each attempt runs
// under what is left of it. A wait the endpoint asks for replaces the pause,
// or ends the request at once when it would not fit in what is left. When the
// bound runs out, the error names the endpoint's last answer and the wait it
// asked for, which the attempt cut short would otherwise hide.
base::Result<TokenResponseBody> RequestWithRetries(const base::Context& life, const base::Clock& clock,
                                                   const TokenRequest& request) {
  using std::chrono::seconds;
  static constexpr seconds kPauses[] = {seconds(1), seconds(2)};
  const auto start = clock.Now();
  auto left = [&] {
    return std::clamp<base::Clock::duration>(kTokenRequestTimeout - (clock.Now() - start), base::Clock::duration(0),
                                             kTokenRequestTimeout);
  };
  size_t attempts = 0;
  bool ran_out = false;
  auto attempt = [&] {
    ++attempts;
    auto [ctx, cancel] = base::WithTimeout(life, left());
    auto body = request(ctx);
    ran_out = !body.ok() && ctx.Err() && !life.Err();
    cancel();
    return body;
  };
  base::Error answer;  // the endpoint's last refusal, and the wait it asked for
  std::optional<seconds> answer_asked;
  auto body = attempt();
  for (const auto pause : kPauses) {
    if (body.ok() || ran_out || !Transient(body.error())) {
      break;
    }
    const auto asked = AskedWait(body.error(), clock.Now());
    if (base::As<TokenRefusal>(body.error()) != nullptr) {
      answer = body.error();
      answer_asked = asked;
    }
    const seconds remaining = std::chrono::floor<seconds>(left());
    if (asked && *asked > remaining) {
      // Whole seconds, cut down as the wait asked for is whole; what is left of the last one is no "0 s".
      const std::string short_of = remaining >= seconds(1)
                                       ? fmt::format("more than the {} s left", remaining.count())
                                       : std::string("with less than 1 s left");
      return base::Wrap(body.error(), fmt::format("the token endpoint asked to wait {} s, {} of the {} s allowed for "
                                                  "a token: %w",
                                                  asked->count(), short_of, kTokenRequestTimeout.count()));
    }
    if (!clock.Sleep(life, asked.value_or(pause))) {
      break;
    }
    body = attempt();
  }
  if (!ran_out) {
    return body;
  }
  if (!answer) {
    return base::Wrap(body.error(),
                      fmt::format("the {} s allowed for a token ran out: %w", kTokenRequestTimeout.count()));
  }
  return base::Wrap(answer, fmt::format("the {} s allowed for a token ran out in attempt {}; the token endpoint's "
                                        "last answer{}: %w",
                                        kTokenRequestTimeout.count(), attempts,
                                        answer_asked ? fmt::format(" asked to wait {} s", answer_asked->count()) : ""));
}

}  // namespace

base::Result<TokenResponseBody> parseTokenResponse(const runtime::Response& response, const TokenSettings& settings,
                                                   std::span<const std::string> sent) {
  if (response.status_code != 200) {
    // The body may be partial or missing when reading it failed.
    return Advised(base::MakeError<TokenRefusal>(response.status_code, response.body_error ? "" : response.body, sent,
                                                 response.header.Get("Retry-After")),
                   settings, Busy(response.status_code) ? Failure::kBusy : Failure::kRefused);
  }
  if (response.body_error) {
    return Advised(response.body_error, settings, Failure::kUnanswered);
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
    return Advised(base::Wrap(body.error(), "unmarshal token response: %w"), settings, Failure::kRefused);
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

base::Result<TokenResponseBody> postTokenForm(const base::Context& ctx, const runtime::HTTPClient& client,
                                              const std::string& url, const runtime::QueryParams& form,
                                              const TokenSettings& settings) {
  runtime::Request req;
  req.method = "POST";
  req.url = url;
  req.header.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = runtime::EncodeQuery(form);
  req.context = ctx;
  // An endpoint that refuses may echo the request (its assertion or refresh
  // token) or what the flow holds secret.
  std::vector<std::string> sent = base::SecretsOf(ctx);
  for (const auto& [key, values] : form) {
    if (jsonrecord::IsSecretKey(key)) {
      sent.insert(sent.end(), values.begin(), values.end());
    }
  }
  auto response = client.Do(std::move(req));
  if (!response.ok()) {
    return Advised(response.error(), settings, Failure::kUnanswered);
  }
  return parseTokenResponse(*response, settings, sent);
}

// One token request in flight and the callers waiting for it.
struct TokenStore::Renewal {
  base::Error err;                     // guarded by State::mu; final once the waiters are woken
  std::vector<base::CancelFunc> wake;  // guarded by State::mu; one per waiter
};

struct TokenStore::State {
  std::mutex mu;
  std::condition_variable idle;  // signalled when a request has ended
  std::shared_ptr<const TokenResponseBody> token = std::make_shared<const TokenResponseBody>();  // guarded by mu
  std::shared_ptr<Renewal> renewal;  // the request in flight, if any; guarded by mu

  // Installs a reply, or keeps the error for the waiters, and wakes them.
  void End(Renewal& ended, base::Result<TokenResponseBody> body) {
    std::vector<base::CancelFunc> waiters;
    {
      std::lock_guard lock(mu);
      if (body.ok()) {
        token = std::make_shared<const TokenResponseBody>(std::move(*body));
      } else {
        ended.err = body.error();
      }
      renewal = nullptr;
      waiters.swap(ended.wake);
    }
    idle.notify_all();
    for (auto& w : waiters) {
      w();
    }
  }
};

TokenStore::TokenStore(std::shared_ptr<const base::Clock> clock)
    : clock_(std::move(clock)),
      state_(std::make_shared<State>()),
      life_(base::WithCancel(base::Context::Background())) {}

TokenStore::~TokenStore() {
  life_.second();
  std::unique_lock lock(state_->mu);
  state_->idle.wait(lock, [this] { return state_->renewal == nullptr; });
}

std::string TokenStore::AccessToken() const {
  std::lock_guard lock(state_->mu);
  return state_->token->AccessToken;
}

std::string TokenStore::RefreshToken() const {
  std::lock_guard lock(state_->mu);
  return state_->token->RefreshToken;
}

void TokenStore::Install(TokenResponseBody body) {
  auto next = std::make_shared<const TokenResponseBody>(std::move(body));
  std::lock_guard lock(state_->mu);
  state_->token = std::move(next);
}

base::Result<std::string> TokenStore::Current(const base::Context& ctx, std::chrono::nanoseconds leeway,
                                              base::Clock::time_point now, const TokenRequest& request) {
  const std::string seen = AccessToken();
  auto expired = tokenExpired(seen, leeway, now);
  if (!expired.ok()) {
    return base::Wrap(expired.error(), "check access token is expired: %w");
  }
  if (!*expired) {
    return seen;
  }
  // A call that has ended asks for no token; one that ends while it waits gets
  // its context's error, as any request it ended would.
  if (base::Error ended = ctx.Err()) {
    return ended;
  }
  // Ended by the request's end, or by the caller's context.
  auto [waiting, wake] = base::WithCancel(ctx);
  std::shared_ptr<Renewal> renewal;
  {
    std::lock_guard lock(state_->mu);
    if (state_->token->AccessToken != seen) {
      // A request that ended since installed it.
      return state_->token->AccessToken;
    }
    if (state_->renewal == nullptr) {
      auto started = std::make_shared<Renewal>();
      // Under no caller's context: its reply serves every caller. Ended by
      // kTokenRequestTimeout, its retries included, or by the store's end,
      // which waits for it.
      auto run = [state = state_, clock = clock_, life = life_.first, started,
                  request = TokenRequest(request)]() mutable {
        auto body = RequestWithRetries(life, *clock, request);
        // What it holds may belong to the flow, which may go once the request has ended.
        request = nullptr;
        state->End(*started, std::move(body));
      };
      try {
        std::thread(std::move(run)).detach();
      } catch (const std::system_error& e) {
        return base::Wrap(base::New(std::string("start token request: ") + e.what()), "get new access token: %w");
      }
      state_->renewal = std::move(started);
    }
    renewal = state_->renewal;
    renewal->wake.push_back(wake);
  }
  waiting.Wait();
  if (base::Error ended = ctx.Err()) {
    return ended;
  }
  std::lock_guard lock(state_->mu);
  if (renewal->err) {
    return base::Wrap(renewal->err, "get new access token: %w");
  }
  return state_->token->AccessToken;
}

}  // namespace sdk::core::clients
