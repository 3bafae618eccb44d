#pragma once

// Tests only: a cpp-httplib server on 127.0.0.1, port 0, run on its own thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "sdk/core/config/configuration.h"
#include "sdk/core/runtime/http.h"

namespace sdk::core::runtime::testutil {

class LoopbackServer {
 public:
  LoopbackServer() {
    // One request per connection: pooled client connections would otherwise
    // keep the server's workers (and its stop) waiting for their idle timeout.
    server.set_keep_alive_max_count(1);
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~LoopbackServer() {
    server.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string URL(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

// A port bound and never listened on: it refuses connections, and stays
// ours, where a port just given up could be taken by another test meanwhile.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    EXPECT_GE(fd_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  // "127.0.0.1:port"
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// The authorisation a client's transport adds, without a token flow.
class BearerTransport : public RoundTripper {
 public:
  base::Result<Response> RoundTrip(Request req) override {
    req.header.Set("Authorization", "Bearer test-token");
    return DefaultTransport()->RoundTrip(std::move(req));
  }
};

// A loopback API: answers every request with the programmed reply and keeps
// the last request.
class ReplyingServer {
 public:
  struct Seen {
    std::string method, target, body;
    httplib::Headers headers;
  };

  ReplyingServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      ++hits_;
      seen_ = Seen{req.method, req.target, req.body, req.headers};
      res.status = status_;
      // An empty type sends no Content-Type.
      if (content_type_.empty()) {
        res.body = body_;
      } else {
        res.set_content(body_, content_type_);
      }
    };
    srv_.server.Get(".*", handler);
    srv_.server.Post(".*", handler);
    srv_.server.Put(".*", handler);
    srv_.server.Patch(".*", handler);
    srv_.server.Delete(".*", handler);
  }

  void Reply(int status, std::string body, std::string content_type = "application/json") {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
  }
  Seen Last() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  int Hits() {
    std::lock_guard<std::mutex> lock(mu_);
    return hits_;
  }
  std::string URL() const { return srv_.URL(); }

  // The operations of a client that talks to this server, made by the
  // package's NewAPIClient.
  template <typename NewClient>
  auto API(NewClient new_client) {
    auto client = new_client({config::WithEndpoint(URL()), config::WithCustomAuth(std::make_shared<BearerTransport>())});
    EXPECT_TRUE(client.ok()) << client.error().Message();
    return client.value()->DefaultAPI();
  }

 private:
  LoopbackServer srv_;
  std::mutex mu_;
  int hits_ = 0;
  int status_ = 200;
  std::string body_, content_type_;
  Seen seen_;
};

}  // namespace sdk::core::runtime::testutil
