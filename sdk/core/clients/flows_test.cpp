#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "sdk/core/clients/clients_test_util.h"
#include "sdk/core/clients/key_flow.h"
#include "sdk/core/clients/token_flow.h"
#include "sdk/core/clients/workload_identity_flow.h"
#include "sdk/core/oapierror/oapierror.h"

namespace sdk::core::clients {
namespace {

using runtime::testutil::LoopbackServer;
using runtime::testutil::ScopedEnv;
using std::chrono::seconds;
using testutil::Param;
using testutil::TokenEndpoint;
using testutil::TokenWithExp;

int64_t Epoch(base::Clock::time_point t) { return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count(); }

// An API service that records the Authorization header of every request.
struct ApiService {
  ApiService() {
    srv.server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      authorizations.push_back(req.get_header_value("Authorization"));
      res.set_content("{}", "application/json");
    });
  }
  runtime::Request Get(const std::string& path) const {
    runtime::Request req;
    req.url = srv.URL(path);
    req.header.Set("Authorization", "Bearer caller-supplied");
    return req;
  }
  LoopbackServer srv;
  std::mutex mu;
  std::vector<std::string> authorizations;
};

std::shared_ptr<const ServiceAccountKeyResponse> Key() {
  return std::make_shared<const ServiceAccountKeyResponse>(
      *ParseServiceAccountKey(testutil::KeyDocument(false).dump()));
}

// The sentences that end a flow's failed token requests: a refusal, no answer.
struct Advice {
  std::string refused;
  std::string unanswered;
};
const Advice kKeyFlowAdvice{
    "Check the service account key (service_account_key / service_account_key_path, QUORVEX_SERVICE_ACCOUNT_KEY / "
    "QUORVEX_SERVICE_ACCOUNT_KEY_PATH), its private key (private_key / private_key_path, QUORVEX_PRIVATE_KEY / "
    "QUORVEX_PRIVATE_KEY_PATH) and the token endpoint (token_custom_endpoint, QUORVEX_TOKEN_BASEURL).",
    "Check the token endpoint (token_custom_endpoint, QUORVEX_TOKEN_BASEURL), or try again later."};
const Advice kFederationFlowAdvice{
    "Check the federated token file (QUORVEX_FEDERATED_TOKEN_FILE), the client ID (QUORVEX_SERVICE_ACCOUNT_EMAIL) "
    "and the token endpoint (token_custom_endpoint, QUORVEX_IDP_TOKEN_ENDPOINT).",
    "Check the token endpoint (token_custom_endpoint, QUORVEX_IDP_TOKEN_ENDPOINT), or try again later."};
// After a 429 or 5xx, of either flow.
const std::string kBusy = "The token endpoint is busy or failing; try again later.";

// `text` with each "{placeholder}" of `values` replaced by its value.
std::string Filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [placeholder, value] : values) {
    for (size_t p = text.find(placeholder); p != std::string::npos; p = text.find(placeholder, p + value.size())) {
      text.replace(p, placeholder.size(), value);
    }
  }
  return text;
}

TEST(TokenFlow, ReplacesAuthorization) {
  ApiService api;
  TokenFlow flow;
  ASSERT_TRUE(flow.Init(TokenFlowConfig{"static-token"}).ok());
  auto res = flow.RoundTrip(api.Get("/x"));
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(api.authorizations, std::vector<std::string>{"Bearer static-token"});
}

// Neither an API request nor a token request follows a redirect, so no
// bearer token, assertion or refresh token reaches the host a Location names.
TEST(Redirects, NoCredentialLeavesForAnotherHost) {
  LoopbackServer thief;
  std::atomic<int> stolen{0};
  auto record = [&](const httplib::Request&, httplib::Response&) { ++stolen; };
  thief.server.Get(".*", record);
  thief.server.Post(".*", record);
  LoopbackServer redirector;
  redirector.server.Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(thief.URL("/moved"), 302);
  });
  redirector.server.Post("/token", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(thief.URL("/token"), 307);
  });
  TokenEndpoint endpoint;
  endpoint.fallback = [] { return TokenEndpoint::Reply{200, TokenEndpoint::Tokens(TokenWithExp(4102444800), "")}; };

  runtime::Request moved;
  moved.url = redirector.URL("/moved");
  {
    TokenFlow flow;
    ASSERT_TRUE(flow.Init(TokenFlowConfig{"static-token"}).ok());
    auto res = flow.RoundTrip(moved);
    ASSERT_TRUE(res.ok()) << res.error().Message();
    EXPECT_EQ(res->status_code, 302);
  }
  {
    KeyFlow flow;
    ASSERT_TRUE(flow.Init(KeyFlowConfig{Key(), testutil::Key().pkcs1_pem, endpoint.URL()}).ok());
    auto res = flow.RoundTrip(moved);
    ASSERT_TRUE(res.ok()) << res.error().Message();
    EXPECT_EQ(res->status_code, 302);
  }
  {
    KeyFlow flow;
    ASSERT_TRUE(flow.Init(KeyFlowConfig{Key(), testutil::Key().pkcs1_pem, redirector.URL("/token")}).ok());
    auto res = flow.RoundTrip(moved);
    ASSERT_FALSE(res.ok());
    const auto* api = base::As<oapierror::GenericOpenAPIError>(res.error());
    ASSERT_NE(api, nullptr) << res.error().Message();
    EXPECT_EQ(api->StatusCode, 307);
  }
  EXPECT_EQ(stolen.load(), 0);
}

struct FederatedFile {
  FederatedFile() : path(std::filesystem::path(testing::TempDir()) / "federated.jwt") {}
  ~FederatedFile() { std::filesystem::remove(path); }
  void Write(const std::string& content) const { std::ofstream(path, std::ios::trunc) << content; }
  std::filesystem::path path;
};

TEST(WorkloadIdentityFederationFlow, FormPostAndRotation) {
  FederatedFile file;
  const std::string first = TokenWithExp(1, "federated-1");
  const std::string second = TokenWithExp(1, "federated-2");
  file.Write(first);
  ScopedEnv client("QUORVEX_SERVICE_ACCOUNT_EMAIL", "sa@example.invalid");
  ScopedEnv path("QUORVEX_FEDERATED_TOKEN_FILE", file.path.string());
  TokenEndpoint endpoint;
  ScopedEnv idp("QUORVEX_IDP_TOKEN_ENDPOINT", endpoint.URL());
  auto clock = std::make_shared<base::FakeClock>();
  const std::string a1 = TokenWithExp(Epoch(clock->Now()) + 10, "a1");
  const std::string a2 = TokenWithExp(Epoch(clock->Now()) + 100, "a2");
  endpoint.AnswerTokens(a1, TokenWithExp(Epoch(clock->Now()) + 1000, "r1"));
  endpoint.AnswerTokens(a2, "");

  WorkloadIdentityFederationFlow flow(clock);
  ASSERT_TRUE(flow.Init({}).ok());
  EXPECT_TRUE(endpoint.posts.empty()) << "no token at set-up";
  ApiService api;
  ASSERT_TRUE(flow.RoundTrip(api.Get("/a")).ok());
  ASSERT_TRUE(flow.RoundTrip(api.Get("/b")).ok());
  file.Write(second);
  clock->Advance(seconds(6));
  ASSERT_TRUE(flow.RoundTrip(api.Get("/c")).ok());
  EXPECT_EQ(api.authorizations, (std::vector<std::string>{"Bearer " + a1, "Bearer " + a1, "Bearer " + a2}));

  ASSERT_EQ(endpoint.posts.size(), 2u);
  const auto& post = endpoint.posts[0];
  EXPECT_EQ(Param(post, "grant_type"), "client_credentials");
  EXPECT_EQ(Param(post, "client_assertion_type"), "urn:veldrin:params:oauth:client-assertion-type:workload-jwt");
  EXPECT_EQ(Param(post, "client_assertion"), first);
  EXPECT_EQ(Param(post, "client_id"), "sa@example.invalid");
  EXPECT_EQ(endpoint.bodies[0].rfind("client_assertion=", 0), 0u);
  EXPECT_NE(endpoint.bodies[0].find("&client_assertion_type="), std::string::npos);
  EXPECT_EQ(endpoint.content_types[0], "application/x-www-form-urlencoded");
  EXPECT_EQ(endpoint.authorizations[0], "");
  // The refresh token is kept and never used: the renewal read the file anew.
  EXPECT_EQ(Param(endpoint.posts[1], "client_assertion"), second);
}

TEST(WorkloadIdentityFederationFlow, TokenUrlPrecedenceAndInitFailures) {
  FederatedFile file;
  file.Write(TokenWithExp(1));
  TokenEndpoint custom;
  TokenEndpoint from_env;
  custom.fallback = from_env.fallback = [] {
    return TokenEndpoint::Reply{200, TokenEndpoint::Tokens(TokenWithExp(4102444800), "")};
  };
  ScopedEnv idp("QUORVEX_IDP_TOKEN_ENDPOINT", from_env.URL());
  ScopedEnv path("QUORVEX_FEDERATED_TOKEN_FILE", file.path.string());
  {
    ScopedEnv client("QUORVEX_SERVICE_ACCOUNT_EMAIL", "sa@example.invalid");
    WorkloadIdentityFederationFlow flow;
    ASSERT_TRUE(flow.Init({custom.URL(), "", nullptr}).ok());
    ASSERT_TRUE(flow.GetAccessToken(base::Context::Background()).ok());
    EXPECT_EQ(custom.posts.size(), 1u);
    EXPECT_EQ(from_env.posts.size(), 0u);
  }
  {
    ScopedEnv client("QUORVEX_SERVICE_ACCOUNT_EMAIL", std::nullopt);
    WorkloadIdentityFederationFlow flow;
    EXPECT_EQ(flow.Init({}).Message(), "client ID cannot be empty");
  }
  {
    ScopedEnv client("QUORVEX_SERVICE_ACCOUNT_EMAIL", "sa@example.invalid");
    file.Write("plain text");
    WorkloadIdentityFederationFlow flow;
    EXPECT_EQ(flow.Init({}).Message(),
              "error reading federated token file - token is malformed: token contains an invalid number of segments");
  }
}

// Many requests share one flow while the fake clock makes the token expire
// again and again: every request carries a token the endpoint issued, and the
// token state stays consistent (ThreadSanitizer builds check the locking).
// The workers move the clock themselves, so the expiries happen while requests
// run however the threads are scheduled.
TEST(KeyFlow, ConcurrentRequestsShareOneTokenState) {
  auto clock = std::make_shared<base::FakeClock>();
  TokenEndpoint endpoint;
  std::set<std::string> issued;
  int serial = 0;
  endpoint.fallback = [&] {
    std::string access = TokenWithExp(Epoch(clock->Now()) + 8, "a" + std::to_string(++serial));
    issued.insert("Bearer " + access);
    return TokenEndpoint::Reply{200, TokenEndpoint::Tokens(access, TokenWithExp(Epoch(clock->Now()) + 20,
                                                                               "r" + std::to_string(serial)))};
  };
  auto flow = std::make_shared<KeyFlow>(clock);
  ASSERT_TRUE(flow->Init(KeyFlowConfig{Key(), testutil::Key().pkcs1_pem, endpoint.URL()}).ok());
  ApiService api;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (i % 5 == 0) {
          clock->Advance(seconds(2));
        }
        failures += flow->RoundTrip(api.Get("/x")).ok() ? 0 : 1;
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(api.authorizations.size(), 200u);
  std::lock_guard lock(endpoint.mu);
  for (const auto& auth : api.authorizations) {
    EXPECT_EQ(issued.count(auth), 1u) << auth;
  }
  EXPECT_GE(endpoint.posts.size(), 2u) << "the token was renewed while requests ran";
}


// The two flows that fetch tokens, sending their token requests to `url`; the
// federation flow reads its federated token with `federated`.
using MakeFlow = std::function<std::shared_ptr<AuthFlow>(std::shared_ptr<base::FakeClock>, const std::string& url,
                                                         oidcadapters::OIDCTokenFunc federated)>;

std::shared_ptr<AuthFlow> NewKeyFlow(std::shared_ptr<base::FakeClock> clock, const std::string& url,
                                     oidcadapters::OIDCTokenFunc) {
  auto flow = std::make_shared<KeyFlow>(std::move(clock));
  EXPECT_TRUE(flow->Init(KeyFlowConfig{Key(), testutil::Key().pkcs1_pem, url}).ok());
  return flow;
}

std::shared_ptr<AuthFlow> NewFederationFlow(std::shared_ptr<base::FakeClock> clock, const std::string& url,
                                            oidcadapters::OIDCTokenFunc federated) {
  auto flow = std::make_shared<WorkloadIdentityFederationFlow>(std::move(clock));
  EXPECT_TRUE(flow->Init({url, "sa@example.invalid", std::move(federated)}).ok());
  return flow;
}

// Rounds of concurrent requests through one shared flow, the clock moved
// between rounds so that the token has expired when each round begins: the
// requests of a round share one token request, with the grant the token state
// calls for, and every request carries the token it brought. A key flow renews
// by its refresh token while that is valid; the federation flow reads its
// federated token anew.
TEST(FetchingFlows, ConcurrentExpiryFetchesOncePerRoundAndSharesTheReply) {
  constexpr size_t kThreads = 6;
  constexpr int kRequests = 4;
  const std::string jwt_bearer = "urn:ietf:params:oauth:grant-type:jwt-bearer";
  struct Case {
    std::string name;
    MakeFlow make;
    std::vector<std::string> grants;  // of each round's post
  };
  const std::vector<Case> cases = {
      {"key flow", NewKeyFlow, {jwt_bearer, "refresh_token", jwt_bearer}},
      {"workload identity federation flow", NewFederationFlow,
       {"client_credentials", "client_credentials", "client_credentials"}},
  };
  // Before each round: none; past the access token's expiry; past the refresh token's too.
  const std::vector<seconds> advances = {seconds(0), seconds(6), seconds(30)};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<base::FakeClock>();
    TokenEndpoint endpoint;
    // The access and refresh token of each post, each access token good for 10 s, its refresh token for 30 s.
    std::vector<std::pair<std::string, std::string>> issued;  // guarded by endpoint.mu
    endpoint.fallback = [&] {
      const std::string n = std::to_string(issued.size() + 1);
      const int64_t now = Epoch(clock->Now());
      issued.emplace_back(TokenWithExp(now + 10, "a" + n), TokenWithExp(now + 30, "r" + n));
      return TokenEndpoint::Reply{200, TokenEndpoint::Tokens(issued.back().first, issued.back().second)};
    };
    std::mutex federated_mu;
    std::string federated = "federated-0";
    auto flow = c.make(clock, endpoint.URL(), [&](const base::Context&) -> base::Result<std::string> {
      std::lock_guard lock(federated_mu);
      return federated;
    });
    ApiService api;
    for (size_t round = 0; round < advances.size(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      clock->Advance(advances[round]);
      {
        std::lock_guard lock(federated_mu);
        federated = "federated-" + std::to_string(round);
      }
      std::atomic<int> failures{0};
      std::vector<std::thread> workers;
      for (size_t t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
          for (int i = 0; i < kRequests; ++i) {
            failures += flow->RoundTrip(api.Get("/x")).ok() ? 0 : 1;
          }
        });
      }
      for (auto& w : workers) {
        w.join();
      }
      EXPECT_EQ(failures.load(), 0);
      std::lock_guard endpoint_lock(endpoint.mu);
      ASSERT_EQ(endpoint.posts.size(), round + 1) << "one token request a round";
      const auto& post = endpoint.posts[round];
      EXPECT_EQ(Param(post, "grant_type"), c.grants[round]);
      if (c.grants[round] == "refresh_token") {
        EXPECT_EQ(Param(post, "refresh_token"), issued[round - 1].second) << "the current token's refresh token";
      } else if (c.grants[round] == "client_credentials") {
        EXPECT_EQ(Param(post, "client_assertion"), "federated-" + std::to_string(round));
      } else {
        EXPECT_NE(Param(post, "assertion"), "<absent>");
      }
      std::lock_guard lock(api.mu);
      EXPECT_EQ(api.authorizations, std::vector<std::string>(kThreads * kRequests, "Bearer " + issued[round].first));
      api.authorizations.clear();
    }
  }
}

const std::vector<std::pair<std::string, MakeFlow>>& FetchingFlows() {
  static const std::vector<std::pair<std::string, MakeFlow>> flows = {
      {"key flow", NewKeyFlow}, {"workload identity federation flow", NewFederationFlow}};
  return flows;
}

// A token endpoint that holds every reply until Release(), then answers with `reply`.
class HeldTokenEndpoint {
 public:
  explicit HeldTokenEndpoint(TokenEndpoint::Reply reply) : reply_(std::move(reply)) {
    srv_.server.Post("/token", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++posts_;
      cv_.notify_all();
      // The bound only ends a hold the test never releases; its checks name that.
      if (cv_.wait_for(lock, seconds(30), [&] { return released_; })) {
        res.status = reply_.status;
        res.set_content(reply_.body, "application/json");
      } else {
        res.status = 503;
      }
      ++answered_;
    });
  }
  ~HeldTokenEndpoint() { Release(); }

  // Whether `n` posts arrived (within a bound that only a fault reaches).
  bool AwaitPosts(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, seconds(30), [&] { return posts_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  size_t Posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }
  size_t Answered() {
    std::lock_guard lock(mu_);
    return answered_;
  }
  std::string URL() const { return srv_.URL("/token"); }

 private:
  const TokenEndpoint::Reply reply_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t posts_ = 0;       // guarded by mu_
  size_t answered_ = 0;    // guarded by mu_
  bool released_ = false;  // guarded by mu_
  LoopbackServer srv_;     // last: stopped while the members above still stand
};

base::Context Ended() {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  return ctx;
}

// An API request under `ctx` through `flow`, on a thread of its own, whose
// context the test ends once the flow's token request has reached `endpoint`.
base::Result<runtime::Response> RequestCancelledWhileTheTokenIsFetched(AuthFlow& flow, HeldTokenEndpoint& endpoint,
                                                                       const ApiService& api) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::optional<base::Result<runtime::Response>> result;
  std::thread caller([&, ctx = ctx] {
    runtime::Request req = api.Get("/cancelled");
    req.context = ctx;
    result = flow.RoundTrip(std::move(req));
  });
  EXPECT_TRUE(endpoint.AwaitPosts(1));
  cancel();
  caller.join();
  return *result;
}

// A request whose context ends while its token is fetched returns the
// context's error at once, while the token request goes on and its reply
// serves the next request, which sends none of its own. A request whose
// context had ended sends no token request.
TEST(FetchingFlows, ACancelledRequestStopsWaitingWhileItsTokenRequestGoesOnForTheNext) {
  for (const auto& [name, make] : FetchingFlows()) {
    SCOPED_TRACE(name);
    auto clock = std::make_shared<base::FakeClock>();
    const std::string access = TokenWithExp(Epoch(clock->Now()) + 3600, "a1");
    HeldTokenEndpoint endpoint({200, TokenEndpoint::Tokens(access, "")});
    auto flow = make(clock, endpoint.URL(), [](const base::Context&) -> base::Result<std::string> {
      return std::string("federated");
    });
    ApiService api;

    auto ended = flow->GetAccessToken(Ended());
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().Message(), "context canceled");
    EXPECT_EQ(endpoint.Posts(), 0u);

    auto cancelled = RequestCancelledWhileTheTokenIsFetched(*flow, endpoint, api);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_NE(base::IsA<base::CanceledError>(cancelled.error()), nullptr) << cancelled.error().Message();
    EXPECT_EQ(endpoint.Answered(), 0u) << "returned while the token reply was held";

    endpoint.Release();
    // The next request shares the request still in flight, or finds its token in place.
    ASSERT_TRUE(flow->RoundTrip(api.Get("/next")).ok());
    EXPECT_EQ(api.authorizations, std::vector<std::string>{"Bearer " + access});
    EXPECT_EQ(endpoint.Posts(), 1u);
    // A token in place serves a call whose context has ended too.
    auto in_place = flow->GetAccessToken(Ended());
    ASSERT_TRUE(in_place.ok()) << in_place.error().Message();
    EXPECT_EQ(*in_place, access);
  }
}

// Every caller got `access`, or, where `error` is not empty, failed with it.
void ExpectEvery(const std::vector<std::optional<base::Result<std::string>>>& results, const std::string& access,
                 const std::string& error) {
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value());
    if (error.empty()) {
      ASSERT_TRUE(result->ok()) << result->error().Message();
      EXPECT_EQ(**result, access);
    } else {
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error().Message(), error);
    }
  }
}

// Many callers that find the token absent while its request is held share
// that one request: its reply, or its error, serves them all (the key flow
// adds its hint where the endpoint does not know the key). The caller that
// started it, cancelled while it waits, returns at once, and the others wait
// on. A refusal is not kept: the next caller asks again.
TEST(FetchingFlows, CallersShareTheTokenRequestInFlight) {
  constexpr size_t kCallers = 50;
  const std::string access = TokenWithExp(4102444800, "a1");
  const std::string unknown_kid = "Key with kid kid-1 was not found";
  struct Case {
    std::string name;
    MakeFlow make;
    TokenEndpoint::Reply reply;
    std::string want_error;  // of every caller; empty: each gets `access`
  };
  const std::vector<Case> cases = {
      {"key flow, token", NewKeyFlow, {200, TokenEndpoint::Tokens(access, "")}, ""},
      {"key flow, refused", NewKeyFlow, {401, unknown_kid},
       "get new access token: check if your configured key is valid and if the token endpoint is configured "
       "correct: status code 401, Body: Key with kid kid-1 was not found\n"},
      {"workload identity federation flow, token", NewFederationFlow, {200, TokenEndpoint::Tokens(access, "")}, ""},
      {"workload identity federation flow, refused", NewFederationFlow, {401, unknown_kid},
       "get new access token: status code 401, Body: Key with kid kid-1 was not found\n" +
           kFederationFlowAdvice.refused + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldTokenEndpoint endpoint(c.reply);
    auto flow = c.make(std::make_shared<base::FakeClock>(), endpoint.URL(),
                       [](const base::Context&) -> base::Result<std::string> { return std::string("federated"); });

    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::optional<base::Result<std::string>> first;
    std::thread starter([&, ctx = ctx] { first = flow->GetAccessToken(ctx); });
    EXPECT_TRUE(endpoint.AwaitPosts(1));
    std::vector<std::optional<base::Result<std::string>>> results(kCallers - 1);
    std::vector<std::thread> callers;
    for (auto& result : results) {
      callers.emplace_back([&] { result = flow->GetAccessToken(base::Context::Background()); });
    }
    cancel();
    starter.join();
    ASSERT_FALSE(first->ok());
    EXPECT_EQ(first->error().Message(), "context canceled");
    EXPECT_EQ(endpoint.Answered(), 0u) << "returned while the token reply was held";

    endpoint.Release();
    for (auto& caller : callers) {
      caller.join();
    }
    ExpectEvery(results, access, c.want_error);
    if (c.want_error.empty()) {
      EXPECT_EQ(endpoint.Posts(), 1u);
    } else {
      const size_t posts = endpoint.Posts();
      auto next = flow->GetAccessToken(base::Context::Background());
      ASSERT_FALSE(next.ok());
      EXPECT_EQ(next.error().Message(), c.want_error);
      EXPECT_EQ(endpoint.Posts(), posts + 1) << "a new request of its own";
    }
  }
}

// A transport that fails the token requests a script marks as a reset
// connection would, or holds them until their context ends, in order, each
// taking `takes` on `clock`; everything else goes on to the default transport.
class DroppingTransport : public runtime::RoundTripper {
 public:
  enum Fate { kPass, kDrop, kHold };
  DroppingTransport(std::deque<Fate> fates, std::shared_ptr<base::FakeClock> clock, base::Clock::duration takes)
      : fates_(std::move(fates)), clock_(std::move(clock)), takes_(takes) {}
  base::Result<runtime::Response> RoundTrip(runtime::Request req) override {
    if (req.url.ends_with("/token")) {
      clock_->Advance(takes_);
      Fate fate = kPass;
      {
        std::lock_guard lock(mu_);
        if (!fates_.empty()) {
          fate = fates_.front();
          fates_.pop_front();
        }
      }
      if (fate == kDrop) {
        return base::New("recv failure: connection reset by peer");
      }
      if (fate == kHold) {
        req.context.Wait();
        return req.context.Err();
      }
    }
    return runtime::DefaultTransport()->RoundTrip(std::move(req));
  }

 private:
  std::mutex mu_;
  std::deque<Fate> fates_;  // guarded by mu_
  const std::shared_ptr<base::FakeClock> clock_;
  const base::Clock::duration takes_;
};

// The token request that callers share is sent again after a transient
// failure (no reply, 429, 5xx), three attempts at most, 1 s and then 2 s
// apart, and its reply serves every caller; a refusal is final at once. A
// Retry-After on a 429 or 503 sets the next pause, or fails the request at
// once when it asks for more than is left of the 60 s; each attempt runs
// under what is left, and when that runs out the error names the last
// answer. The fake clock starts at Tue, 14 Nov 2023 22:13:20 GMT.
TEST(FetchingFlows, ATransientTokenFailureIsTriedAgainForEveryCaller) {
  constexpr size_t kCallers = 20;
  const std::string access = TokenWithExp(4102444800, "a1");
  const TokenEndpoint::Reply token{200, TokenEndpoint::Tokens(access, "")};
  const TokenEndpoint::Reply reset{0, ""};  // the transport fails this attempt
  const TokenEndpoint::Reply held{-1, ""};  // the transport holds this attempt until its context ends
  struct Case {
    std::string name;
    std::vector<TokenEndpoint::Reply> script;
    // Of every caller, with kBusy for {busy}, the flow's advice for {refused}
    // and {unanswered}, the endpoint's URL for {url}; empty: each gets `access`.
    std::string want_error;
    size_t want_attempts;
    seconds want_paused;
    std::chrono::milliseconds attempt_takes{0};  // on the flow's clock
  };
  const std::vector<Case> cases = {
      {"a 500, then the token", {{500, "busy"}, token}, "", 2, seconds(1)},
      {"a reset connection, then the token", {reset, token}, "", 2, seconds(1)},
      {"a 500 and a reset, then the token", {{500, "busy"}, reset, token}, "", 3, seconds(3)},
      {"a 429 and a 503, then the token", {{429, "slow down"}, {503, "later"}, token}, "", 3, seconds(3)},
      {"three 502", {{502, "a"}, {502, "b"}, {502, "c"}, token},
       "get new access token: status code 502, Body: c\n{busy}\n", 3, seconds(3)},
      {"three resets", {reset, reset, reset, token},
       "get new access token: Post \"{url}\": recv failure: connection reset by peer\n{unanswered}", 3, seconds(3)},
      {"a 401", {{401, "who"}, token}, "get new access token: status code 401, Body: who\n{refused}\n", 1, seconds(0)},
      {"a 400", {{400, "bad"}, token}, "get new access token: status code 400, Body: bad\n{refused}\n", 1, seconds(0)},
      {"two 429 asking for 2 s, then the token", {{429, "a", "2"}, {429, "b", "2"}, token}, "", 3, seconds(4)},
      {"a 503 asking for 5 s and one asking nothing, then the token", {{503, "a", "5"}, {503, "b"}, token}, "", 3,
       seconds(7)},
      {"a 429 asking for 300 s", {{429, "slow down", "300"}, token},
       "get new access token: the token endpoint asked to wait 300 s, more than the 60 s left of the 60 s allowed "
       "for a token: status code 429, Body: slow down\n{busy}\n",
       1, seconds(0)},
      {"a 503 asking for 50 s, then one asking for 20 s", {{503, "a", "50"}, {503, "b", "20"}, token},
       "get new access token: the token endpoint asked to wait 20 s, more than the 10 s left of the 60 s allowed "
       "for a token: status code 503, Body: b\n{busy}\n",
       2, seconds(50)},
      {"a 503 asking for 5 s when less than 1 s is left", {{503, "a", "5"}, token},
       "get new access token: the token endpoint asked to wait 5 s, with less than 1 s left of the 60 s allowed for "
       "a token: status code 503, Body: a\n{busy}\n",
       1, seconds(0), std::chrono::milliseconds(59500)},
      {"a 429 asking for more seconds than a number holds", {{429, "a", "99999999999999999999"}, token},
       "get new access token: the token endpoint asked to wait 9223372036854775807 s, more than the 60 s left of "
       "the 60 s allowed for a token: status code 429, Body: a\n{busy}\n",
       1, seconds(0)},
      {"an IMF-fixdate and an RFC 850 date, then the token",
       {{429, "a", "Tue, 14 Nov 2023 22:13:23 GMT"},
        {503, "b", "Tuesday, 14-Nov-23 22:13:27 GMT"},
        token},
       "", 3, seconds(7)},
      {"an asctime date, then the token", {{503, "a", "Tue Nov 14 22:13:50 2023"}, token}, "", 2, seconds(30)},
      {"a date an hour on", {{429, "a", "Tue, 14 Nov 2023 23:13:20 GMT"}, token},
       "get new access token: the token endpoint asked to wait 3600 s, more than the 60 s left of the 60 s allowed "
       "for a token: status code 429, Body: a\n{busy}\n",
       1, seconds(0)},
      {"a date past, then the token", {{429, "a", "Tue, 14 Nov 2023 22:00:00 GMT"}, token}, "", 2, seconds(0)},
      {"Retry-After that does not read, then the token", {{429, "a", "soon"}, {503, "b", "-5"}, token}, "", 3,
       seconds(3)},
      {"Retry-After on other statuses", {{500, "a", "30"}, {502, "b", "0"}, token}, "", 3, seconds(3)},
      {"Retry-After on a 401", {{401, "who", "300"}, token},
       "get new access token: status code 401, Body: who\n{refused}\n", 1, seconds(0)},
      {"dates that name no real day or second, then the token",
       {{429, "a", "Wed, 31 Feb 2027 10:00:00 GMT"}, {503, "b", "Tue, 14 Nov 2023 22:13:60 GMT"}, token}, "", 3,
       seconds(3)},
      // The last second of the bound, on the flow's clock, is left to the attempt after the pause.
      {"the bound running out during an attempt", {{429, "slow down", "59"}, held, token},
       "get new access token: the 60 s allowed for a token ran out in attempt 2; the token endpoint's last answer "
       "asked to wait 59 s: status code 429, Body: slow down\n{busy}\n",
       2, seconds(59)},
  };
  for (const auto& c : cases) {
    for (const bool key : {true, false}) {
      SCOPED_TRACE(c.name + (key ? ", key flow" : ", workload identity federation flow"));
      TokenEndpoint endpoint;
      std::deque<DroppingTransport::Fate> fates;
      for (const auto& reply : c.script) {
        fates.push_back(reply.status == 0    ? DroppingTransport::kDrop
                        : reply.status == -1 ? DroppingTransport::kHold
                                             : DroppingTransport::kPass);
        if (reply.status > 0) {
          endpoint.Answer(reply);
        }
      }
      auto clock = std::make_shared<base::FakeClock>();
      auto transport = std::make_shared<DroppingTransport>(fates, clock, c.attempt_takes);
      std::shared_ptr<AuthFlow> flow;
      if (key) {
        auto k = std::make_shared<KeyFlow>(clock, transport);
        ASSERT_TRUE(k->Init(KeyFlowConfig{Key(), testutil::Key().pkcs1_pem, endpoint.URL()}).ok());
        flow = k;
      } else {
        auto f = std::make_shared<WorkloadIdentityFederationFlow>(clock, transport);
        ASSERT_TRUE(f->Init({endpoint.URL(), "sa@example.invalid", [](const base::Context&) {
                               return base::Result<std::string>(std::string("federated"));
                             }}).ok());
        flow = f;
      }
      // A failure is not kept: a caller that comes after it starts a request of
      // its own, so one caller shows the attempts (CallersShareTheTokenRequestInFlight
      // holds that a failure serves every caller waiting for it).
      std::vector<std::optional<base::Result<std::string>>> results(c.want_error.empty() ? kCallers : 1);
      std::vector<std::thread> callers;
      for (auto& result : results) {
        callers.emplace_back([&] { result = flow->GetAccessToken(base::Context::Background()); });
      }
      for (auto& caller : callers) {
        caller.join();
      }
      const Advice& advice = key ? kKeyFlowAdvice : kFederationFlowAdvice;
      ExpectEvery(results, access,
                  Filled(c.want_error, {{"{busy}", kBusy},
                                        {"{refused}", advice.refused},
                                        {"{unanswered}", advice.unanswered},
                                        {"{url}", endpoint.URL()}}));
      if (!c.want_error.empty()) {
        const base::Error& err = results[0]->error();
        EXPECT_TRUE(base::As<oapierror::GenericOpenAPIError>(err) != nullptr ||
                    base::As<runtime::ExchangeError>(err) != nullptr)
            << "the refusal or the failed exchange stays found";
      }
      const auto dropped = std::count_if(c.script.begin(), c.script.begin() + c.want_attempts,
                                         [](const TokenEndpoint::Reply& r) { return r.status <= 0; });
      std::lock_guard lock(endpoint.mu);
      EXPECT_EQ(endpoint.posts.size() + dropped, c.want_attempts);
      EXPECT_EQ(clock->Slept(), c.want_paused);
    }
  }
}

// A clock whose pauses last until their context ends, and which tells when one begins.
class EndlessPauses : public base::FakeClock {
 public:
  bool Sleep(const base::Context& ctx, duration) const override {
    {
      std::lock_guard lock(mu_);
      ++pauses_;
    }
    cv_.notify_all();
    ctx.Wait();
    return false;
  }
  // Whether a pause began (within a bound that only a fault reaches).
  bool AwaitPause() const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, seconds(30), [&] { return pauses_ > 0; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int pauses_ = 0;  // guarded by mu_
};

// A caller whose context ends while the token request pauses before its next
// attempt returns at once; the flow's end ends the pause.
TEST(FetchingFlows, ACallerStopsWaitingWhileTheTokenRequestPauses) {
  for (const auto& [name, make] : FetchingFlows()) {
    SCOPED_TRACE(name);
    auto clock = std::make_shared<EndlessPauses>();
    TokenEndpoint endpoint;
    endpoint.Answer(503, "later");
    auto flow = make(clock, endpoint.URL(), [](const base::Context&) -> base::Result<std::string> {
      return std::string("federated");
    });
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::optional<base::Result<std::string>> result;
    std::thread caller([&, ctx = ctx] { result = flow->GetAccessToken(ctx); });
    ASSERT_TRUE(clock->AwaitPause());
    cancel();
    caller.join();
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().Message(), "context canceled");
    flow.reset();
    std::lock_guard lock(endpoint.mu);
    EXPECT_EQ(endpoint.posts.size(), 1u) << "the flow's end ended the pause, and with it the request";
  }
}

// A flow that goes while one of its token requests runs ends that request
// (which would install into it) and waits for it.
TEST(FetchingFlows, ATokenRequestEndsWithItsFlow) {
  for (const auto& [name, make] : FetchingFlows()) {
    SCOPED_TRACE(name);
    auto clock = std::make_shared<base::FakeClock>();
    HeldTokenEndpoint endpoint({200, TokenEndpoint::Tokens(TokenWithExp(Epoch(clock->Now()) + 3600), "")});
    auto flow = make(clock, endpoint.URL(), [](const base::Context&) -> base::Result<std::string> {
      return std::string("federated");
    });
    ApiService api;
    EXPECT_FALSE(RequestCancelledWhileTheTokenIsFetched(*flow, endpoint, api).ok());
    flow.reset();
    EXPECT_EQ(endpoint.Answered(), 0u) << "the flow waited for the reply instead of ending the request";
  }
}

// A proxy that refuses the token request (its 407 to a plain-http request,
// its refusal of CONNECT) is what the text names as what to check, by its
// variable and address: not the endpoint, not the credentials.
TEST(FetchingFlows, AProxysRefusalOfTheTokenRequestNamesTheProxy) {
  using Raw = runtime::testutil::RawServer;
  Raw proxy([](const Raw::Request&) {
    return std::string("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
  });
  const ScopedEnv http_proxy("http_proxy", proxy.URL());
  const ScopedEnv https_proxy("https_proxy", proxy.URL());
  const ScopedEnv https_proxy_upper("HTTPS_PROXY", std::nullopt);
  const ScopedEnv all_proxy("all_proxy", std::nullopt);
  const ScopedEnv no_proxy("no_proxy", std::nullopt);
  const ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  const std::string at = proxy.URL().substr(7);
  for (const auto& [name, make] : FetchingFlows()) {
    for (const std::string scheme : {"http", "https"}) {
      SCOPED_TRACE(name + " over " + scheme);
      const std::string url = scheme + "://127.0.0.1:9/token";
      auto flow = make(std::make_shared<base::FakeClock>(), url,
                       [](const base::Context&) -> base::Result<std::string> { return std::string("federated"); });
      auto token = flow->GetAccessToken(base::Context::Background());
      ASSERT_FALSE(token.ok());
      const std::string text = token.error().Message();
      const std::string advice =
          "\nCheck " + scheme + "_proxy: the proxy at " + at + " refused to pass the request on.";
      if (scheme == "http") {
        EXPECT_EQ(text, "get new access token: Post \"" + url + "\": 407 Proxy Authentication Required" + advice);
      } else {
        // The words before are libcurl's own.
        EXPECT_TRUE(text.starts_with("get new access token: Post \"" + url + "\": ")) << text;
        EXPECT_TRUE(text.ends_with(advice)) << text;
      }
      EXPECT_EQ(text.find("endpoint"), std::string::npos) << text;
      EXPECT_EQ(text.find("Check", text.find("Check") + 1), std::string::npos) << "advice once: " << text;
    }
  }
}

}  // namespace
}  // namespace sdk::core::clients
