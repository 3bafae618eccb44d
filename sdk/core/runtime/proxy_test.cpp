#include "sdk/core/runtime/proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/runtime/http.h"
#include "sdk/core/runtime/loopback_server_test_util.h"

namespace sdk::core::runtime::internal {
namespace {

using testutil::ScopedEnv;

constexpr const char* kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Every proxy variable as `set` gives it, the others unset, for the scope's life.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& set) {
    for (const char* name : kVariables) {
      auto it = set.find(name);
      scoped_.push_back(
          std::make_unique<ScopedEnv>(name, it == set.end() ? std::nullopt : std::optional<std::string>(it->second)));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

// Which proxy a request takes, each row sent through the installed libcurl:
// which server the request reached is libcurl's choice, and the transport's
// verdict must read it alike. The server and the proxy both answer 407: the
// proxy's is its refusal, named by the variable libcurl read; the server's
// is its reply like any 4xx, body and all. A CONNECT refused is the proxy's
// refusal too; a straight https request meets a port that refuses it.
TEST(ProxyFor, A407IsTheProxysOnlyWhereLibcurlSentTheRequestThroughIt) {
  using Raw = testutil::RawServer;
  auto answer = [](const std::string& who) {
    return [who](const Raw::Request&) {
      return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
             "Connection: close\r\nContent-Length: " +
             std::to_string(who.size()) + "\r\n\r\n" + who;
    };
  };
  Raw server(answer("the server's"));
  Raw proxy(answer("the proxy's"));
  testutil::RefusingPort refusing;
  const std::string at = proxy.URL().substr(7);  // "127.0.0.1:port"
  const std::string port = server.URL().substr(server.URL().rfind(':') + 1);
  using Env = std::map<std::string, std::string>;
  auto with = [&](Env more) {
    more.emplace("http_proxy", at);
    return more;
  };
  const struct {
    const char* name;
    const char* scheme;
    std::string host;
    Env env;
    const char* variable;  // the one the refusal names; none: the server answered
  } cases[] = {
      {"no proxy", "http", "127.0.0.1", {}, nullptr},
      {"http_proxy", "http", "127.0.0.1", {{"http_proxy", at}}, "http_proxy"},
      {"the proxy as a URL", "http", "127.0.0.1", {{"http_proxy", "http://" + at}}, "http_proxy"},
      {"HTTP_PROXY, which libcurl never reads", "http", "127.0.0.1", {{"HTTP_PROXY", at}}, nullptr},
      {"HTTP_PROXY beside all_proxy", "http", "127.0.0.1", {{"HTTP_PROXY", at}, {"all_proxy", at}}, "all_proxy"},
      {"an empty http_proxy, then ALL_PROXY", "http", "127.0.0.1", {{"http_proxy", ""}, {"ALL_PROXY", at}},
       "ALL_PROXY"},
      {"https_proxy for plain http", "http", "127.0.0.1", {{"https_proxy", at}, {"HTTPS_PROXY", at}}, nullptr},
      {"no_proxy names the host", "http", "127.0.0.1", with({{"no_proxy", "127.0.0.1"}}), nullptr},
      {"NO_PROXY names it", "http", "127.0.0.1", with({{"NO_PROXY", "127.0.0.1"}}), nullptr},
      {"an empty no_proxy, then NO_PROXY", "http", "127.0.0.1", with({{"no_proxy", ""}, {"NO_PROXY", "127.0.0.1"}}),
       nullptr},
      {"no_proxy before NO_PROXY", "http", "127.0.0.1",
       with({{"no_proxy", "example.com"}, {"NO_PROXY", "127.0.0.1"}}), "http_proxy"},
      {"no_proxy *", "http", "127.0.0.1", with({{"no_proxy", "*"}}), nullptr},
      {"* among other names", "http", "127.0.0.1", with({{"no_proxy", "example.com,*"}}), "http_proxy"},
      {"names between blanks and commas", "http", "127.0.0.1", with({{"no_proxy", " example.com ,, 127.0.0.1 "}}),
       nullptr},
      {"names between blanks", "http", "127.0.0.1", with({{"no_proxy", "example.com\t127.0.0.1"}}), nullptr},
      {"the host's network", "http", "127.0.0.1", with({{"no_proxy", "127.0.0.0/8"}}), nullptr},
      {"another network", "http", "127.0.0.1", with({{"no_proxy", "10.0.0.0/8"}}), "http_proxy"},
      {"the host as a network", "http", "127.0.0.1", with({{"no_proxy", "127.0.0.1/32"}}), nullptr},
      {"the end of the address", "http", "127.0.0.1", with({{"no_proxy", "0.0.1"}}), "http_proxy"},
      {"the host and its port", "http", "127.0.0.1", with({{"no_proxy", "127.0.0.1:" + port}}), "http_proxy"},
      {"a name is proxied", "http", "localhost", with({}), "http_proxy"},
      {"the name", "http", "localhost", with({{"no_proxy", "localhost"}}), nullptr},
      {"the name in capitals", "http", "localhost", with({{"no_proxy", "LOCALHOST"}}), nullptr},
      {"the name as a domain", "http", "localhost", with({{"no_proxy", ".localhost"}}), nullptr},
      {"the name with a trailing dot", "http", "localhost", with({{"no_proxy", "localhost."}}), nullptr},
      {"the name's end", "http", "localhost", with({{"no_proxy", "calhost"}}), "http_proxy"},
      {"https_proxy", "https", "127.0.0.1", {{"https_proxy", at}}, "https_proxy"},
      {"HTTPS_PROXY", "https", "127.0.0.1", {{"HTTPS_PROXY", at}}, "HTTPS_PROXY"},
      {"http_proxy for https", "https", "127.0.0.1", {{"http_proxy", at}}, nullptr},
      {"all_proxy for https", "https", "127.0.0.1", {{"all_proxy", at}}, "all_proxy"},
      {"no_proxy for https", "https", "127.0.0.1", {{"https_proxy", at}, {"no_proxy", "127.0.0.1"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyEnvironment env(c.env);
    const bool https = std::string(c.scheme) == "https";
    const std::string url = std::string(c.scheme) + "://" + c.host + ":" +
                            (https ? refusing.HostPort().substr(10) : port) + "/r";
    const size_t to_server = server.Seen().size();
    const size_t to_proxy = proxy.Seen().size();
    Request req;
    req.url = url;
    auto res = DefaultTransport()->RoundTrip(std::move(req));
    const std::string verdict = !res.ok() ? res.error().Message() : res->status + ": " + res->body;
    if (c.variable == nullptr) {
      EXPECT_EQ(proxy.Seen().size(), to_proxy);
      if (https) {
        EXPECT_FALSE(base::HoldsAdvice(res.error())) << verdict;
      } else {
        EXPECT_EQ(server.Seen().size(), to_server + 1);
        EXPECT_EQ(verdict, "407 Proxy Authentication Required: the server's");
        EXPECT_FALSE(res.ok() && res->proxy);
      }
      continue;
    }
    const std::string advice =
        "\nCheck " + std::string(c.variable) + ": the proxy at " + at + " refused to pass the request on.";
    EXPECT_EQ(server.Seen().size(), to_server);
    ASSERT_EQ(proxy.Seen().size(), to_proxy + 1);
    EXPECT_EQ(proxy.Seen().back().method, https ? "CONNECT" : "GET");
    if (https) {
      EXPECT_TRUE(verdict.ends_with(advice)) << verdict;
    } else {
      EXPECT_EQ(verdict, "407 Proxy Authentication Required" + advice);
    }
  }
}

// An https request whose proxy carries nothing names the proxy, by what
// it did: nothing listens where the variable points, or a proxy took the
// connection and never answered CONNECT until the connect limit.
TEST(ProxyFor, AProxyThatOpensNoTunnelIsNamedSo) {
  testutil::RefusingPort refusing;  // the proxy that refuses, and the server no request reaches
  testutil::SilentPort silent;
  const struct {
    const char* name;
    std::string proxy;
    std::string ends;  // how the error ends
  } cases[] = {
      {"no proxy listens", refusing.HostPort(), "\nCheck https_proxy: the proxy it names could not be reached."},
      {"CONNECT gets no answer", silent.HostPort(),
       "the connection was not set up within 1 s\nCheck https_proxy: the proxy at " + silent.HostPort() +
           " took the connection but never opened a tunnel."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyEnvironment env({{"https_proxy", c.proxy}});
    Request req;
    req.url = "https://" + refusing.HostPort() + "/r";
    req.stall_limit = std::chrono::seconds(1);
    auto res = DefaultTransport()->RoundTrip(std::move(req));
    ASSERT_FALSE(res.ok()) << res->status;
    EXPECT_TRUE(res.error().Message().ends_with(c.ends)) << res.error().Message();
    // The proxy's advice, not the endpoint's.
    EXPECT_EQ(base::As<UnreachableError>(res.error()), nullptr);
  }
}

// What the table above cannot send: a SOCKS proxy carries the bytes and
// never answers itself; an IPv6 host is matched by its name (libcurl 7.88
// reads no network of IPv6 addresses, nor another way to write one).
TEST(ProxyFor, SOCKSProxiesAndIPv6Hosts) {
  using Env = std::map<std::string, std::string>;
  const struct {
    const char* name;
    const char* scheme;
    const char* host;
    Env env;
    std::optional<ProxyChoice> want;
  } cases[] = {
      {"SOCKS for http", "http", "127.0.0.1", {{"http_proxy", "socks5h://127.0.0.1:1080"}},
       ProxyChoice{"http_proxy", ProxyPath::kTunnel}},
      {"SOCKS in capitals", "http", "127.0.0.1", {{"all_proxy", "SOCKS4://127.0.0.1:1080"}},
       ProxyChoice{"all_proxy", ProxyPath::kTunnel}},
      {"an HTTPS proxy for http", "http", "127.0.0.1", {{"http_proxy", "https://127.0.0.1:3129"}},
       ProxyChoice{"http_proxy", ProxyPath::kWhole}},
      {"an HTTP proxy for https", "https", "127.0.0.1", {{"https_proxy", "http://127.0.0.1:3128"}},
       ProxyChoice{"https_proxy", ProxyPath::kTunnel}},
      {"IPv6 by its name", "http", "::1", {{"http_proxy", "127.0.0.1:3128"}, {"no_proxy", "::1"}}, std::nullopt},
      {"IPv6 in brackets", "http", "::1", {{"http_proxy", "127.0.0.1:3128"}, {"no_proxy", "[::1]"}},
       ProxyChoice{"http_proxy", ProxyPath::kWhole}},
      {"IPv6 written another way", "http", "::1", {{"http_proxy", "127.0.0.1:3128"}, {"no_proxy", "0:0::1"}},
       ProxyChoice{"http_proxy", ProxyPath::kWhole}},
      {"IPv6 network", "http", "::1", {{"http_proxy", "127.0.0.1:3128"}, {"no_proxy", "::/0"}},
       ProxyChoice{"http_proxy", ProxyPath::kWhole}},
      {"another scheme", "ftp", "127.0.0.1", {{"all_proxy", "127.0.0.1:3128"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyEnvironment env(c.env);
    const std::optional<ProxyChoice> got = ProxyFor(c.scheme, c.host);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->variable, c.want->variable);
      EXPECT_EQ(got->path, c.want->path);
    }
  }
}

// A SOCKS5 proxy of one connection that, once the client has asked it for a
// connection, answers the HTTP request that follows itself, as the server at
// the far end would.
class SocksProxy {
 public:
  SocksProxy() : fd_(testutil::ListenOnLoopback(port_)) { thread_ = std::thread([this] { Serve(); }); }
  ~SocksProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string URL() const { return "socks5h://127.0.0.1:" + std::to_string(port_); }

 private:
  // Reads until `enough` bytes or the request's blank line; false when the peer closed first.
  static bool Read(int fd, std::string& got, size_t enough) {
    char c;
    while (got.size() < enough && !got.ends_with("\r\n\r\n")) {
      if (::recv(fd, &c, 1, 0) != 1) {
        return false;
      }
      got += c;
    }
    return true;
  }
  static void Send(int fd, std::string_view bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  void Serve() {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      return;
    }
    std::string got;
    // The greeting (version, one method, no authentication), then a connect
    // to a host by name: version, command, reserved, type 3, length, name, port.
    if (Read(fd, got, 3)) {
      Send(fd, std::string("\x05\x00", 2));
      got.clear();
      if (Read(fd, got, 5) && Read(fd, got, 5 + static_cast<unsigned char>(got[4]) + 2)) {
        Send(fd, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        got.clear();
        if (Read(fd, got, SIZE_MAX)) {
          Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        }
      }
    }
    ::close(fd);
  }

  int port_ = 0;  // before fd_, which fills it in
  int fd_;
  std::thread thread_;
};

// A proxy that only carries the bytes (a SOCKS proxy, an https tunnel)
// never answers itself: its reply is the server's, and no proxy is named.
TEST(ProxyFor, AReplyThroughATunnelIsTheServers) {
  SocksProxy socks;
  const ProxyEnvironment env({{"all_proxy", socks.URL()}});
  Request req;
  req.url = "http://127.0.0.1:9/r";
  auto res = DefaultTransport()->RoundTrip(std::move(req));
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(res->status + ": " + res->body, "200 OK: ok");
  EXPECT_FALSE(res->proxy.has_value());
}

}  // namespace
}  // namespace sdk::core::runtime::internal
