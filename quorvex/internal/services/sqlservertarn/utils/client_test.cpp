/*
 * Runs one table of provider settings through NewClient for both API generations. Each case fills
 * a fresh ProviderData, builds a client and then checks one of two outcomes: a client with the
 * expected server and user agent and no diagnostics, or a null client with one error diagnostic.
 * The failure mode passed in decides how many log lines a failed case must leave.
 */
#include "quorvex/internal/services/sqlservertarn/utils/client.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorvex/internal/core/test_support.h"
#include "quorvex/internal/wait/sqlservertarn/api.h"
#include "sdk/core/runtime/http.h"
#include "sdk/services/sqlservertarn/v3alpha1api/client.h"
#include "sdk/services/sqlservertarn/v3beta1api/client.h"

namespace quorvex::internal::services::sqlservertarn::utils {
namespace {

using ::testing::HasSubstr;
using Alpha = wait::sqlservertarn::Api<&sdk::services::sqlservertarn::v3alpha1api::NewAPIClient>;
using Beta = wait::sqlservertarn::Api<&sdk::services::sqlservertarn::v3beta1api::NewAPIClient>;

struct Case {
  std::string name;
  std::string endpoint, defaultRegion, region;
  std::string wantURL;  // empty: the client cannot be built
};

// The endpoint case pairs its URL with eu09, which the sixth case shows is refused as a region, so
// it passes only if the region is not checked. The region cases fix the order of preference:
// default region, then region, then eu01.
const std::vector<Case> kCases = {
    {"a custom endpoint is taken unchanged, whatever the region", "http://127.0.0.1:1/sql/", "eu09", "",
     "http://127.0.0.1:1/sql/"},
    {"default region", "", "eu01", "", "https://sqlservertarn.api.eu01.quorvex.cloud"},
    {"default region wins over region", "", "eu01", "eu09", "https://sqlservertarn.api.eu01.quorvex.cloud"},
    {"region when no default region", "", "", "eu01", "https://sqlservertarn.api.eu01.quorvex.cloud"},
    {"eu01 when neither", "", "", "", "https://sqlservertarn.api.eu01.quorvex.cloud"},
    {"a region the service does not offer", "", "", "eu09", ""},
    {"regions compare byte for byte", "", "EU01", "", ""},
};

template <typename Api>
void CheckAll(Failure failure) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    core::ProviderData data;
    data.RoundTripper = sdk::core::runtime::DefaultTransport();
    data.Version = "0.0.24-alpha";
    data.SQLServerTarnCustomEndpoint = c.endpoint;
    data.DefaultRegion = c.defaultRegion;
    data.Region = c.region;
    framework::diag::Diagnostics diags;
    core::testing::LogCapture logs;

    auto client = NewClient<Api>(base::Context::Background(), data, diags, failure);

    if (c.wantURL.empty()) {
      // The client is compared without stopping, but the count must hold before diags[0] is read;
      // a mismatch there ends CheckAll and skips its remaining cases.
      EXPECT_EQ(client, nullptr);
      ASSERT_EQ(diags.ErrorsCount(), 1u);
      EXPECT_EQ(diags[0].summary, "Error configuring API client");
      EXPECT_THAT(diags[0].detail,
                  HasSubstr("Configuring client: configuring region: the provided region is not available for this "
                            "API, available regions are: [eu01]. This is an error related to the provider "
                            "configuration, not to the resource configuration"));
      // kAdded must leave the log empty, while kLoggedAndAdded writes one line beside the
      // diagnostic.
      EXPECT_EQ(logs.Lines().size(), failure == Failure::kLoggedAndAdded ? 1u : 0u);
      continue;
    }
    // Stops here on null, because the configuration is read through the pointer below.
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(diags.empty());
    const auto& cfg = client->GetConfig();
    EXPECT_EQ(cfg.UserAgent, "quorvex-terraform-provider/0.0.24-alpha");
    ASSERT_EQ(cfg.Servers.size(), 1u);
    EXPECT_EQ(cfg.Servers[0].URL, c.wantURL);
    if (!c.endpoint.empty()) {
      EXPECT_EQ(cfg.Servers[0].Description, "User provided URL");
    }
  }
}

TEST(NewClient, ServerAndUserAgentOfBothGenerations) {
  // Each generation takes a different failure mode, so two runs cover both generations and both
  // modes.
  CheckAll<Alpha>(Failure::kAdded);
  CheckAll<Beta>(Failure::kLoggedAndAdded);
}

}  // namespace
}  // namespace quorvex::internal::services::sqlservertarn::utils
