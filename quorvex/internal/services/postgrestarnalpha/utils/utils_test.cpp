/*
 * Runs ConfigureClient over a table of endpoint and region settings and checks the diagnostics, or
 * the user agent, region and server in the client's configuration. Each row fills fresh provider
 * data, so no setting carries over to the next. No request is sent.
 */
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/core/runtime/http.h"

namespace quorvex::internal::services::postgrestarnalpha::utils {
namespace {

using ::testing::HasSubstr;

TEST(ConfigureClient, ChoosesTheServerAndTheUserAgent) {
  struct Case {
    std::string name;
    std::string endpoint, defaultRegion, region;
    std::string wantRegion;  // empty: a custom endpoint, no region
    // Expected right after "Configuring client: " in the detail; empty means that the row must
    // yield a client.
    std::string wantErr;
  };
  // The first row's default region, eu09, is the one the last row shows to be refused. It passes
  // only because a custom endpoint keeps the region out of the decision.
  const std::vector<Case> cases = {
      {"custom endpoint wins over any region", "http://127.0.0.1:1", "eu09", "", "", ""},
      {"default region", "", "eu01", "", "eu01", ""},
      {"region when no default region", "", "", "eu01", "eu01", ""},
      {"eu01 when neither", "", "", "", "eu01", ""},
      {"a region the service does not offer", "", "eu09", "", "", "configuring region: "},
  };
  for (const Case& c : cases) {
    core::ProviderData data;
    data.RoundTripper = sdk::core::runtime::DefaultTransport();
    data.Version = "1.2.3";
    data.PostgresTarnCustomEndpoint = c.endpoint;
    data.DefaultRegion = c.defaultRegion;
    data.Region = c.region;
    framework::diag::Diagnostics diags;

    auto client = ConfigureClient(base::Context::Background(), data, diags);

    if (!c.wantErr.empty()) {
      EXPECT_EQ(client, nullptr) << c.name;
      // An assertion, because the next lines read diags[0].
      ASSERT_EQ(diags.ErrorsCount(), 1u) << c.name;
      EXPECT_EQ(diags[0].summary, "Error configuring API client") << c.name;
      EXPECT_THAT(diags[0].detail, HasSubstr("Configuring client: " + c.wantErr)) << c.name;
      EXPECT_THAT(diags[0].detail, HasSubstr("not to the resource configuration")) << c.name;
      continue;
    }
    // Stops the test before a null client is dereferenced below.
    ASSERT_NE(client, nullptr) << c.name;
    EXPECT_TRUE(diags.empty()) << c.name;
    const auto& cfg = client->GetConfig();
    EXPECT_EQ(cfg.UserAgent, "quorvex-terraform-provider/1.2.3") << c.name;
    EXPECT_EQ(cfg.Region, c.wantRegion) << c.name;
    if (!c.endpoint.empty()) {
      ASSERT_EQ(cfg.Servers.size(), 1u) << c.name;
      EXPECT_EQ(cfg.Servers[0].URL, c.endpoint) << c.name;
      EXPECT_EQ(cfg.Servers[0].Description, "User provided URL") << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvex::internal::services::postgrestarnalpha::utils
