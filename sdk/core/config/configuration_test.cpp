#include "sdk/core/config/configuration.h"

#include <gtest/gtest.h>

namespace sdk::core::config {
namespace {

constexpr const char* kTemplate = "https://postgrestarn.api.{region}quorvex.cloud";

Configuration PackageDefaults() {
  Configuration cfg;
  cfg.UserAgent = "quorvex-sdk/postgrestarn";
  cfg.Servers = {ServerConfiguration{
      kTemplate, "No description provided", {{"region", ServerVariable{"No description provided", "eu01.", {"eu01."}}}}}};
  return cfg;
}

base::Result<std::string> Resolve(const std::vector<ConfigurationOption>& options) {
  Configuration cfg = PackageDefaults();
  for (const auto& option : options) {
    if (auto err = option(cfg)) {
      return err;
    }
  }
  if (auto err = ConfigureRegion(cfg)) {
    return err;
  }
  return cfg.ServerURLWithContext(base::Context::Background(), "DefaultAPIService.GetInstanceRequest");
}

TEST(ConfigureRegion, ServerURL) {
  const std::string refused =
      "the provided region is not available for this API, available regions are: [eu01]";
  struct Case {
    const char* name;
    std::vector<ConfigurationOption> options;
    std::string want_url;
    std::string want_error;
  };
  const Case cases[] = {
      {"region eu01", {WithRegion("eu01")}, "https://postgrestarn.api.eu01.quorvex.cloud", ""},
      {"capitals", {WithRegion("EU01")}, "", refused},
      {"trailing dot", {WithRegion("eu01.")}, "", refused},
      {"surrounding blank", {WithRegion(" eu01")}, "", refused},
      {"no region", {}, "", "no region was provided, available regions are: [eu01]"},
      {"custom endpoint ignores a refused region", {WithEndpoint("http://127.0.0.1:9/"), WithRegion("xx")},
       "http://127.0.0.1:9/", ""},
      {"custom endpoint keeps its placeholder", {WithRegion("eu01"), WithEndpoint("https://h.{region}example")},
       "https://h.{region}example", ""},
  };
  for (const auto& c : cases) {
    auto url = Resolve(c.options);
    if (c.want_error.empty()) {
      ASSERT_TRUE(url.ok()) << c.name << ": " << url.error().Message();
      EXPECT_EQ(*url, c.want_url) << c.name;
    } else {
      ASSERT_FALSE(url.ok()) << c.name;
      EXPECT_EQ(url.error().Message(), c.want_error) << c.name;
    }
  }
}

TEST(Options, AppliedInOrder) {
  Configuration cfg = PackageDefaults();
  for (const auto& option : {WithUserAgent("first"), WithUserAgent("quorvex-terraform-provider/0.0.24-alpha")}) {
    ASSERT_TRUE(option(cfg).ok());
  }
  EXPECT_EQ(cfg.UserAgent, "quorvex-terraform-provider/0.0.24-alpha");
  ASSERT_TRUE(WithEndpoint("http://x")(cfg).ok());
  EXPECT_TRUE(cfg.CustomEndpointSet());
  ASSERT_EQ(cfg.Servers.size(), 1u);
  EXPECT_EQ(cfg.Servers[0].Description, "User provided URL");
  EXPECT_TRUE(cfg.Servers[0].Variables.empty());
}

TEST(ServerURLWithContext, OperationListWinsAndDefaultsFill) {
  Configuration cfg = PackageDefaults();
  cfg.OperationServers["DefaultAPIService.GetInstanceRequest"] = {ServerConfiguration{"https://op.example", "", {}}};
  EXPECT_EQ(*cfg.ServerURLWithContext(base::Context::Background(), "DefaultAPIService.GetInstanceRequest"),
            "https://op.example");
  EXPECT_EQ(*cfg.ServerURLWithContext(base::Context::Background(), "DefaultAPIService.ListUsersRequest"),
            "https://postgrestarn.api.eu01.quorvex.cloud");
}

}  // namespace
}  // namespace sdk::core::config
