#include "sdk/core/auth/auth.h"

#include <filesystem>

#include "sdk/core/clients/json_fields.h"
#include "sdk/core/clients/key_flow.h"
#include "sdk/core/clients/token_flow.h"
#include "sdk/core/clients/workload_identity_flow.h"
#include "sdk/core/oidcadapters/oidcadapters.h"

namespace sdk::core::auth {
namespace {

using Transport = base::Result<std::shared_ptr<runtime::RoundTripper>>;

// A variable counts as given when it exists and is not empty.
std::string Env(const char* name) { return clients::LookupEnv(name).value_or(""); }

// Like base::Wrap with a fixed prefix, for prefixes that carry other errors'
// texts (a path in them may hold "%w").
class PrefixedError : public base::ErrorNode {
 public:
  PrefixedError(std::string prefix, base::Error cause)
      : text_(std::move(prefix) + cause.Message()), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  const base::Error* Unwrap() const override { return &cause_; }

 private:
  std::string text_;
  base::Error cause_;
};

// The credentials file is missing from its default place, no other named.
class NoCredentialsFileError : public PrefixedError {
  using PrefixedError::PrefixedError;
};

// The chain's failure when neither a service account key nor a token is
// given anywhere.
class NoCredentialsError : public PrefixedError {
  using PrefixedError::PrefixedError;
};

// The builder's failure behind `prefix`, said once: the key flow's own texts
// begin with it already.
Transport Prefixed(Transport built, std::string_view prefix) {
  if (built.ok() || built.error().Message().starts_with(prefix)) {
    return built;
  }
  return base::MakeError<PrefixedError>(std::string(prefix), built.error());
}

base::Result<Credentials> DecodeCredentials(std::string_view text) {
  auto document = oidcadapters::ParseJSON(text);
  if (!document.ok()) {
    return document.error();
  }
  auto fields = clients::JsonFields::Of(*document, "Credentials");
  if (!fields.ok()) {
    return fields.error();
  }
  Credentials c;
  for (auto err : {fields->String("QUORVEX_SERVICE_ACCOUNT_EMAIL", c.QUORVEX_SERVICE_ACCOUNT_EMAIL),
                   fields->String("QUORVEX_SERVICE_ACCOUNT_TOKEN", c.QUORVEX_SERVICE_ACCOUNT_TOKEN),
                   fields->String("QUORVEX_SERVICE_ACCOUNT_KEY_PATH", c.QUORVEX_SERVICE_ACCOUNT_KEY_PATH),
                   fields->String("QUORVEX_PRIVATE_KEY_PATH", c.QUORVEX_PRIVATE_KEY_PATH),
                   fields->String("QUORVEX_SERVICE_ACCOUNT_KEY", c.QUORVEX_SERVICE_ACCOUNT_KEY),
                   fields->String("QUORVEX_PRIVATE_KEY", c.QUORVEX_PRIVATE_KEY)}) {
    if (err) {
      return err;
    }
  }
  return c;
}

// Resolves one key given as text or as a path to a file holding it.
base::Error getKey(std::string& key_field, std::string& path_field, const char* path_var, const char* key_var,
                   credentialType path_type, credentialType key_type, const std::string& credentials_path) {
  if (!key_field.empty()) {
    return {};
  }
  std::string path = path_field;
  if (path.empty()) {
    path = Env(path_var);
  }
  if (path.empty()) {
    if (std::string key = Env(key_var); !key.empty()) {
      key_field = key;
      return {};
    }
    auto credentials = readCredentialsFile(credentials_path);
    if (!credentials.ok()) {
      return base::Wrap(credentials.error(), "reading from credentials file: %w");
    }
    if (auto from_file = readCredential(path_type, *credentials); from_file.ok()) {
      path = *from_file;
    } else {
      auto key = readCredential(key_type, *credentials);
      if (!key.ok()) {
        return base::Wrap(key.error(),
                          "neither key nor path is provided in the configuration, environment variable, or "
                          "credentials file: %w");
      }
      key_field = *key;
      return {};
    }
  }
  path_field = path;
  auto content = oidcadapters::ReadFile(path);
  if (!content.ok()) {
    return base::Wrap(content.error(), "reading key from file path: %w");
  }
  if (content->empty()) {
    return base::New("key path points to an empty file");
  }
  key_field = std::move(*content);
  return {};
}

}  // namespace

base::Result<std::shared_ptr<runtime::RoundTripper>> SetupAuth(config::Configuration& cfg) {
  if (cfg.CustomAuth != nullptr) {
    return cfg.CustomAuth;
  }
  if (!cfg.ServiceAccountKey.empty() || !cfg.ServiceAccountKeyPath.empty()) {
    return Prefixed(KeyAuth(cfg), "configuring key authentication: ");
  }
  if (!cfg.Token.empty()) {
    return Prefixed(TokenAuth(cfg), "configuring token authentication: ");
  }
  return Prefixed(DefaultAuth(cfg), "configuring default authentication: ");
}

base::Result<std::shared_ptr<runtime::RoundTripper>> DefaultAuth(config::Configuration& cfg) {
  // A usable workload identity wins; why it is unusable is of no interest here.
  if (auto flow = WorkloadIdentityFederationAuth(cfg); flow.ok()) {
    return flow;
  }
  auto key = KeyAuth(cfg);
  if (key.ok()) {
    return key;
  }
  auto token = TokenAuth(cfg);
  if (token.ok()) {
    return token;
  }
  std::string text =
      "no valid credentials were found: trying key flow: " + key.error().Message() + ", trying token flow: ";
  // Both flows went to the file for want of anything else. The key flow goes
  // there for a private key too, but only once it has a key.
  if (cfg.ServiceAccountKey.empty() && base::As<NoCredentialsFileError>(key.error()) != nullptr &&
      base::As<NoCredentialsFileError>(token.error()) != nullptr) {
    return base::MakeError<NoCredentialsError>(std::move(text), token.error());
  }
  return base::MakeError<PrefixedError>(std::move(text), token.error());
}

bool NoCredentialsGiven(const base::Error& err) { return base::As<NoCredentialsError>(err) != nullptr; }

base::Result<std::shared_ptr<runtime::RoundTripper>> KeyAuth(config::Configuration& cfg) {
  if (auto err = getKey(cfg.ServiceAccountKey, cfg.ServiceAccountKeyPath, "QUORVEX_SERVICE_ACCOUNT_KEY_PATH",
                        "QUORVEX_SERVICE_ACCOUNT_KEY", credentialType::service_account_key_path,
                        credentialType::service_account_key, cfg.CredentialsFilePath)) {
    return base::Wrap(err, "configuring key authentication: service account key could not be found: %w");
  }
  auto key = clients::ParseServiceAccountKey(cfg.ServiceAccountKey);
  if (!key.ok()) {
    // Only the opening of a PEM marker line is looked at: the text is secret.
    const bool pem = cfg.ServiceAccountKey.rfind("-----BEGIN", 0) == 0;
    return base::Wrap(key.error(), pem ? "unmarshalling service account key: %w - it seems like the provided service "
                                         "account key is in PEM format. Please provide it in JSON format."
                                       : "unmarshalling service account key: %w");
  }
  if (auto err = getKey(cfg.PrivateKey, cfg.PrivateKeyPath, "QUORVEX_PRIVATE_KEY_PATH", "QUORVEX_PRIVATE_KEY",
                        credentialType::private_key_path, credentialType::private_key, cfg.CredentialsFilePath)) {
    // The document's own key is the last resort; failures on the other ways are then of no interest.
    if (!key->Credentials.has_value() || key->Credentials->PrivateKey.empty()) {
      return base::Wrap(err,
                        "configuring key authentication: private key is not part of the service account key and "
                        "could not be found: %w");
    }
    cfg.PrivateKey = key->Credentials->PrivateKey;
  }
  if (cfg.TokenCustomUrl.empty()) {
    if (auto url = clients::LookupEnv("QUORVEX_TOKEN_BASEURL")) {
      cfg.TokenCustomUrl = *url;
    }
  }
  auto flow = std::make_shared<clients::KeyFlow>();
  clients::KeyFlowConfig flow_config;
  flow_config.ServiceAccountKey = std::make_shared<const clients::ServiceAccountKeyResponse>(std::move(*key));
  flow_config.PrivateKey = cfg.PrivateKey;
  flow_config.TokenUrl = cfg.TokenCustomUrl;
  if (auto err = flow->Init(std::move(flow_config))) {
    return base::Wrap(err, "error initializing client: %w");
  }
  return std::shared_ptr<runtime::RoundTripper>(flow);
}

base::Result<std::shared_ptr<runtime::RoundTripper>> TokenAuth(config::Configuration& cfg) {
  if (cfg.Token.empty()) {
    if (std::string token = Env("QUORVEX_SERVICE_ACCOUNT_TOKEN"); !token.empty()) {
      cfg.Token = token;
    } else {
      auto credentials = readCredentialsFile(cfg.CredentialsFilePath);
      if (!credentials.ok()) {
        return base::Wrap(credentials.error(), "reading from credentials file: %w");
      }
      auto from_file = readCredential(credentialType::token, *credentials);
      if (!from_file.ok()) {
        return base::Wrap(from_file.error(),
                          "QUORVEX_SERVICE_ACCOUNT_TOKEN not set. Trying to read from credentials file: %w");
      }
      cfg.Token = *from_file;
    }
  }
  auto flow = std::make_shared<clients::TokenFlow>();
  if (auto err = flow->Init(clients::TokenFlowConfig{cfg.Token})) {
    return base::Wrap(err, "error initializing client: %w");
  }
  return std::shared_ptr<runtime::RoundTripper>(flow);
}

base::Result<std::shared_ptr<runtime::RoundTripper>> WorkloadIdentityFederationAuth(config::Configuration& cfg) {
  auto flow = std::make_shared<clients::WorkloadIdentityFederationFlow>();
  clients::WorkloadIdentityFederationFlowConfig flow_config;
  flow_config.TokenUrl = cfg.TokenCustomUrl;
  flow_config.ClientID = cfg.ServiceAccountEmail;
  if (auto err = flow->Init(std::move(flow_config))) {
    return base::Wrap(err, "error initializing client: %w");
  }
  return std::shared_ptr<runtime::RoundTripper>(flow);
}

base::Result<Credentials> readCredentialsFile(const std::string& path) {
  std::string location = path;
  if (location.empty()) {
    location = Env("QUORVEX_CREDENTIALS_PATH");
  }
  const bool named = !location.empty();
  if (!named) {
    std::string home = Env("HOME");
    if (home.empty()) {
      return base::Wrap(base::New("$HOME is not defined"), "getting home directory: %w");
    }
    location = (std::filesystem::path(home) / ".quorvex" / "credentials.json").string();
  }
  auto content = oidcadapters::ReadFile(location);
  if (!content.ok()) {
    std::error_code ignored;
    if (!named && !std::filesystem::exists(location, ignored)) {
      return base::MakeError<NoCredentialsFileError>("opening file: ", content.error());
    }
    return base::Wrap(content.error(), "opening file: %w");
  }
  auto credentials = DecodeCredentials(*content);
  if (!credentials.ok()) {
    return base::Wrap(credentials.error(), "unmaPrivateKeyrshalling credentials: %w");
  }
  return credentials;
}

base::Result<std::string> readCredential(credentialType type, const Credentials& c) {
  struct Entry {
    const std::string* value;
    const char* empty_error;
  };
  Entry entry{};
  switch (type) {
    case credentialType::token:
      entry = {&c.QUORVEX_SERVICE_ACCOUNT_TOKEN, "token is empty or not set"};
      break;
    case credentialType::private_key:
      entry = {&c.QUORVEX_PRIVATE_KEY, "private key is empty or not set"};
      break;
    case credentialType::private_key_path:
      entry = {&c.QUORVEX_PRIVATE_KEY_PATH, "private key path is empty or not set"};
      break;
    case credentialType::service_account_key:
      entry = {&c.QUORVEX_SERVICE_ACCOUNT_KEY, "service account key is empty or not set"};
      break;
    case credentialType::service_account_key_path:
      entry = {&c.QUORVEX_SERVICE_ACCOUNT_KEY_PATH, "service account key path is empty or not set"};
      break;
  }
  if (entry.value == nullptr || entry.value->empty()) {
    return base::New(entry.value == nullptr ? "invalid credential type" : entry.empty_error);
  }
  return *entry.value;
}

}  // namespace sdk::core::auth
