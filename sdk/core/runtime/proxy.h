#pragma once

// Which proxy libcurl takes for a request, read from the environment as
// libcurl reads it: the provider sets no proxy of its own, and libcurl tells
// whether it used one only from 8.7.0 (CURLINFO_USED_PROXY).

#include <optional>
#include <string_view>

namespace sdk::core::runtime::internal {

// How a proxy carries a request.
enum class ProxyPath : unsigned char {
  // Plain http through an HTTP or HTTPS proxy: the request goes to the
  // proxy whole, and the proxy may answer it itself.
  kWhole,
  // Through a CONNECT tunnel (https) or a SOCKS proxy: the proxy carries
  // the bytes, and every reply is the server's.
  kTunnel,
};

struct ProxyChoice {
  std::string_view variable;  // "http_proxy", the variable libcurl read
  ProxyPath path;
};

// The proxy libcurl 7.88 takes for a request to `scheme`://`host` (the host
// without an IPv6 address's brackets), or none. The scheme's own variable,
// lower case first (for http only the lower case one: libcurl never reads
// HTTP_PROXY), then all_proxy and ALL_PROXY; an empty one counts as unset.
// None where no_proxy, or NO_PROXY where that is unset, is "*" or names the
// host: one of its names (between blanks and commas) is the host or a domain
// above it, case aside, a leading and a trailing dot aside; for an IPv4
// host, an address, or a network as address/bits. An IPv6 host is matched
// as a name.
std::optional<ProxyChoice> ProxyFor(std::string_view scheme, std::string_view host);

}  // namespace sdk::core::runtime::internal
