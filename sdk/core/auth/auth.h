#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "sdk/core/config/configuration.h"
#include "sdk/core/runtime/http.h"

namespace sdk::core::auth {

// The contents of the credentials file.
struct Credentials {
  std::string QUORVEX_SERVICE_ACCOUNT_EMAIL;
  std::string QUORVEX_SERVICE_ACCOUNT_TOKEN;
  std::string QUORVEX_SERVICE_ACCOUNT_KEY_PATH;
  std::string QUORVEX_PRIVATE_KEY_PATH;
  std::string QUORVEX_SERVICE_ACCOUNT_KEY;
  std::string QUORVEX_PRIVATE_KEY;
};

enum class credentialType { token, private_key, private_key_path, service_account_key, service_account_key_path };

// The authenticating transport for a Configuration: CustomAuth when set; a
// key or key path selects the key flow; a token the static token flow; else
// the chain of workload identity federation, key flow and token flow. Fields
// it resolves are written back into `cfg`. No token is requested here.
base::Result<std::shared_ptr<runtime::RoundTripper>> SetupAuth(config::Configuration& cfg);

base::Result<std::shared_ptr<runtime::RoundTripper>> DefaultAuth(config::Configuration& cfg);
// Whether `err` is the chain's failure because neither a service account key
// nor a token is given anywhere: not in the Configuration, not in the
// environment, and no credentials file at its default place.
bool NoCredentialsGiven(const base::Error& err);
base::Result<std::shared_ptr<runtime::RoundTripper>> KeyAuth(config::Configuration& cfg);
base::Result<std::shared_ptr<runtime::RoundTripper>> TokenAuth(config::Configuration& cfg);
base::Result<std::shared_ptr<runtime::RoundTripper>> WorkloadIdentityFederationAuth(config::Configuration& cfg);

// The file at `path`, else at QUORVEX_CREDENTIALS_PATH, else
// ".quorvex/credentials.json" under the home directory.
base::Result<Credentials> readCredentialsFile(const std::string& path);
base::Result<std::string> readCredential(credentialType type, const Credentials& credentials);

}  // namespace sdk::core::auth
