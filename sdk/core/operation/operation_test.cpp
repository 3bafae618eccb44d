#include "sdk/core/operation/operation.h"

#include <gtest/gtest.h>

#include <memory>

namespace sdk::core::operation {
namespace {

// The error record of the service's answer; what it holds does not matter here.
struct ServiceRecord {};

base::Error WebPage(int status) {
  auto err = std::make_shared<oapierror::GenericOpenAPIError>(status, "<html></html>", "page", std::any());
  err->AnsweredBy = sdk::core::oapierror::Answerer::kNotTheService;
  return base::Error(std::move(err));
}

TEST(ServiceAnswer, OnlyTheServicesOwnReplyCounts) {
  const base::Error notFound = oapierror::NewGenericOpenAPIError(404, "{}", "404 Not Found", ServiceRecord{});
  const base::Error refused = oapierror::NewGenericOpenAPIError(500, "{}");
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
      {"a gateway's page", WebPage(502), false, false, 502},
      {"a 404 without the service's record", oapierror::NewGenericOpenAPIError(404, ""), false, false, 404},
      {"another status without a record", oapierror::NewGenericOpenAPIError(500, ""), true, false, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServiceError(c.err) != nullptr, c.service);
    EXPECT_EQ(IsNotFound(c.err), c.notFound);
    const auto* reply = ReplyError(c.err);
    EXPECT_EQ(reply == nullptr ? 0 : reply->StatusCode, c.status);
  }
}

}  // namespace
}  // namespace sdk::core::operation
