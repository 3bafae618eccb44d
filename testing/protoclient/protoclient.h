#pragma once

// Drives a provider binary the way Terraform does: Terraform's environment,
// the handshake line, AutoMTLS over the unix socket, the raw tfplugin6 stub.
//
//   auto p = protoclient::Provider::Start({.binary = "build/terraform-provider-x"});
//   if (!p.ok()) ...;
//   grpc::ClientContext ctx;
//   tfplugin6::GetProviderSchema::Response resp;
//   grpc::Status st = (*p)->provider().GetProviderSchema(&ctx, {}, &resp);
//   auto exit_code = (*p)->Shutdown();  // GRPCController/Shutdown, then wait for exit

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "base/result.h"
#include "framework/plugin/handshake.h"
#include "framework/plugin/tls.h"
#include "framework/proto/grpc_controller.grpc.pb.h"
#include "framework/proto/grpc_stdio.grpc.pb.h"
#include "framework/proto/health.grpc.pb.h"
#include "framework/proto/tfplugin6.grpc.pb.h"

namespace protoclient {

using namespace std::chrono_literals;

// Which certificate the client presents on the TLS connection.
enum class ClientCert {
  kValid,  // the one sent to the provider in PLUGIN_CLIENT_CERT
  kNone,   // none at all
  kWrong,  // a fresh one the provider was never told about
};

struct Options {
  std::string binary;
  std::vector<std::string> args;
  bool cookie = true;  // TF_PLUGIN_MAGIC_COOKIE
  // Send PLUGIN_CLIENT_CERT (AutoMTLS). false is Terraform with TF_DISABLE_PLUGIN_TLS: plaintext.
  bool tls = true;
  ClientCert client_cert = ClientCert::kValid;
  // The process runs in debug mode (pass its flag in args): read the
  // TF_REATTACH_PROVIDERS banner instead of the handshake line, connect plaintext.
  bool debug = false;
  std::string protocol_versions = "5,6";
  // Added to the inherited environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  // Also append the provider's stderr to this file ("" keeps it in memory only).
  std::string stderr_path;
  std::chrono::milliseconds start_timeout = 20s;
  // Ctrl-C while Terraform starts the plugin: Start sends SIGINT again and
  // again from the moment the process runs code of its own (before any of its
  // static initialisers) until its handshake.
  bool interrupt_at_start = false;
};

class Provider {
 public:
  // Starts the process and waits for its handshake, then connects.
  static base::Result<std::unique_ptr<Provider>> Start(const Options& opts);
  // Only starts the process, for processes expected to refuse (see Wait, Stderr).
  static base::Result<std::unique_ptr<Provider>> Launch(const Options& opts);
  // Reads the handshake (or debug banner) and opens the channel.
  base::Error Connect();

  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider();  // kills a process that is still running

  tfplugin6::Provider::Stub& provider() { return *provider_; }
  plugin::GRPCController::Stub& controller() { return *controller_; }
  plugin::GRPCStdio::Stub& stdio() { return *stdio_; }
  grpc::health::v1::Health::Stub& health() { return *health_; }
  // A further channel to the same process presenting `cert`.
  std::shared_ptr<grpc::Channel> Dial(ClientCert cert) const;

  const framework::plugin::HandshakeLine& handshake() const { return handshake_; }
  // The handshake line (or the debug banner) as printed.
  const std::string& handshake_text() const { return handshake_text_; }
  // From just before the process was spawned to the handshake on its stdout.
  std::chrono::nanoseconds time_to_handshake() const { return time_to_handshake_; }
  // Just before the process was spawned.
  std::chrono::steady_clock::time_point spawned() const { return spawned_; }
  pid_t pid() const { return pid_; }

  // GRPCController/Shutdown, then Wait; the exit status.
  base::Result<int> Shutdown(std::chrono::milliseconds timeout = 20s);
  // Waits for exit and for the end of its stdout and stderr, so that both
  // are whole afterwards: the exit code, or 128 + the signal that ended it.
  base::Result<int> Wait(std::chrono::milliseconds timeout);
  // Sends `sig` while the process has not been reaped.
  void Signal(int sig);

  // What was captured so far; all of it once Wait or Shutdown succeeded.
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until `times` whole lines of the stderr captured so far contain `text`.
  bool WaitForStderr(std::string_view text, std::chrono::milliseconds timeout, size_t times = 1) const;

 private:
  struct Stream {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::string data;
    std::chrono::steady_clock::time_point first_newline{};
    bool eof = false;
    std::thread reader;
  };

  explicit Provider(Options opts) : opts_(std::move(opts)) {}
  base::Error Spawn();
  void Drain(int fd, Stream& stream, int copy_fd);
  void Reap();
  base::Error ConnectManaged(const std::string& line);
  base::Error ConnectDebug();
  base::Error ConnectUnderInterrupts();
  void Open(std::shared_ptr<grpc::Channel> channel);

  Options opts_;
  framework::plugin::Certificate client_;  // sent in PLUGIN_CLIENT_CERT
  framework::plugin::Certificate stranger_;  // presented for kWrong
  pid_t pid_ = -1;
  int running_fd_ = -1;  // interrupt_at_start: where the process tells that it runs
  mutable std::mutex exit_mu_;
  std::condition_variable exit_cv_;
  std::optional<int> exit_status_;  // under exit_mu_; -1 when waiting for the process failed
  std::thread reaper_;
  std::chrono::steady_clock::time_point spawned_;
  std::chrono::nanoseconds time_to_handshake_{};
  Stream out_;
  Stream err_;
  framework::plugin::HandshakeLine handshake_;
  std::string handshake_text_;
  std::string server_cert_pem_;
  std::unique_ptr<tfplugin6::Provider::Stub> provider_;
  std::unique_ptr<plugin::GRPCController::Stub> controller_;
  std::unique_ptr<plugin::GRPCStdio::Stub> stdio_;
  std::unique_ptr<grpc::health::v1::Health::Stub> health_;
};

}  // namespace protoclient
