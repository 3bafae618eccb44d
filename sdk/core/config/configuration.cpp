/*
 * Settles which server URL requests go to. The options each store one setting and have to be
 * applied before ConfigureRegion, which reads them. ConfigureRegion checks the region against the
 * first server's list and writes it into the URL; ServerURLWithContext later fills the
 * placeholders that remain with their defaults.
 */
#include "sdk/core/config/configuration.h"

#include "base/strings.h"

namespace sdk::core::config {
namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` matches at every position, so the loop below would never end.
  if (from.empty()) {
    return;
  }
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

base::Result<std::string> Configuration::ServerURLWithContext(const base::Context& /*ctx*/,
                                                              std::string_view operation) const {
  const ServerConfigurations* servers = &Servers;
  // An operation's own list replaces the general one outright: if it is empty, the call fails and
  // does not fall back.
  if (auto it = OperationServers.find(std::string(operation)); it != OperationServers.end()) {
    servers = &it->second;
  }
  if (servers->empty()) {
    return base::New("index 0 out of range -1");
  }
  const ServerConfiguration& server = servers->front();
  std::string url = server.URL;
  for (const auto& [name, variable] : server.Variables) {
    ReplaceAll(url, "{" + name + "}", variable.DefaultValue);
  }
  return url;
}

ConfigurationOption WithRegion(std::string region) {
  // The value is copied out, not moved, so one option can be applied to several configurations;
  // the options below do the same.
  return [region = std::move(region)](Configuration& cfg) {
    cfg.Region = region;
    return base::Error();
  };
}

ConfigurationOption WithEndpoint(std::string url) {
  return [url = std::move(url)](Configuration& cfg) {
    // Without variables, ServerURLWithContext has nothing to fill in and returns this URL
    // unchanged.
    cfg.Servers = {ServerConfiguration{url, "User provided URL", {}}};
    cfg.setCustomEndpoint = true;
    return base::Error();
  };
}

ConfigurationOption WithCustomAuth(std::shared_ptr<runtime::RoundTripper> transport) {
  return [transport = std::move(transport)](Configuration& cfg) {
    cfg.CustomAuth = transport;
    return base::Error();
  };
}

ConfigurationOption WithUserAgent(std::string user_agent) {
  return [user_agent = std::move(user_agent)](Configuration& cfg) {
    cfg.UserAgent = user_agent;
    return base::Error();
  };
}

ConfigurationOption WithEndpointSetting(std::string name) {
  return [name = std::move(name)](Configuration& cfg) {
    cfg.EndpointSetting = name;
    return base::Error();
  };
}

base::Error ConfigureRegion(Configuration& cfg) {
  // A custom endpoint is used exactly as given.
  if (cfg.CustomEndpointSet()) {
    return {};
  }
  if (cfg.Servers.empty()) {
    return base::New("no region was found in the API configuration");
  }
  const ServerConfiguration& first = cfg.Servers.front();
  auto variable = first.Variables.find("region");
  if (variable == first.Variables.end()) {
    return base::New("no region was found in the API configuration");
  }
  std::vector<std::string> available;
  for (const auto& value : variable->second.EnumValues) {
    std::string_view v(value);
    // The listed values may end in the dot that separates them from the host; it is cut so that
    // "eu01." matches a Region of "eu01".
    if (!v.empty() && v.back() == '.') {
      v.remove_suffix(1);
    }
    available.emplace_back(v);
  }
  const std::string listed = "[" + base::Join(available, " ") + "]";
  if (cfg.Region.empty()) {
    return base::New("no region was provided, available regions are: " + listed);
  }
  bool allowed = false;
  for (const auto& region : available) {
    allowed = allowed || region == cfg.Region;
  }
  if (!allowed) {
    return base::New("the provided region is not available for this API, available regions are: " + listed);
  }
  std::string url = first.URL;
  ReplaceAll(url, "{region}", cfg.Region + ".");
  // The region variable is gone after this, so a second call on the same configuration returns the
  // "no region was found" error.
  cfg.Servers = {ServerConfiguration{url, first.Description, {}}};
  return {};
}

}  // namespace sdk::core::config
