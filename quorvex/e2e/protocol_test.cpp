// The provider binary driven over the plugin protocol, as Terraform drives it:
// the configure step's outcome as the client receives it, and its log at trace level;
// a start that Ctrl-C meets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "framework/value/msgpack.h"
#include "quorvex/provider.h"
#include "sdk/core/clients/clients_test_util.h"
#include "testing/protoclient/protoclient.h"

namespace quorvex {
namespace {

namespace value = framework::value;
using namespace std::chrono_literals;

// Takes the type from the schema that a Provider built inside the test returns, so the test keeps
// no attribute list of its own to update when the schema changes.
value::Type BlockType() {
  Provider p{std::string(kVersion)};
  framework::provider::SchemaResponse resp;
  p.Schema(base::Context::Background(), {}, resp);
  return resp.Schema.Type();
}

// Encodes a provider block from the few attributes a case sets. It walks the schema's attributes,
// not the map: each one found in the map becomes a string, the others a null of their own type.
// With only service_account_token given, the object still carries every attribute. Only string
// attributes can be set this way, and a name that the schema lacks is dropped without an error.
std::string Block(const std::map<std::string, std::string>& set) {
  const value::Type type = BlockType();
  std::map<std::string, value::Value> attrs;
  for (const auto& [name, t] : type.Attributes()) {
    auto it = set.find(name);
    attrs.emplace(name, it == set.end() ? value::Value::Null(t) : value::Value::String(it->second));
  }
  return value::EncodeMsgpack(value::Value::Object(type, std::move(attrs)), type).value();
}

// Holds the parts of a protocol diagnostic that the test compares, as plain values, so that whole
// vectors can be checked with one ==.
struct Diag {
  int severity;
  std::string summary;
  std::string detail;
  bool operator==(const Diag&) const = default;
};

// Lets gtest print a readable Diag when a comparison fails; it has to stay in Diag's namespace to
// be found.
std::ostream& operator<<(std::ostream& os, const Diag& d) {
  return os << "{" << d.severity << ", " << d.summary << ", " << d.detail << "}";
}

TEST(ConfigureOverProtocolTest, OutcomeReachesTheClientAndNoSecretTheLog) {
  // mkdtemp overwrites the six X's in place, so the string must be mutable and names the real
  // directory only after the call.
  std::string home = std::filesystem::temp_directory_path() / "qv-protocol-XXXXXX";
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  const std::string token = "tok-SECRET-4711";
  const std::string pem = sdk::core::clients::testutil::Key().pkcs1_pem;
  // Skips the BEGIN line and takes 48 characters of the base64. PEM wraps at 64, so the piece
  // holds no line break and is found even where a log escapes the breaks.
  const std::string pem_body = pem.substr(pem.find('\n') + 1, 48);
  const std::string key_document = sdk::core::clients::testutil::KeyDocument(false).dump();

  struct Case {
    const char* name;
    std::map<std::string, std::string> block;
    int want_validate_warnings;  // deprecations
    std::vector<Diag> want;
  };
  const Case cases[] = {
      {"static token", {{"service_account_token", token}}, 1, {}},
      {"key document and private key", {{"service_account_key", key_document}, {"private_key", pem}}, 0, {}},
      {"key path that cannot be read",
       {{"service_account_key_path", home + "/missing.json"}, {"private_key", pem}},
       0,
       {{tfplugin6::Diagnostic::ERROR, "Error configuring provider",
         "Setting up authentication: configuring key authentication: service account key could not be found: "
         "reading key from file path: open " +
             home + "/missing.json: No such file or directory"}}},
  };
  for (const Case& c : cases) {
    protoclient::Options opts;
    opts.binary = PROVIDER_BINARY;
    // Trace level gives the searches below the most log to look through. Naming the credential
    // variables here keeps values from the caller's own environment out of the outcome.
    opts.env = {{"HOME", home}, {"TF_LOG_PROVIDER", "trace"}, {"QUORVEX_SERVICE_ACCOUNT_TOKEN", ""},
                {"QUORVEX_SERVICE_ACCOUNT_KEY", ""}, {"QUORVEX_SERVICE_ACCOUNT_KEY_PATH", ""},
                {"QUORVEX_PRIVATE_KEY", ""}, {"QUORVEX_PRIVATE_KEY_PATH", ""}, {"QUORVEX_CREDENTIALS_PATH", ""},
                {"QUORVEX_SERVICE_ACCOUNT_EMAIL", ""}, {"QUORVEX_FEDERATED_TOKEN_FILE", ""}};
    auto p = protoclient::Provider::Start(opts);
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.error().Message();
    {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + 10s);
      tfplugin6::ValidateProviderConfig::Request req;
      req.mutable_config()->set_msgpack(Block(c.block));
      tfplugin6::ValidateProviderConfig::Response resp;
      ASSERT_TRUE((*p)->provider().ValidateProviderConfig(&ctx, req, &resp).ok()) << c.name;
      ASSERT_EQ(resp.diagnostics_size(), c.want_validate_warnings) << c.name;
      for (const auto& d : resp.diagnostics()) {
        EXPECT_EQ(d.severity(), tfplugin6::Diagnostic::WARNING) << c.name;
        EXPECT_EQ(d.summary(), "Attribute Deprecated") << c.name;
      }
    }
    // A ClientContext serves a single call, hence a new one with its own deadline, which makes a
    // hung provider fail the test instead of blocking it.
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    tfplugin6::ConfigureProvider::Request req;
    req.set_terraform_version("1.11.4");
    req.mutable_config()->set_msgpack(Block(c.block));
    tfplugin6::ConfigureProvider::Response resp;
    // A refused configuration still returns an OK status, as in the third case: its error travels
    // in the response's diagnostics.
    ASSERT_TRUE((*p)->provider().ConfigureProvider(&ctx, req, &resp).ok()) << c.name;
    std::vector<Diag> got;
    for (const auto& d : resp.diagnostics()) {
      got.push_back({d.severity(), d.summary(), d.detail()});
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ((*p)->Shutdown().value(), 0) << c.name;
    const std::string log = (*p)->Stderr();  // whole, now that the provider has exited
    // Proves that the log was captured; an empty one would pass both searches for secrets.
    EXPECT_NE(log.find("Configuring provider client"), std::string::npos) << c.name;
    EXPECT_EQ(log.find(token), std::string::npos) << c.name << ":\n" << log;
    EXPECT_EQ(log.find(pem_body), std::string::npos) << c.name << ":\n" << log;
  }
  std::filesystem::remove_all(home);
}

// Ctrl-C reaches Terraform's whole process group, also while it starts the
// provider: from the moment the process runs code of its own until it serves.
TEST(StartOverProtocolTest, CtrlCWhileStartingLeavesTheProviderServing) {
  protoclient::Options opts;
  opts.binary = PROVIDER_BINARY;
  opts.interrupt_at_start = true;
  auto p = protoclient::Provider::Start(opts);
  ASSERT_TRUE(p.ok()) << p.error().Message();
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  tfplugin6::GetProviderSchema::Response resp;
  // The schema can be asked for without configuring, so this call tests just that the process
  // survived and serves.
  ASSERT_TRUE((*p)->provider().GetProviderSchema(&ctx, {}, &resp).ok());
  EXPECT_TRUE(resp.has_provider());
  EXPECT_EQ((*p)->Shutdown().value(), 0);
}

}  // namespace
}  // namespace quorvex
