#include "quorvex/provider.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/core/test_support.h"
#include "sdk/core/runtime/loopback_server_test_util.h"

namespace quorvex {
namespace {

namespace value = framework::value;
using framework::diag::Severity;
using internal::core::ProviderData;

framework::schema::Schema ProviderSchema() {
  Provider p{std::string(kVersion)};
  framework::provider::SchemaResponse resp;
  p.Schema(base::Context::Background(), {}, resp);
  return resp.Schema;
}

// A provider block with the given attributes; all others null.
framework::tfsdk::Config Block(const std::map<std::string, value::Value>& set) {
  const value::Type type = ProviderSchema().Type();
  std::map<std::string, value::Value> attrs;
  for (const auto& [name, t] : type.Attributes()) {
    auto it = set.find(name);
    attrs.emplace(name, it == set.end() ? value::Value::Null(t) : it->second);
  }
  return framework::tfsdk::Config(type, value::Value::Object(type, std::move(attrs)));
}

value::Value Text(std::string s) { return value::Value::String(std::move(s)); }

// The authentication set-up reads the environment and the home directory:
// keep both empty for every test.
class ProviderConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"QUORVEX_SERVICE_ACCOUNT_TOKEN", "QUORVEX_SERVICE_ACCOUNT_KEY",
                          "QUORVEX_SERVICE_ACCOUNT_KEY_PATH", "QUORVEX_PRIVATE_KEY", "QUORVEX_PRIVATE_KEY_PATH",
                          "QUORVEX_CREDENTIALS_PATH", "QUORVEX_TOKEN_BASEURL", "QUORVEX_SERVICE_ACCOUNT_EMAIL",
                          "QUORVEX_FEDERATED_TOKEN_FILE", "QUORVEX_IDP_TOKEN_ENDPOINT"}) {
      unsetenv(v);
    }
    home_ = std::filesystem::temp_directory_path() / ("qv-provider-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  framework::provider::ConfigureResponse Configure(const std::map<std::string, value::Value>& set) {
    Provider p{std::string(kVersion)};
    framework::provider::ConfigureRequest req{.TerraformVersion = "1.11.4", .Config = Block(set)};
    framework::provider::ConfigureResponse resp;
    p.Configure(base::Context::Background(), req, resp);
    return resp;
  }

  std::filesystem::path home_;
};

TEST(ProviderTest, Metadata) {
  Provider p{std::string(kVersion)};
  framework::provider::MetadataResponse resp;
  p.Metadata(base::Context::Background(), {}, resp);
  EXPECT_EQ(resp.TypeName, "quorvexprivatepreview");
  EXPECT_EQ(resp.Version, "0.0.24-alpha");
}

TEST(ProviderTest, FactoriesInTheirOrderWithTheirTypeNames) {
  Provider p{std::string(kVersion)};
  const base::Context ctx = base::Context::Background();
  std::vector<std::string> data_sources, resources;
  for (const auto& factory : p.DataSources(ctx)) {
    framework::datasource::MetadataResponse resp;
    factory()->Metadata(ctx, {.ProviderTypeName = "quorvexprivatepreview"}, resp);
    data_sources.push_back(resp.TypeName);
  }
  for (const auto& factory : p.Resources(ctx)) {
    framework::resource::MetadataResponse resp;
    factory()->Metadata(ctx, {.ProviderTypeName = "quorvexprivatepreview"}, resp);
    resources.push_back(resp.TypeName);
  }
  const std::string t = "quorvexprivatepreview";
  EXPECT_EQ(data_sources,
            (std::vector<std::string>{
                t + "_postgrestarnalpha_flavor", t + "_postgrestarnalpha_database", t + "_postgrestarnalpha_instance",
                t + "_postgrestarnalpha_user", t + "_postgrestarnalpha_flavors", t + "_sqlservertarnalpha_instance",
                t + "_sqlservertarnalpha_user", t + "_sqlservertarnalpha_database", t + "_sqlservertarnbeta_database",
                t + "_sqlservertarnbeta_instance", t + "_sqlservertarnbeta_user"}));
  EXPECT_EQ(resources,
            (std::vector<std::string>{
                t + "_postgrestarnalpha_instance", t + "_postgrestarnalpha_user", t + "_postgrestarnalpha_database",
                t + "_sqlservertarnalpha_instance", t + "_sqlservertarnalpha_user", t + "_sqlservertarnalpha_database",
                t + "_sqlservertarnbeta_instance", t + "_sqlservertarnbeta_user", t + "_sqlservertarnbeta_database"}));
}

TEST(ProviderTest, SchemaHasOnlyOptionalAttributesWithTheirFlags) {
  const framework::schema::Schema s = ProviderSchema();
  EXPECT_TRUE(s.Validate("quorvexprivatepreview").empty());
  EXPECT_EQ(s.Attributes.size(), 38u);
  std::set<std::string> sensitive, deprecated, validated;
  size_t endpoints = 0;
  for (const auto& [name, a] : s.Attributes) {
    EXPECT_TRUE(a.IsOptional() && !a.IsRequired() && !a.IsComputed()) << name;
    EXPECT_FALSE(a.GetDescription().empty()) << name;
    EXPECT_TRUE(a.GetMarkdownDescription().empty()) << name;
    EXPECT_EQ(a.GetDefault(), nullptr) << name;
    if (a.IsSensitive()) {
      sensitive.insert(name);
    }
    if (!a.GetDeprecationMessage().empty()) {
      deprecated.insert(name);
    }
    if (!a.GetValidators().empty()) {
      validated.insert(name);
    }
    if (name.ends_with("_custom_endpoint")) {
      ++endpoints;
      EXPECT_TRUE(a.GetDescription().starts_with("Custom endpoint for the ")) << name;
    }
  }
  EXPECT_EQ(endpoints, 27u);
  EXPECT_EQ(sensitive, (std::set<std::string>{"private_key", "service_account_key", "service_account_token"}));
  EXPECT_EQ(deprecated, (std::set<std::string>{"region", "service_account_email", "service_account_token"}));
  EXPECT_EQ(validated, (std::set<std::string>{"default_region", "region"}));
  EXPECT_TRUE(s.Attributes.at("experiments").GetDescription().ends_with("Available Experiments: iam, routing-tables, network"));
}

TEST_F(ProviderConfigureTest, StaticTokenBlockHandsOutOneProviderData) {
  sdk::core::runtime::testutil::LoopbackServer api;
  std::string seen_authorization;
  api.server.Get("/probe", [&](const httplib::Request& r, httplib::Response& w) {
    seen_authorization = r.get_header_value("Authorization");
    w.status = 204;
  });

  std::map<std::string, value::Value> block = {
      {"service_account_token", Text("static-token-1")},
      {"region", Text("eu09")},
      {"default_region", Text("")},
      {"enable_beta_resources", value::Value::Bool(true)},
      {"experiments", value::Value::List(value::Type::String(), {Text("iam"), Text("not-listed")})},
      {"service_account_email", Text("sa@example.invalid")},
  };
  for (const auto& e : internal::core::kServiceEndpoints) {
    block[std::string(e.attribute)] = Text("https://" + std::string(e.attribute) + ".example.invalid");
  }
  auto resp = Configure(block);
  ASSERT_TRUE(resp.Diagnostics.empty()) << resp.Diagnostics[0].detail;

  const auto* data = std::any_cast<ProviderData>(&resp.ResourceData);
  const auto* ds_data = std::any_cast<ProviderData>(&resp.DataSourceData);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(ds_data, nullptr);
  EXPECT_EQ(data->RoundTripper, ds_data->RoundTripper);
  EXPECT_EQ(data->Version, "0.0.24-alpha");
  EXPECT_EQ(data->Region, "eu09");
  EXPECT_EQ(data->DefaultRegion, "");
  EXPECT_EQ(data->GetRegion(), "eu09");
  EXPECT_TRUE(data->EnableBetaResources);
  EXPECT_EQ(data->Experiments, (std::vector<std::string>{"iam", "not-listed"}));
  EXPECT_EQ(data->ServiceAccountEmail, "");
  for (const auto& e : internal::core::kServiceEndpoints) {
    EXPECT_EQ(data->*e.member, "https://" + std::string(e.attribute) + ".example.invalid") << e.attribute;
  }

  sdk::core::runtime::Request probe;
  probe.url = api.URL("/probe");
  auto reply = data->RoundTripper->RoundTrip(probe);
  ASSERT_TRUE(reply.ok()) << reply.error().Message();
  EXPECT_EQ(seen_authorization, "Bearer static-token-1");
}

TEST_F(ProviderConfigureTest, UnknownAndEmptyValuesCountAsNotGiven) {
  auto resp = Configure({
      {"service_account_token", Text("static-token-1")},
      {"region", value::Value::Unknown(value::Type::String())},
      {"enable_beta_resources", value::Value::Unknown(value::Type::Bool())},
      {"experiments", value::Value::Unknown(value::Type::List(value::Type::String()))},
      {"postgrestarn_custom_endpoint", value::Value::Unknown(value::Type::String())},
  });
  ASSERT_TRUE(resp.Diagnostics.empty());
  const auto* data = std::any_cast<ProviderData>(&resp.ResourceData);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Region, "");
  EXPECT_EQ(data->GetRegion(), "eu01");
  EXPECT_FALSE(data->EnableBetaResources);
  EXPECT_TRUE(data->Experiments.empty());
  EXPECT_EQ(data->PostgresTarnCustomEndpoint, "");
}

TEST_F(ProviderConfigureTest, FailuresAndWhatIsHandedOut) {
  struct Case {
    const char* name;
    std::map<std::string, value::Value> block;
    std::string want_detail_prefix;
    bool want_data;
  };
  const Case cases[] = {
      {"experiments with an unknown element still configure",
       {{"service_account_token", Text("t")},
        {"experiments", value::Value::List(value::Type::String(), {Text("iam"), value::Value::Unknown(value::Type::String())})}},
       "Setting up experiments: ", true},
      {"key path that cannot be read",
       {{"service_account_key_path", Text("/nonexistent/key.json")}},
       "Setting up authentication: configuring key authentication: service account key could not be found: reading "
       "key from file path: ",
       false},
      {"no credentials anywhere", {}, "Setting up authentication: configuring default authentication: ", false},
  };
  for (const Case& c : cases) {
    internal::core::testing::LogCapture logs;
    auto resp = Configure(c.block);
    ASSERT_EQ(resp.Diagnostics.size(), 1u) << c.name;
    EXPECT_EQ(resp.Diagnostics[0].severity, Severity::kError) << c.name;
    EXPECT_EQ(resp.Diagnostics[0].summary, "Error configuring provider") << c.name;
    EXPECT_TRUE(resp.Diagnostics[0].detail.starts_with(c.want_detail_prefix)) << c.name << ": "
                                                                               << resp.Diagnostics[0].detail;
    EXPECT_EQ(resp.ResourceData.has_value(), c.want_data) << c.name;
    EXPECT_EQ(resp.DataSourceData.has_value(), c.want_data) << c.name;
    auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0]["@message"], "Configuring provider client") << c.name;
    EXPECT_EQ(lines[0]["@level"], "info") << c.name;
    EXPECT_EQ(lines[1]["@level"], "error") << c.name;
    EXPECT_EQ(lines[1]["@message"], "Error configuring provider | " + resp.Diagnostics[0].detail) << c.name;
  }
}

// With nothing given anywhere the chain ends with what to set; with a
// credential given, its own failure is the whole text.
TEST_F(ProviderConfigureTest, OnlyNoCredentialsAnywhereNamesWhatToSet) {
  const std::string missing = "open " + (home_ / ".quorvex" / "credentials.json").string() +
                              ": No such file or directory";
  const std::string advice =
      "\nSet service_account_key_path in the provider block to the file of a service account key, or the "
      "environment variable QUORVEX_SERVICE_ACCOUNT_TOKEN to a token.";
  const std::string chain =
      "Setting up authentication: configuring default authentication: no valid credentials were found: trying key "
      "flow: configuring key authentication: service account key could not be found: reading from credentials "
      "file: opening file: " + missing + ", trying token flow: reading from credentials file: opening file: " +
      missing;
  struct Case {
    const char* name;
    std::map<std::string, value::Value> block;
    std::string credentials;  // the credentials file's content; none when empty
    std::string want;
  };
  const Case cases[] = {
      {"nothing anywhere", {}, "", chain + advice},
      {"a key path that cannot be read", {{"service_account_key_path", Text("/nonexistent/key.json")}}, "",
       "Setting up authentication: configuring key authentication: service account key could not be found: reading "
       "key from file path: open /nonexistent/key.json: No such file or directory"},
      {"a credentials file without either", {}, "{}",
       "Setting up authentication: configuring default authentication: no valid credentials were found: trying key "
       "flow: configuring key authentication: service account key could not be found: neither key nor path is "
       "provided in the configuration, environment variable, or credentials file: service account key is empty or "
       "not set, trying token flow: QUORVEX_SERVICE_ACCOUNT_TOKEN not set. Trying to read from credentials file: "
       "token is empty or not set"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(home_ / ".quorvex");
    if (!c.credentials.empty()) {
      std::filesystem::create_directories(home_ / ".quorvex");
      std::ofstream(home_ / ".quorvex" / "credentials.json") << c.credentials;
    }
    auto resp = Configure(c.block);
    ASSERT_EQ(resp.Diagnostics.size(), 1u) << c.name;
    EXPECT_EQ(resp.Diagnostics[0].detail, c.want) << c.name;
  }
}

TEST_F(ProviderConfigureTest, SecretsReachNoLogLineAndNoDiagnostic) {
  const std::string token = "tok-SECRET-0001";
  const std::string key_secret = "key-SECRET-0002";
  const std::string private_secret = "pem-SECRET-0003";
  struct Case {
    const char* name;
    std::map<std::string, value::Value> block;
  };
  const Case cases[] = {
      {"static token that works", {{"service_account_token", Text(token)}}},
      {"key document that is not JSON", {{"service_account_key", Text("{\"id\": " + key_secret)}}},
      {"key document in PEM form",
       {{"service_account_key", Text("-----BEGIN PRIVATE KEY-----\n" + key_secret + "\n-----END PRIVATE KEY-----\n")}}},
      {"key document with a bad member and a broken private key",
       {{"service_account_key", Text("{\"id\": \"" + key_secret + "\", \"active\": \"" + key_secret + "\"}")},
        {"private_key", Text("-----BEGIN RSA PRIVATE KEY-----\n" + private_secret + "\n-----END RSA PRIVATE KEY-----")}}},
      {"every secret at once without a usable key",
       {{"service_account_token", Text(token)},
        {"service_account_key", Text("[" + key_secret + "]")},
        {"private_key", Text(private_secret)}}},
  };
  for (const Case& c : cases) {
    internal::core::testing::LogCapture logs;  // trace level
    auto resp = Configure(c.block);
    std::string everything;
    for (const std::string& line : logs.Raw()) {
      everything += line;
    }
    for (const auto& d : resp.Diagnostics) {
      everything += d.summary + "\n" + d.detail + "\n";
    }
    for (const std::string& secret : {token, key_secret, private_secret}) {
      EXPECT_EQ(everything.find(secret), std::string::npos) << c.name << ": " << everything;
      EXPECT_EQ(everything.find(secret.substr(0, 10)), std::string::npos) << c.name << ": " << everything;
    }
  }
}

}  // namespace
}  // namespace quorvex
