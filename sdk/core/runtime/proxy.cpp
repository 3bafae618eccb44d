/*
 * Works out from the environment which variable supplies a request's proxy, and whether that proxy
 * sees the request whole or only carries its bytes. ProxyFor turns away schemes other than http
 * and https, then has NoProxyHolds check the exclusion list, and only then walks the scheme's
 * variables in order. List entries are compared as addresses for an IPv4 host and as names for any
 * other. Nothing is cached, so a call sees the environment as it stands.
 */
#include "sdk/core/runtime/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "base/strings.h"

namespace sdk::core::runtime::internal {
namespace {

// A variable's value; none where it is unset or empty, which libcurl takes alike.
std::optional<std::string_view> Variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  // The view points into the environment's own storage, so it must be used before the variable is
  // changed or unset.
  return std::string_view(value);
}

// Whether `entry` ("10.0.0.0/8", "10.1.2.3") holds the address `host`. No
// bits, or bits libcurl cannot read, ask for the address itself.
bool HoldsAddress(std::string_view entry, const in_addr& host) {
  const size_t slash = entry.find('/');
  int bits = 0;
  if (slash != std::string_view::npos) {
    // bits stays 0 when no number is found or it overflows an int; text after the digits is
    // ignored, so "/8x" reads as 8.
    std::from_chars(entry.data() + slash + 1, entry.data() + entry.size(), bits);
  }
  in_addr network{};
  if (bits < 0 || bits > 32 || inet_pton(AF_INET, std::string(entry.substr(0, slash)).c_str(), &network) != 1) {
    return false;
  }
  if (bits == 0 || bits == 32) {
    return network.s_addr == host.s_addr;
  }
  const uint32_t mask = 0xffffffffu << (32 - bits);
  return ((ntohl(network.s_addr) ^ ntohl(host.s_addr)) & mask) == 0;
}

// Whether `entry` is the host `name` or a domain above it ("example.com"
// and ".example.com" hold "www.example.com", not "notexample.com").
bool HoldsName(std::string_view entry, std::string_view name) {
  if (entry.ends_with('.')) {
    entry.remove_suffix(1);
  }
  if (entry.starts_with('.')) {
    entry.remove_prefix(1);
  }
  if (entry.size() == name.size()) {
    return base::EqualFold(entry, name);
  }
  return entry.size() < name.size() && name[name.size() - entry.size() - 1] == '.' &&
         base::EqualFold(name.substr(name.size() - entry.size()), entry);
}

bool NoProxyHolds(std::string_view list, std::string_view host) {
  if (list == "*") {
    return true;
  }
  in_addr address{};
  const bool ipv4 = inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
  // HoldsName strips the entry's trailing dot, so the host must lose its own for the lengths to
  // line up.
  if (!ipv4 && host.ends_with('.')) {
    host.remove_suffix(1);
  }
  constexpr std::string_view kSeparators = " \t,";
  for (size_t at = list.find_first_not_of(kSeparators); at != std::string_view::npos;
       at = list.find_first_not_of(kSeparators, at)) {
    // The last entry has no separator after it; min turns npos into the list's end.
    const size_t end = std::min(list.find_first_of(kSeparators, at), list.size());
    const std::string_view entry = list.substr(at, end - at);
    if (ipv4 ? HoldsAddress(entry, address) : HoldsName(entry, host)) {
      return true;
    }
    at = end;
  }
  return false;
}

}  // namespace

std::optional<ProxyChoice> ProxyFor(std::string_view scheme, std::string_view host) {
  static constexpr std::string_view kHTTP[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
  static constexpr std::string_view kHTTPS[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  const bool http = base::EqualFold(scheme, "http");
  if (!http && !base::EqualFold(scheme, "https")) {
    return std::nullopt;
  }
  std::optional<std::string_view> no_proxy = Variable("no_proxy");
  if (!no_proxy) {
    no_proxy = Variable("NO_PROXY");
  }
  if (no_proxy && NoProxyHolds(*no_proxy, host)) {
    return std::nullopt;
  }
  for (const std::string_view name : http ? std::span<const std::string_view>(kHTTP) : kHTTPS) {
    if (const std::optional<std::string_view> value = Variable(name)) {
      // "socks5h://host:1080" and the like; no scheme is an HTTP proxy.
      const size_t sep = value->find("://");
      const bool socks = sep != std::string_view::npos && base::EqualFold(value->substr(0, 5), "socks");
      // name views a string literal, so the result stays valid after the call.
      return ProxyChoice{.variable = name, .path = http && !socks ? ProxyPath::kWhole : ProxyPath::kTunnel};
    }
  }
  return std::nullopt;
}

}  // namespace sdk::core::runtime::internal
