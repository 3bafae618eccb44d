/*
 * Tests how the error of a service call is classified and worded. Two tables build errors by hand
 * and put them to the classifiers: ServiceError, IsNotFound and ReplyError, then OutcomeOf,
 * MayExist and Happened for a create. The remaining tests go through internal::Send, against a
 * refusing port, a transport that fails by itself and a local server with one fixed reply, and
 * check the text, whose closing advice depends on settings, proxy and method. Classification has
 * to see through a caller's prefix, yet must not take a failed token request for the service's own
 * reply.
 */
#include "sdk/core/operation/operation.h"

#include <gtest/gtest.h>

#include <memory>

#include "sdk/core/runtime/loopback_server_test_util.h"

namespace sdk::core::operation {
namespace {

// The error record of the service's answer; what it holds does not matter here.
struct ServiceRecord {};

using oapierror::Answerer;

// An HTML reply that is marked as not the service's. The table gives it 404 and 200 to show that
// neither status turns it into an answer of the service.
base::Error WebPage(int status) {
  return oapierror::NewGenericOpenAPIError(Answerer::kNotTheService, status, "<html></html>", "page");
}

// ServiceError and IsNotFound depend on who answered, while ReplyError gives the status whoever
// answered. So a 404 marked kNotTheService has status 404 but is not "not found", and a gateway's
// 502 does count as a service error.
TEST(ServiceAnswer, OnlyTheServicesOwnReplyCounts) {
  // Used twice: as the call's own reply, where it counts, and as the cause inside tokenNotFound,
  // where the same 404 must not.
  const base::Error notFound =
      oapierror::NewGenericOpenAPIError(Answerer::kService, 404, "{}", "404 Not Found", ServiceRecord{});
  const base::Error refused = oapierror::NewGenericOpenAPIError(Answerer::kService, 500, "{}");
  // A token endpoint's refusal reaches a service call inside the failed exchange.
  const base::Error tokenNotFound = base::MakeError<runtime::ExchangeError>(
      "Delete \"https://x\": get new access token: 404", base::Wrap(notFound, "get new access token: %w"),
      runtime::Delivery::kNotSent);
  struct Case {
    const char* name;
    base::Error err;
    bool service;
    bool notFound;
    int64_t status;  // what a rule that asks only the status sees (ReplyError); 0: none
  } cases[] = {
      {"the service's 404", notFound, true, true, 404},
      {"wrapped by a caller", base::Wrap(notFound, "requesting: %w"), true, true, 404},
      {"another status", refused, true, false, 500},
      {"no service error", base::New("404"), false, false, 0},
      {"a token endpoint's 404", tokenNotFound, false, false, 0},
      {"wrapped around a token endpoint's 404", base::Wrap(tokenNotFound, "waiting: %w"), false, false, 0},
      {"a web page", WebPage(404), false, false, 404},
      {"a wrapped web page", base::Wrap(WebPage(404), "waiting: %w"), false, false, 404},
      {"a web page for a success", WebPage(200), false, false, 200},
      {"a 404 without the service's record",
       oapierror::NewGenericOpenAPIError(Answerer::kNotTheService, 404, ""), false, false, 404},
      {"a gateway's 502 counts by its status",
       oapierror::NewGenericOpenAPIError(Answerer::kGateway, 502, ""), true, false, 502},
      {"another status without a record", oapierror::NewGenericOpenAPIError(Answerer::kService, 500, ""), true,
       false, 500},
      // Made before anything was sent: no reply at all.
      {"a server URL that does not resolve",
       oapierror::NewGenericOpenAPIError(Answerer::kNobody, 0, "", "region \"x\" is not known"), false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServiceError(c.err) != nullptr, c.service);
    EXPECT_EQ(IsNotFound(c.err), c.notFound);
    const auto* reply = ReplyError(c.err);
    // A null reply and a reply with status 0 both compare as 0, so the rows that expect 0 do not
    // tell the two apart.
    EXPECT_EQ(reply == nullptr ? 0 : reply->StatusCode, c.status);
  }
}

// A create's error, made by hand as the operations make it: what it says of
// the object, and the words a create's text starts with.
TEST(CreateOutcome, OneTableSaysWhatEachEndMeans) {
  // Body and record stay empty, so the outcome rests on answerer and status alone: 503 gives
  // kServiceFailed from the service, and 504 gives kGateway from a gateway.
  auto reply = [](Answerer by, int status) { return oapierror::NewGenericOpenAPIError(by, status, ""); };
  // The cause is the same "boom" each time, so only the delivery can separate kNotMade,
  // kUnanswered and kCutShort.
  auto exchange = [](runtime::Delivery delivery) {
    return runtime::ExchangeFailed("POST", "https://x/users", base::New("boom"), delivery);
  };
  struct Case {
    const char* name;
    base::Error err;
    Outcome outcome;
    // Whether the object may exist although the create returned an error. In this table it is true
    // exactly where `happened` has words.
    bool may_exist;
    std::string happened;
  } cases[] = {
      {"nothing sent", exchange(runtime::Delivery::kNotSent), Outcome::kNotMade, false, ""},
      {"no exchange began", base::New("createUserRequestPayload is required"), Outcome::kNotMade, false, ""},
      {"a server URL that does not resolve", reply(Answerer::kNobody, 0), Outcome::kNotMade, false, ""},
      {"no answer", exchange(runtime::Delivery::kUnanswered), Outcome::kUnanswered, true,
       "The create request reached the server and no answer came"},
      {"a cut answer", exchange(runtime::Delivery::kCutShort), Outcome::kCutShort, true,
       "The answer to the create request was cut short"},
      {"the service's 400", reply(Answerer::kService, 400), Outcome::kNotMade, false, ""},
      {"the service's 409", reply(Answerer::kService, 409), Outcome::kNameTaken, false, ""},
      {"the service's 503", reply(Answerer::kService, 503), Outcome::kServiceFailed, true,
       "The service failed while handling the create request"},
      {"the service's 201 without a record", reply(Answerer::kService, 201), Outcome::kNoRecord, true,
       "The service took the create request, but its reply names no user"},
      // Whoever gave it, a refusal made nothing.
      {"a 404 that is not the service's", reply(Answerer::kNotTheService, 404), Outcome::kNotMade, false, ""},
      {"a 409 that is not the service's", reply(Answerer::kNotTheService, 409), Outcome::kNotMade, false, ""},
      {"a 302 that is not the service's", reply(Answerer::kNotTheService, 302), Outcome::kNotMade, false, ""},
      {"a 200 that is not the service's", reply(Answerer::kNotTheService, 200), Outcome::kNotTheService, true,
       "The create request got a reply that says nothing of what the service did"},
      {"a gateway's 504", reply(Answerer::kGateway, 504), Outcome::kGateway, true,
       "The create request may have reached the service before that failure"},
      // A 303 comes once the action is carried out; other redirects carry nothing out.
      {"the service's 303", reply(Answerer::kService, 303), Outcome::kNoRecord, true,
       "The service took the create request, but its reply names no user"},
      {"a 303 that is not the service's", reply(Answerer::kNotTheService, 303), Outcome::kNotTheService, true,
       "The create request got a reply that says nothing of what the service did"},
      {"the service's 301", reply(Answerer::kService, 301), Outcome::kNotMade, false, ""},
      {"the service's 307", reply(Answerer::kService, 307), Outcome::kNotMade, false, ""},
      {"the service's 308", reply(Answerer::kService, 308), Outcome::kNotMade, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OutcomeOf(c.err), c.outcome);
    // A prefix may add words but must not change the outcome, or a caller that wraps the error
    // would lose the warning that the object may exist.
    EXPECT_EQ(OutcomeOf(base::Wrap(c.err, "creating: %w")), c.outcome);
    EXPECT_EQ(MayExist(c.outcome), c.may_exist);
    // The noun passed in ends up in the kNoRecord sentence: "user" gives "its reply names no
    // user".
    EXPECT_EQ(Happened(c.outcome, "user"), c.happened);
  }
}

// A request that cannot reach the endpoint names the setting that gave it:
// the custom endpoint, or the region the default is built from. Where a
// proxy was to carry it, the proxy is what to check.
TEST(Unreached, TheAdviceNamesWhereTheEndpointCameFrom) {
  // One address serves as the endpoint and, in the last row, as the proxy too, so the rows differ
  // in their settings and not in where the connection fails.
  runtime::testutil::RefusingPort refusing;
  const std::string url = "http://" + refusing.HostPort();
  Operation op;
  op.key = "DefaultAPIService.GetThingRequest";
  op.method = "GET";
  op.path = "/things";
  const Call call{base::Context::Background(), {}, std::nullopt};
  // Accepts whatever it is given, as an empty Error means success. It only fills the reader
  // arguments of Send, since no reply comes to be read here.
  const internal::ModelReader none = [](const runtime::Response&, std::any&, std::string&) { return base::Error(); };
  // Sets up the configuration directly, so that each row decides where the endpoint comes from.
  // Both ways lead to the same URL; only its recorded origin differs.
  auto get = [&](bool custom) {
    // The setting's name is given in both cases, because the advice for a region's default also
    // names it, as the way to set another endpoint.
    std::vector<config::ConfigurationOption> options = {config::WithEndpointSetting("postgrestarn_custom_endpoint")};
    if (custom) {
      options.push_back(config::WithEndpoint(url));
    }
    config::Configuration cfg;
    for (const auto& option : options) {
      // An option returns an error, which tests as false when it is empty.
      EXPECT_FALSE(option(cfg));
    }
    if (!custom) {
      // The URL has no placeholder and the variables are empty, so the region "eu01" changes the
      // advice but not the address.
      cfg.Servers = {config::ServerConfiguration{url, "the region's", {}}};
      cfg.Region = "eu01";
    }
    auto sent = internal::Send(cfg, op, call, std::nullopt, none, none, nullptr);
    return sent.ok() ? base::Error() : sent.error();
  };
  // The method is written "Get" rather than "GET", and the URL is the endpoint joined with
  // op.path. A proxy's failure starts the same way: it still names the request, not the proxy.
  const std::string head = "Get \"" + url + "/things\": ";
  const struct {
    const char* name;
    bool custom;
    // The environment variable that names the proxy, or null for a row without one.
    const char* proxy;
    std::string advice;
  } cases[] = {
      {"a custom endpoint", true, nullptr,
       "\nCheck postgrestarn_custom_endpoint: the endpoint it sets could not be reached."},
      {"the default of the region", false, nullptr,
       "\nCheck default_region (or region): the endpoint built from the region \"eu01\" could not be reached; "
       "postgrestarn_custom_endpoint sets another."},
      {"a proxy", true, "all_proxy", "\nCheck all_proxy: the proxy it names could not be reached."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Optional, so that the variable is set only in the proxy's row and only for that pass of the
    // loop.
    std::optional<runtime::testutil::ScopedEnv> proxy;
    if (c.proxy != nullptr) {
      proxy.emplace(c.proxy, "http://" + refusing.HostPort());
    }
    // For libcurl "*" exempts every host from proxying, which keeps a proxy set on the test
    // machine out of the endpoint rows. The proxy's row needs the empty value, or an inherited
    // exemption could bypass the proxy under test.
    const runtime::testutil::ScopedEnv no_proxy("no_proxy", c.proxy != nullptr ? "" : "*");
    const base::Error err = get(c.custom);
    const std::string text = err.Message();
    // Searching backwards from position 0 can match only there, so this checks the start of the
    // text.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(c.advice)) << text;
    // The advice is given once: a proxy's names no endpoint.
    EXPECT_EQ(text.find("Check "), text.rfind("Check ")) << text;
    // The connection was refused before anything was sent, so even a create could have made
    // nothing.
    EXPECT_EQ(OutcomeOf(err), Outcome::kNotMade);
    // An outage: a wait rides it out.
    EXPECT_TRUE(NoAnswer(err));
  }
}

// A token request that could not reach its endpoint is the token's to
// advise on, not the service endpoint's: the request it served went nowhere.
TEST(Unreached, ATokenRequestsEndpointIsNotTheServices) {
  // Acts as a transport that needs a token first and cannot get one. The error does hold an
  // UnreachableError, but beneath another exchange's, so Send must not read it as a failure of its
  // own endpoint.
  struct TokenUnreachable : runtime::RoundTripper {
    base::Result<runtime::Response> RoundTrip(runtime::Request) override {
      const base::Error token = runtime::ExchangeFailed(
          "POST", "http://127.0.0.1:9/token",
          base::MakeError<runtime::UnreachableError>(base::New("Couldn't connect to server")),
          runtime::Delivery::kNotSent);
      return base::Wrap(token, "get new access token: %w");
    }
  };
  config::Configuration cfg;
  // With both the setting's name and an endpoint present, the endpoint advice could be worded; its
  // absence below is therefore due to the error alone.
  for (const auto& option : {config::WithEndpointSetting("postgrestarn_custom_endpoint"),
                             config::WithEndpoint("http://127.0.0.1:8/api")}) {
    ASSERT_FALSE(option(cfg));
  }
  // Takes the place of the network: neither port 8 nor port 9 is ever contacted.
  cfg.HTTPClient = std::make_shared<runtime::HTTPClient>(std::make_shared<TokenUnreachable>());
  Operation op;
  op.key = "DefaultAPIService.GetThingRequest";
  op.method = "GET";
  op.path = "/things";
  const internal::ModelReader none = [](const runtime::Response&, std::any&, std::string&) { return base::Error(); };
  auto sent = internal::Send(cfg, op, Call{base::Context::Background(), {}, std::nullopt}, std::nullopt, none, none,
                             nullptr);
  ASSERT_FALSE(sent.ok());
  // The whole text is compared, so an added "Check ..." line would fail the test.
  EXPECT_EQ(sent.error().Message(),
            "Get \"http://127.0.0.1:8/api/things\": get new access token: Post \"http://127.0.0.1:9/token\": Couldn't "
            "connect to server");
}

// A gateway's failure advises to try again later only where asking again is
// safe: a POST may have been carried out.
TEST(GatewayFailed, TryAgainLaterOnlyWhereAskingAgainIsSafe) {
  // Every request gets the same reply, which leaves the method as the only difference between the
  // rows.
  runtime::testutil::RawServer server([](const auto&) {
    return runtime::testutil::RawServer::Reply("502 Bad Gateway", "text/html", "<html>bad gateway</html>");
  });
  config::Configuration cfg;
  ASSERT_FALSE(config::WithEndpoint(server.URL())(cfg));
  const internal::ModelReader none = [](const runtime::Response&, std::any&, std::string&) { return base::Error(); };
  const std::string said = "A gateway or proxy on the way answered, not the service: the service or the way to it is "
                           "failing";
  // DELETE goes with GET, since repeating it removes nothing more, while a repeated POST could
  // make a second object. All three pairs need the same type for the list to be deduced.
  for (const auto& [method, advice] : {std::pair{"GET", said + "; try again later.\n"},
                                       std::pair{"DELETE", said + "; try again later.\n"},
                                       std::pair{"POST", said + ".\n"}}) {
    SCOPED_TRACE(method);
    Operation op;
    op.key = "DefaultAPIService.ThingRequest";
    op.method = method;
    op.path = "/things";
    auto sent = internal::Send(cfg, op, Call{base::Context::Background(), {}, std::nullopt}, std::nullopt, none, none,
                               nullptr);
    ASSERT_FALSE(sent.ok());
    // Compared whole: the advice comes last, on its own line after the body, and its closing
    // newline is part of the text.
    EXPECT_EQ(sent.error().Message(), "502 Bad Gateway: " + std::string(method) + " \"" + server.URL() +
                                          "/things\" answered with a web page, status code 502, Body: <html>bad "
                                          "gateway</html>\n" + advice);
  }
}

}  // namespace
}  // namespace sdk::core::operation
