#pragma once

// Tests only: a cpp-httplib server on 127.0.0.1, port 0, run on its own thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/core/config/configuration.h"
#include "sdk/core/runtime/http.h"

namespace sdk::core::runtime::testutil {

// How long a test waits for anything before it fails: far past what any
// wait takes on a loaded machine, so that only a fault reaches it.
inline constexpr std::chrono::seconds kWaitBound{120};

// Whether `holds` came true within kWaitBound, asked again each time the
// thread is scheduled: for a state that no event announces (a server's
// start, what the transport holds of a body).
template <typename Holds>
bool Eventually(Holds holds) {
  const auto until = std::chrono::steady_clock::now() + kWaitBound;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

// A socket listening on 127.0.0.1 at a port of the system's choice, which
// `port` receives.
inline int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd, 64), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  port = ntohs(addr.sin_port);
  return fd;
}

class LoopbackServer {
 public:
  LoopbackServer() {
    // One request per connection: pooled client connections would otherwise
    // keep the server's workers (and its stop) waiting for their idle timeout.
    server.set_keep_alive_max_count(1);
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    EXPECT_TRUE(Eventually([this] { return server.is_running(); })) << "the loopback server did not start";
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

// A port that takes connections and never answers: the system accepts them
// into the listening queue, and nothing reads or writes.
class SilentPort {
 public:
  SilentPort() : fd_(ListenOnLoopback(port_)) {}
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  // "127.0.0.1:port"
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;  // before fd_, which fills it in
  int fd_;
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

// A loopback server that speaks HTTP/1.1 by hand, for what a library server
// never does: to close a connection after reading a request, or to send a
// reply cut short. Each request is read whole (headers and Content-Length
// body) and handed to `answer`, which returns the raw bytes to write; none
// close the connection without a reply, and so does a reply that says
// "Connection: close" once it is written (a body shorter than its length is
// then cut short). Connections stay open for the next request otherwise.
// Given `speak` instead, the server hands it each request and a way to
// write, for bytes that come one at a time or stop inside a head; the
// connection closes when it returns.
class RawServer {
 public:
  struct Request {
    std::string method, target, body;
  };
  using Answer = std::function<std::string(const Request&)>;
  // Writes bytes to the client; false once the connection has gone.
  using Write = std::function<bool(std::string_view)>;
  using Speak = std::function<void(const Request&, const Write&)>;

  explicit RawServer(Answer answer)
      : RawServer(Respond([answer = std::move(answer)](const Request& req, const Write& write) {
          const std::string reply = answer(req);
          return !reply.empty() && write(reply) && reply.find("\r\nConnection: close\r\n") == std::string::npos;
        })) {}
  explicit RawServer(Speak speak)
      : RawServer(Respond([speak = std::move(speak)](const Request& req, const Write& write) {
          speak(req, write);
          return false;
        })) {}
  ~RawServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (int fd : open_) {
        ::shutdown(fd, SHUT_RDWR);
      }
    }
    for (std::thread& t : connections_) {
      t.join();
    }
    ::close(listen_fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string URL(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Every request read so far, in arrival order.
  std::vector<Request> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // "HTTP/1.1 <status line>" with the headers and body given.
  static std::string Reply(std::string_view status, std::string_view content_type, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
    if (!content_type.empty()) {
      out += "Content-Type: " + std::string(content_type) + "\r\n";
    }
    return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  }

 private:
  // Answers a request; whether the connection stays open for the next.
  using Respond = std::function<bool(const Request&, const Write&)>;

  explicit RawServer(Respond respond) : respond_(std::move(respond)), listen_fd_(ListenOnLoopback(port_)) {
    acceptor_ = std::thread([this] { Accept(); });
  }

  void Accept() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        return;
      }
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Reads from `fd` into `buffer` until `enough` holds; false when the peer
  // closed first.
  template <typename Enough>
  static bool ReadUntil(int fd, std::string& buffer, Enough enough) {
    char chunk[4096];
    while (!enough()) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        return false;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  void Serve(int fd) {
    std::string buffer;
    for (;;) {
      size_t head_end = std::string::npos;
      if (!ReadUntil(fd, buffer, [&] { return (head_end = buffer.find("\r\n\r\n")) != std::string::npos; })) {
        break;
      }
      const std::string head = buffer.substr(0, head_end);
      size_t length = 0;
      std::string lower = head;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(head.substr(at + 17));
      }
      if (!ReadUntil(fd, buffer, [&] { return buffer.size() >= head_end + 4 + length; })) {
        break;
      }
      Request req;
      const size_t sp1 = head.find(' ');
      const size_t sp2 = head.find(' ', sp1 + 1);
      req.method = head.substr(0, sp1);
      req.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      req.body = buffer.substr(head_end + 4, length);
      buffer.erase(0, head_end + 4 + length);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(req);
      }
      const Write write = [fd](std::string_view bytes) {
        while (!bytes.empty()) {
          const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          if (n <= 0) {
            return false;
          }
          bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
      };
      if (!respond_(req, write)) {
        break;
      }
    }
    std::lock_guard lock(mu_);
    open_.erase(std::find(open_.begin(), open_.end(), fd));
    ::close(fd);
  }

  Respond respond_;
  int port_ = 0;  // before listen_fd_, which fills it in
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::mutex mu_;
  bool stopping_ = false;           // guarded by mu_
  std::vector<int> open_;           // guarded by mu_
  std::vector<std::thread> connections_;  // guarded by mu_ while the acceptor runs
  std::vector<Request> seen_;       // guarded by mu_
};

// Sets an environment variable (or unsets it, for nullopt) for the scope's
// life, and puts back what it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& v) {
    if (v) {
      setenv(name_, v->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace sdk::core::runtime::testutil
