#pragma once

// Tests only: a cpp-httplib server on 127.0.0.1, port 0, run on its own thread.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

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

}  // namespace sdk::core::runtime::testutil
