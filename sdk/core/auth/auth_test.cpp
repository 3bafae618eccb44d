/*
 * Runs SetupAuth against a table of credential sources and checks which transport comes out, or
 * the exact error text. Each case gets its own home directory and files, cleared environment
 * variables and a new Configuration, because the selection reads all of these and writes resolved
 * fields back. The text {home} in the table is swapped for the real directory inside the loop,
 * where that path is first known. A second test checks which token URL ends up in the
 * Configuration. Both tests change the environment of the whole process, so they must not share it
 * with code running in parallel.
 */
#include "sdk/core/auth/auth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "sdk/core/clients/clients_test_util.h"
#include "sdk/core/clients/json_fields.h"
#include "sdk/core/clients/key_flow.h"
#include "sdk/core/clients/token_flow.h"
#include "sdk/core/clients/workload_identity_flow.h"

namespace sdk::core::auth {
namespace {

namespace fs = std::filesystem;

// What a successful case must yield: kCustom is checked by pointer identity, the others by the
// dynamic type of the transport.
enum class Flow { kCustom, kKey, kToken, kWorkloadIdentity };

// Cleared before each case and once more after the last. A variable that a case sets must be
// listed here, or its value would carry over into the cases that follow. HOME is handled apart,
// since it is replaced rather than cleared.
const char* const kVariables[] = {
    "QUORVEX_SERVICE_ACCOUNT_TOKEN", "QUORVEX_SERVICE_ACCOUNT_KEY", "QUORVEX_SERVICE_ACCOUNT_KEY_PATH",
    "QUORVEX_PRIVATE_KEY",           "QUORVEX_PRIVATE_KEY_PATH",    "QUORVEX_CREDENTIALS_PATH",
    "QUORVEX_TOKEN_BASEURL",         "QUORVEX_SERVICE_ACCOUNT_EMAIL", "QUORVEX_FEDERATED_TOKEN_FILE",
    "QUORVEX_IDP_TOKEN_ENDPOINT",
};

// Resumes the search behind the inserted text, so a `to` that contains `from` is not expanded
// again. With "{home}/a:{home}/b" and "/h", the hit at 0 gives "/h/a:{home}/b" and the search goes
// on from 2. `from` must not be empty: an empty pattern matches at every position and the loop
// would not end.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

struct Case {
  const char* name;
  // Runs before {home} is replaced, and afterwards just ServiceAccountKeyPath and PrivateKeyPath
  // are expanded, so the placeholder works in no other field set here.
  std::function<void(config::Configuration&)> settings;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;  // relative to the case's home; ".quorvex/credentials.json" included
  // Empty means that SetupAuth must fail; want_error and nothing_given are read in that case
  // alone.
  std::optional<Flow> want_flow;
  std::string want_error;  // "{home}" stands for the case's home directory
  bool nothing_given = false;  // the failure is that no key and no token is given anywhere
};

// Every source in one place: settings, environment, credentials file and files, in a fresh home.
TEST(SetupAuth, SelectsTheFlow) {
  const std::string doc = clients::testutil::KeyDocument(false).dump();
  const std::string doc_embedded = clients::testutil::KeyDocument(true).dump();
  const std::string pem = clients::testutil::Key().pkcs1_pem;
  // Expires one second after the start of 1970, so it is long out of date, yet the workload
  // identity case still expects that flow: selection asks for a token that parses, not for a
  // current one. The file holding "plain" shows the other side and falls through to the token.
  const std::string jwt = clients::testutil::TokenWithExp(1);
  const std::string missing_file = "open {home}/.quorvex/credentials.json: No such file or directory";
  // Has no token and needs none, as the test compares its address and sends nothing through it.
  auto custom = std::make_shared<clients::TokenFlow>();
  auto none = [](config::Configuration&) {};

  // The error texts show which route was taken. A key given in the settings selects the key flow
  // directly, so its failure starts with "configuring key authentication". A key from a variable
  // or the credentials file is found by the chain, so the same failure appears inside "configuring
  // default authentication" and is followed by the token flow's own reason. The lambdas capture
  // the locals above by reference and must not outlive this function.
  const std::vector<Case> cases = {
      {"custom transport wins over any credential",
       [&](auto& c) { c.CustomAuth = custom; c.Token = "t"; c.ServiceAccountKeyPath = "/nonexistent"; }, {}, {},
       Flow::kCustom, ""},
      {"key path in the settings, key variable not consulted",
       [](auto& c) { c.ServiceAccountKeyPath = "{home}/sa.json"; c.PrivateKeyPath = "{home}/key.pem"; },
       {{"QUORVEX_SERVICE_ACCOUNT_KEY", "not json"}}, {{"sa.json", doc}, {"key.pem", pem}}, Flow::kKey, ""},
      {"path variable wins over key variable", none,
       {{"QUORVEX_SERVICE_ACCOUNT_KEY_PATH", "{home}/sa.json"}, {"QUORVEX_SERVICE_ACCOUNT_KEY", "not json"},
        {"QUORVEX_PRIVATE_KEY", pem}},
       {{"sa.json", doc}}, Flow::kKey, ""},
      {"an empty variable counts as not given", none,
       {{"QUORVEX_SERVICE_ACCOUNT_KEY_PATH", ""}, {"QUORVEX_SERVICE_ACCOUNT_KEY", doc_embedded}}, {}, Flow::kKey, ""},
      {"embedded private key, no credentials file", [&](auto& c) { c.ServiceAccountKey = doc_embedded; }, {}, {},
       Flow::kKey, ""},
      {"key and private key paths from the credentials file", none, {},
       {{".quorvex/credentials.json",
         R"({"QUORVEX_SERVICE_ACCOUNT_KEY_PATH":"{home}/sa.json","quorvex_private_key_path":"{home}/key.pem"})"},
        {"sa.json", doc},
        {"key.pem", pem}},
       Flow::kKey, ""},
      {"credentials file named by the variable", none, {{"QUORVEX_CREDENTIALS_PATH", "{home}/creds.json"}},
       {{"creds.json", R"({"QUORVEX_SERVICE_ACCOUNT_TOKEN":"from-file"})"}}, Flow::kToken, ""},
      {"token in the settings", [](auto& c) { c.Token = "t"; }, {{"QUORVEX_SERVICE_ACCOUNT_KEY", doc_embedded}}, {},
       Flow::kToken, ""},
      {"only the token variable", none, {{"QUORVEX_SERVICE_ACCOUNT_TOKEN", "t"}}, {}, Flow::kToken, ""},
      {"usable workload identity wins over token and key", none,
       {{"QUORVEX_SERVICE_ACCOUNT_TOKEN", "t"}, {"QUORVEX_SERVICE_ACCOUNT_KEY", doc_embedded},
        {"QUORVEX_SERVICE_ACCOUNT_EMAIL", "sa@example.invalid"}, {"QUORVEX_FEDERATED_TOKEN_FILE", "{home}/fed"}},
       {{"fed", jwt}}, Flow::kWorkloadIdentity, ""},
      {"plain-text federated token falls through silently", none,
       {{"QUORVEX_SERVICE_ACCOUNT_TOKEN", "t"}, {"QUORVEX_SERVICE_ACCOUNT_EMAIL", "sa@example.invalid"},
        {"QUORVEX_FEDERATED_TOKEN_FILE", "{home}/fed"}},
       {{"fed", "plain"}}, Flow::kToken, ""},
      {"nothing anywhere", none, {}, {}, std::nullopt,
       "configuring default authentication: no valid credentials were found: trying key flow: configuring key "
       "authentication: service account key could not be found: reading from credentials file: opening file: " +
           missing_file + ", trying token flow: reading from credentials file: opening file: " + missing_file,
       true},
      {"a private key alone", [](auto& c) { c.PrivateKeyPath = "{home}/key.pem"; }, {}, {{"key.pem", pem}},
       std::nullopt,
       "configuring default authentication: no valid credentials were found: trying key flow: configuring key "
       "authentication: service account key could not be found: reading from credentials file: opening file: " +
           missing_file + ", trying token flow: reading from credentials file: opening file: " + missing_file,
       true},
      {"a key without its private key", [&](auto& c) { c.ServiceAccountKey = doc; }, {}, {}, std::nullopt,
       "configuring key authentication: private key is not part of the service account key and could not be found: "
       "reading from credentials file: opening file: " + missing_file},
      {"a key variable without its private key", none, {{"QUORVEX_SERVICE_ACCOUNT_KEY", doc}}, {}, std::nullopt,
       "configuring default authentication: no valid credentials were found: trying key flow: configuring key "
       "authentication: private key is not part of the service account key and could not be found: reading from "
       "credentials file: opening file: " + missing_file + ", trying token flow: reading from credentials file: "
       "opening file: " + missing_file},
      {"a credentials file named by the variable and missing", none,
       {{"QUORVEX_CREDENTIALS_PATH", "{home}/creds.json"}}, {}, std::nullopt,
       "configuring default authentication: no valid credentials were found: trying key flow: configuring key "
       "authentication: service account key could not be found: reading from credentials file: opening file: open "
       "{home}/creds.json: No such file or directory, trying token flow: reading from credentials file: opening "
       "file: open {home}/creds.json: No such file or directory"},
      {"key document in PEM form", [&](auto& c) { c.ServiceAccountKey = pem; }, {}, {}, std::nullopt,
       "configuring key authentication: unmarshalling service account key: invalid JSON at byte 2 - it seems like "
       "the provided service account key is in PEM format. Please provide it in JSON format."},
      {"key document neither JSON nor PEM", [](auto& c) { c.ServiceAccountKey = "secret-ish"; }, {}, {},
       std::nullopt, "configuring key authentication: unmarshalling service account key: invalid JSON at byte 1"},
      {"unreadable key path", [](auto& c) { c.ServiceAccountKeyPath = "{home}/none.json"; }, {}, {}, std::nullopt,
       "configuring key authentication: service account key could not be found: reading key from file path: open "
       "{home}/none.json: No such file or directory"},
      {"empty key file", [](auto& c) { c.ServiceAccountKeyPath = "{home}/empty.json"; }, {}, {{"empty.json", ""}},
       std::nullopt,
       "configuring key authentication: service account key could not be found: key path points to an empty file"},
      {"no private key anywhere", [&](auto& c) { c.ServiceAccountKey = doc; }, {},
       {{".quorvex/credentials.json", "{}"}}, std::nullopt,
       "configuring key authentication: private key is not part of the service account key and could not be found: "
       "neither key nor path is provided in the configuration, environment variable, or credentials file: private "
       "key is empty or not set"},
      {"a member that is not a string fails the whole file", none, {},
       {{".quorvex/credentials.json", R"({"QUORVEX_SERVICE_ACCOUNT_TOKEN":"t","QUORVEX_PRIVATE_KEY":5})"}},
       std::nullopt,
       "configuring default authentication: no valid credentials were found: trying key flow: configuring key "
       "authentication: service account key could not be found: reading from credentials file: "
       "unmaPrivateKeyrshalling credentials: cannot unmarshal number into field Credentials.QUORVEX_PRIVATE_KEY of "
       "type string, trying token flow: reading from credentials file: unmaPrivateKeyrshalling credentials: cannot "
       "unmarshal number into field Credentials.QUORVEX_PRIVATE_KEY of type string"},
      {"credentials file without a token", none, {}, {{".quorvex/credentials.json", "{}"}}, std::nullopt,
       "configuring default authentication: no valid credentials were found: trying key flow: configuring key "
       "authentication: service account key could not be found: neither key nor path is provided in the "
       "configuration, environment variable, or credentials file: service account key is empty or not set, trying "
       "token flow: QUORVEX_SERVICE_ACCOUNT_TOKEN not set. Trying to read from credentials file: token is empty or "
       "not set"},
  };

  const std::optional<std::string> old_home = clients::LookupEnv("HOME");
  int n = 0;
  for (const auto& c : cases) {
    const fs::path home = fs::path(testing::TempDir()) / ("auth-case-" + std::to_string(++n));
    // Removes what an earlier run of the tests left under the same name; a stale credentials file
    // would turn a "nothing anywhere" case into a success.
    fs::remove_all(home);
    // The subdirectory is made even for cases without a credentials file, because opening an
    // output stream does not create directories.
    fs::create_directories(home / ".quorvex");
    const std::string h = home.string();
    for (const auto& [file, content] : c.files) {
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before SetupAuth reads it. Empty content still creates the file, which the empty key file
      // case relies on.
      std::ofstream(home / file) << Replace(content, "{home}", h);
    }
    for (const char* v : kVariables) {
      unsetenv(v);
    }
    // The default credentials path lies under the home directory, so this keeps a real credentials
    // file of the user running the tests out of the result.
    setenv("HOME", h.c_str(), 1);
    for (const auto& [name, value] : c.env) {
      // An empty value leaves the variable present but empty, which differs from the unset state
      // made above and is what the empty variable case needs.
      setenv(name.c_str(), Replace(value, "{home}", h).c_str(), 1);
    }
    config::Configuration cfg;
    c.settings(cfg);
    // The table's lambdas cannot know the directory, so their paths are completed here. A path
    // that was left empty stays empty and still counts as not given.
    cfg.ServiceAccountKeyPath = Replace(cfg.ServiceAccountKeyPath, "{home}", h);
    cfg.PrivateKeyPath = Replace(cfg.PrivateKeyPath, "{home}", h);

    auto transport = SetupAuth(cfg);
    if (!c.want_flow) {
      ASSERT_FALSE(transport.ok()) << c.name;
      EXPECT_EQ(transport.error().Message(), Replace(c.want_error, "{home}", h)) << c.name;
      // True is narrower than "no credentials found": a missing file at the default place
      // qualifies, while a missing file named by QUORVEX_CREDENTIALS_PATH does not, nor does a key
      // that lacks its private key. A private key alone still counts as nothing given.
      EXPECT_EQ(NoCredentialsGiven(transport.error()), c.nothing_given) << c.name;
      continue;
    }
    ASSERT_TRUE(transport.ok()) << c.name << ": " << transport.error().Message();
    // Borrowed from `transport`, which keeps the object alive through the checks below.
    const auto* rt = transport->get();
    switch (*c.want_flow) {
      case Flow::kCustom:
        // The custom transport is itself a TokenFlow and the case also sets a token, so a type
        // check could not tell it from a flow built out of that token.
        EXPECT_EQ(rt, custom.get()) << c.name;
        break;
      case Flow::kKey:
        EXPECT_NE(dynamic_cast<const clients::KeyFlow*>(rt), nullptr) << c.name;
        break;
      case Flow::kToken:
        EXPECT_NE(dynamic_cast<const clients::TokenFlow*>(rt), nullptr) << c.name;
        EXPECT_FALSE(cfg.Token.empty()) << c.name << ": the resolved token is written back";
        break;
      case Flow::kWorkloadIdentity:
        EXPECT_NE(dynamic_cast<const clients::WorkloadIdentityFederationFlow*>(rt), nullptr) << c.name;
        break;
    }
  }
  for (const char* v : kVariables) {
    unsetenv(v);
  }
  if (old_home) {
    // Later tests in this process would otherwise look for their files in the last case's
    // directory.
    setenv("HOME", old_home->c_str(), 1);
  }
}

// The key is in the settings with its private key embedded, so neither a credentials file nor
// another variable is needed. An empty TokenCustomUrl must be filled from the variable; one that
// is set must survive although the variable holds a different URL.
TEST(KeyAuth, TokenUrlFromTheVariableOnlyWhenNotSet) {
  for (const auto& [custom, want] : std::vector<std::pair<std::string, std::string>>{
           {"", "https://env.example.invalid/token"}, {"https://custom.example.invalid/t", "https://custom.example.invalid/t"}}) {
    setenv("QUORVEX_TOKEN_BASEURL", "https://env.example.invalid/token", 1);
    config::Configuration cfg;
    cfg.ServiceAccountKey = clients::testutil::KeyDocument(true).dump();
    cfg.TokenCustomUrl = custom;
    auto transport = SetupAuth(cfg);
    // Done before the assertion, which leaves the test on failure and would otherwise let the
    // variable leak into other tests.
    unsetenv("QUORVEX_TOKEN_BASEURL");
    ASSERT_TRUE(transport.ok()) << transport.error().Message();
    EXPECT_EQ(cfg.TokenCustomUrl, want);
  }
}

}  // namespace
}  // namespace sdk::core::auth
