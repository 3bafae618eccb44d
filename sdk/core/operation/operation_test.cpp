#include "sdk/core/operation/operation.h"

#include <gtest/gtest.h>

#include <memory>

namespace sdk::core::operation {
namespace {

base::Error WebPage() {
  auto err = std::make_shared<oapierror::GenericOpenAPIError>(404, "<html></html>", "404 Not Found", std::any());
  err->WebPageNotFound = true;
  return base::Error(std::move(err));
}

TEST(ServiceAnswer, OnlyTheServicesOwnReplyCounts) {
  const base::Error notFound = oapierror::NewGenericOpenAPIError(404, "{}");
  const base::Error refused = oapierror::NewGenericOpenAPIError(500, "{}");
  // A token endpoint's refusal reaches a service call inside the failed exchange.
  const base::Error tokenNotFound = base::MakeError<runtime::ExchangeError>(
      "Delete \"https://x\": get new access token: 404", base::Wrap(notFound, "get new access token: %w"));
  struct Case {
    const char* name;
    base::Error err;
    bool service;
    bool notFound;
  } cases[] = {
      {"the service's 404", notFound, true, true},
      {"wrapped by a caller", base::Wrap(notFound, "requesting: %w"), true, true},
      {"another status", refused, true, false},
      {"no service error", base::New("404"), false, false},
      {"a token endpoint's 404", tokenNotFound, false, false},
      {"wrapped around a token endpoint's 404", base::Wrap(tokenNotFound, "waiting: %w"), false, false},
      {"a web page", WebPage(), false, false},
      {"a wrapped web page", base::Wrap(WebPage(), "waiting: %w"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServiceError(c.err) != nullptr, c.service);
    EXPECT_EQ(IsNotFound(c.err), c.notFound);
  }
}

}  // namespace
}  // namespace sdk::core::operation
