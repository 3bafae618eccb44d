#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "sdk/core/oidcadapters/oidcadapters.h"

// The HTTP types live in the runtime, which itself reads Configuration; the
// members below only hold them.
namespace sdk::core::runtime {
class RoundTripper;
class HTTPClient;
}  // namespace sdk::core::runtime

namespace sdk::core::config {

using OIDCTokenFunc = oidcadapters::OIDCTokenFunc;

struct ServerVariable {
  std::string Description;
  std::string DefaultValue;
  std::vector<std::string> EnumValues;  // the allowed values
};

// One server of a client: a URL template whose placeholders are variable
// names in braces, such as "{region}".
struct ServerConfiguration {
  std::string URL;
  std::string Description;
  std::map<std::string, ServerVariable> Variables;
};

using ServerConfigurations = std::vector<ServerConfiguration>;

// Wraps a transport in another one.
using Middleware = std::function<std::shared_ptr<runtime::RoundTripper>(std::shared_ptr<runtime::RoundTripper>)>;

// Retry settings; nothing in this system creates them.
struct RetryConfig {
  int MaxRetries = 0;
  std::chrono::nanoseconds WaitBetweenCalls{0};
  std::chrono::nanoseconds RetryTimeout{0};
  std::chrono::nanoseconds ClientTimeout{0};
};

class Configuration;

// Changes the Configuration being built; options apply in the order given.
using ConfigurationOption = std::function<base::Error(Configuration&)>;

// Where requests go, how they are sent and what they carry. Written only
// while a client is being built, read-only afterwards (no lock).
class Configuration {
 public:
  std::string Host;
  std::string Scheme;
  std::map<std::string, std::string> DefaultHeader;
  std::string UserAgent;
  bool Debug = false;
  bool NoAuth = false;
  bool WorkloadIdentityFederation = false;
  std::string ServiceAccountFederatedTokenExpiration;
  OIDCTokenFunc ServiceAccountFederatedTokenFunc;
  std::string ServiceAccountEmail;
  std::string Token;
  std::string ServiceAccountKey;
  std::string PrivateKey;
  std::string ServiceAccountKeyPath;
  std::string PrivateKeyPath;
  std::string CredentialsFilePath;
  std::string TokenCustomUrl;
  std::string Region;
  // A ready-made authenticating transport; authentication set-up returns it unchanged.
  std::shared_ptr<runtime::RoundTripper> CustomAuth;
  ServerConfigurations Servers;
  std::map<std::string, ServerConfigurations> OperationServers;
  std::shared_ptr<runtime::HTTPClient> HTTPClient;
  std::vector<::sdk::core::config::Middleware> Middleware;
  std::optional<base::Context> BackgroundTokenRefreshContext;
  std::shared_ptr<::sdk::core::config::RetryConfig> RetryOptions;
  // The name of the user's setting that chooses where requests go, which an
  // error names when a reply cannot have come from the service.
  std::string EndpointSetting;

  // The base URL for an operation key such as "DefaultAPIService.GetInstanceRequest":
  // the first server of the operation's own list, else of Servers, with
  // each variable's placeholder replaced by its default value.
  base::Result<std::string> ServerURLWithContext(const base::Context& ctx, std::string_view operation) const;

  // Whether WithEndpoint replaced the server list.
  bool CustomEndpointSet() const { return setCustomEndpoint; }

 private:
  friend ConfigurationOption WithEndpoint(std::string url);
  bool setCustomEndpoint = false;
};

ConfigurationOption WithRegion(std::string region);
// Replaces the server list by the URL as given ("User provided URL"); the region is then ignored.
ConfigurationOption WithEndpoint(std::string url);
ConfigurationOption WithCustomAuth(std::shared_ptr<runtime::RoundTripper> transport);
ConfigurationOption WithUserAgent(std::string user_agent);
ConfigurationOption WithEndpointSetting(std::string name);

// Resolves Region into the first server's URL template, unless a custom
// endpoint is set. Fails with "the provided region is not available for
// this API, available regions are: [eu01]" for a region the list does not allow.
base::Error ConfigureRegion(Configuration& cfg);

}  // namespace sdk::core::config
