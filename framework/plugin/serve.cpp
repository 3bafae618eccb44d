#include "framework/plugin/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/security/server_credentials.h>

#include "base/strings.h"
#include "framework/log/log.h"
#include "framework/plugin/convert.h"
#include "framework/plugin/handshake.h"
#include "framework/plugin/tls.h"
#include "framework/proto/grpc_controller.grpc.pb.h"
#include "framework/proto/grpc_stdio.grpc.pb.h"
#include "framework/proto/tfplugin6.grpc.pb.h"

namespace framework::plugin {
namespace {

namespace tf = ::framework::tfprotov6;
namespace pb = ::tfplugin6;

constexpr int kAppVersion = 6;
constexpr int kMessageLimit = 256 << 20;
constexpr auto kCancelPollInterval = std::chrono::milliseconds(50);
constexpr auto kShutdownGrace = std::chrono::seconds(1);

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// --- SIGINT from the start -----------------------------------------------------

// Ctrl-C reaches Terraform's whole process group, and Terraform answers it
// with StopProvider; but a plugin that it is still starting would die of the
// signal itself (Terraform then reports an unrecognised plugin message). The
// static initialisers of gRPC, protobuf and abseil alone run for milliseconds
// before main, while the executable's .preinit_array runs before any
// initialiser, the executable's or a library's. From there every process that
// Terraform starts ignores SIGINT: one whose environment holds the magic
// cookie, without which Serve refuses managed mode. Nothing is initialised
// yet, so only envp is read, its first entry of the name counting as for
// getenv.
void IgnoreInterruptWhenStartedByTerraform(int, char**, char** envp) {
  for (char** e = envp; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with(kMagicCookieKey) || entry.substr(kMagicCookieKey.size(), 1) != "=") {
      continue;
    }
    if (entry.substr(kMagicCookieKey.size() + 1) == kMagicCookieValue) {
      ::signal(SIGINT, SIG_IGN);
    }
    return;
  }
}
[[gnu::used, gnu::section(".preinit_array")]] void (*const kIgnoreInterruptAtStart)(int, char**, char**) =
    IgnoreInterruptWhenStartedByTerraform;

// --- waking the serving thread ------------------------------------------------

// A self-pipe: signal handlers and the Shutdown RPC write one byte; the
// serving thread blocks reading it.
std::atomic<int> wake_fd{-1};

void Wake() {
  int fd = wake_fd.load();
  if (fd >= 0) {
    int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(fd, "x", 1);
    errno = saved;
  }
}

extern "C" void OnStopSignal(int) { Wake(); }

// Opens a descriptor that becomes readable when the process that started
// this one exits: Terraform killed with SIGKILL never calls Shutdown, and a
// provider waiting on the service would otherwise outlive it by its whole
// wait. A pidfd watches the process, not the thread that forked us (as
// PR_SET_PDEATHSIG would). -1 when there is nothing to watch.
int WatchParent(pid_t parent, bool& gone) {
  gone = false;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  if (fd < 0) {
    gone = errno == ESRCH;
    return -1;
  }
  // Reparented already: the parent exited before we held it (its pid may
  // even belong to another process by now).
  if (::getppid() != parent) {
    gone = true;
  }
  return fd;
}

enum class StopReason { kRequested, kParentGone };

class StopWaiter {
 public:
  // Debug mode ends on SIGINT; managed mode has ignored it from the start.
  explicit StopWaiter(bool debug) : debug_(debug) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      fds_[0] = fds_[1] = -1;
      return;
    }
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    wake_fd.store(fds_[1]);
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, &old_term_);
    if (debug_) {
      sigaction(SIGINT, &stop, &old_int_);
    }
  }
  ~StopWaiter() {
    sigaction(SIGTERM, &old_term_, nullptr);
    if (debug_) {
      sigaction(SIGINT, &old_int_, nullptr);
    }
    wake_fd.store(-1);
    for (int fd : {fds_[0], fds_[1], parent_fd_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  bool ok() const { return fds_[0] >= 0; }
  // Also end the wait when `parent` exits.
  void WatchParentOf(pid_t parent) { parent_fd_ = WatchParent(parent, parent_gone_); }
  StopReason Wait() {
    if (parent_gone_) {
      return StopReason::kParentGone;
    }
    pollfd fds[2] = {{fds_[0], POLLIN, 0}, {parent_fd_, POLLIN, 0}};
    while (::poll(fds, parent_fd_ >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
    }
    return fds[0].revents != 0 ? StopReason::kRequested : StopReason::kParentGone;
  }

 private:
  bool debug_;
  int fds_[2];
  int parent_fd_ = -1;
  bool parent_gone_ = false;
  struct sigaction old_term_ {};
  struct sigaction old_int_ {};
};

// --- per-call contexts ------------------------------------------------------

// How many runs a process serves, which decides what a ConfigureProvider
// does after a stop. A process that Terraform starts serves one, and its stop
// holds for good: gRPC hands calls to threads in any order, so a configure
// may begin after a stop sent with it. A provider in debug mode serves run
// after run, each configured first.
enum class Runs { kOne, kMany };

// Every call's context derives from a server-wide one that StopProvider
// cancels. It stays cancelled, as gRPC may hand a call that Terraform sent
// before its stop to a thread after it, and that call must end at once too;
// serving many runs, the next ConfigureProvider renews it, for every run at
// once. A watcher ends a call's context when gRPC reports the call cancelled
// (client gone, deadline, server stopping).
class CallTracker {
 public:
  explicit CallTracker(Runs runs) : runs_(runs), root_(base::WithCancel(base::Context::Background())) {
    watcher_ = std::thread([this] { Watch(); });
  }
  ~CallTracker() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    watcher_.join();
  }

  // One call in flight; ending it (at scope exit) cancels its context.
  class Call {
   public:
    Call(CallTracker& tracker, base::Context ctx, base::CancelFunc cancel, uint64_t id)
        : tracker_(tracker), ctx_(std::move(ctx)), cancel_(std::move(cancel)), id_(id) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
      tracker_.End(id_);
      cancel_();
    }
    const base::Context& ctx() const { return ctx_; }

   private:
    CallTracker& tracker_;
    base::Context ctx_;
    base::CancelFunc cancel_;
    uint64_t id_;
  };

  std::unique_ptr<Call> Begin(grpc::ServerContext* gctx) {
    std::lock_guard lock(mu_);
    auto [ctx, cancel] = base::WithCancel(root_.first);
    auto deadline = gctx->deadline();
    if (deadline != std::chrono::system_clock::time_point::max()) {
      auto steady = base::Context::Clock::now() + (deadline - std::chrono::system_clock::now());
      auto [dctx, dcancel] = base::WithDeadline(ctx, steady);
      ctx = dctx;
      cancel = [c = cancel, d = dcancel] { d(); c(); };
    }
    uint64_t id = next_id_++;
    calls_.emplace(id, Entry{gctx, cancel});
    cv_.notify_all();
    return std::make_unique<Call>(*this, ctx, cancel, id);
  }

  // Whether every call ended within `timeout`.
  bool WaitIdle(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, timeout, [this] { return calls_.empty(); });
  }

  // Cancels every call in flight, and every call that begins after it.
  void Stop() {
    base::CancelFunc cancel;
    {
      std::lock_guard lock(mu_);
      cancel = root_.second;
    }
    cancel();
  }

  // Serving many runs, the calls that begin from now on run again after a stop.
  void Configured() {
    std::lock_guard lock(mu_);
    if (runs_ == Runs::kMany && root_.first.Done()) {
      root_ = base::WithCancel(base::Context::Background());
    }
  }

 private:
  struct Entry {
    grpc::ServerContext* gctx;
    base::CancelFunc cancel;
    bool canceled = false;
  };

  void End(uint64_t id) {
    {
      std::lock_guard lock(mu_);
      calls_.erase(id);
    }
    idle_.notify_all();
  }

  void Watch() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (calls_.empty()) {
        cv_.wait(lock);
        continue;
      }
      cv_.wait_for(lock, kCancelPollInterval);
      for (auto& [id, e] : calls_) {
        if (!e.canceled && e.gctx->IsCancelled()) {
          e.canceled = true;
          e.cancel();
        }
      }
    }
  }

  const Runs runs_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::pair<base::Context, base::CancelFunc> root_;
  std::map<uint64_t, Entry> calls_;
  uint64_t next_id_ = 0;
  bool stopping_ = false;
  std::thread watcher_;
};

std::string RequestID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    return "";
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// A provider failure becomes an error diagnostic (or StopProvider's error
// text), never a gRPC status: Terraform shows diagnostics to the user.
template <typename Response>
void AddFailure(Response& r, std::string_view rpc, std::string_view what) {
  std::string detail = "The provider failed while serving " + std::string(rpc) + ": " + std::string(what) +
                       "\n\nThis is a bug in the provider.";
  if constexpr (requires { r.diagnostics; }) {
    r.diagnostics.push_back({tf::Severity::kError, "Unexpected provider failure", detail, std::nullopt});
  } else {
    r.error = detail;
  }
}

template <typename Request>
std::string TypeNameOf(const Request& req) {
  if constexpr (requires { req.type_name(); }) {
    return req.type_name();
  } else if constexpr (requires { req.target_type_name(); }) {
    return req.target_type_name();
  } else {
    return "";
  }
}

class ProviderService final : public pb::Provider::Service {
 public:
  ProviderService(std::shared_ptr<tf::ProviderServer> server, CallTracker& calls, std::string address)
      : server_(std::move(server)), calls_(calls), address_(std::move(address)) {}

#define QV_RPC(Rpc, Msg)                                                                            \
  grpc::Status Rpc(grpc::ServerContext* gctx, const pb::Msg::Request* req, pb::Msg::Response* resp) \
      override {                                                                                    \
    return Handle(gctx, #Rpc, *req, resp, &tf::ProviderServer::Rpc);                                \
  }
  QV_RPC(GetMetadata, GetMetadataMsg)
  QV_RPC(GetProviderSchema, GetProviderSchema)
  QV_RPC(GetResourceIdentitySchemas, GetResourceIdentitySchemas)
  QV_RPC(ValidateProviderConfig, ValidateProviderConfig)
  QV_RPC(ValidateResourceConfig, ValidateResourceConfig)
  QV_RPC(UpgradeResourceState, UpgradeResourceState)
  QV_RPC(UpgradeResourceIdentity, UpgradeResourceIdentity)
  QV_RPC(ReadResource, ReadResource)
  QV_RPC(PlanResourceChange, PlanResourceChange)
  QV_RPC(ApplyResourceChange, ApplyResourceChange)
  QV_RPC(ImportResourceState, ImportResourceState)
  QV_RPC(MoveResourceState, MoveResourceState)
  QV_RPC(ValidateDataResourceConfig, ValidateDataResourceConfig)
  QV_RPC(ReadDataSource, ReadDataSource)
  QV_RPC(GetFunctions, GetFunctions)
#undef QV_RPC

  grpc::Status ConfigureProvider(grpc::ServerContext* gctx, const pb::ConfigureProvider::Request* req,
                                 pb::ConfigureProvider::Response* resp) override {
    calls_.Configured();
    return Handle(gctx, "ConfigureProvider", *req, resp, &tf::ProviderServer::ConfigureProvider);
  }

  grpc::Status StopProvider(grpc::ServerContext* gctx, const pb::StopProvider::Request* req,
                            pb::StopProvider::Response* resp) override {
    calls_.Stop();
    return Handle(gctx, "StopProvider", *req, resp, &tf::ProviderServer::StopProvider);
  }

 private:
  template <typename PbRequest, typename PbResponse, typename TfResponse, typename TfRequest>
  grpc::Status Handle(grpc::ServerContext* gctx, std::string_view rpc, const PbRequest& req, PbResponse* resp,
                      TfResponse (tf::ProviderServer::*method)(const base::Context&, const TfRequest&)) {
    auto call = calls_.Begin(gctx);
    base::Context ctx = call->ctx().WithField("tf_provider_addr", address_)
                            .WithField("tf_rpc", std::string(rpc))
                            .WithField("tf_req_id", RequestID());
    if (std::string type = TypeNameOf(req); !type.empty()) {
      ctx = ctx.WithField("tf_resource_type", type);
    }
    log::Trace(ctx, "Received request");
    auto start = std::chrono::steady_clock::now();
    try {
      TfResponse out = (server_.get()->*method)(ctx, convert::FromProto(req));
      convert::ToProto(out, resp);
    } catch (const std::exception& e) {
      Fail<TfResponse>(ctx, rpc, e.what(), resp);
    } catch (...) {
      Fail<TfResponse>(ctx, rpc, "unknown exception", resp);
    }
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    log::Trace(ctx, "Served request", {{"tf_req_duration_ms", static_cast<int64_t>(ms)}});
    return grpc::Status::OK;
  }

  template <typename TfResponse, typename PbResponse>
  static void Fail(const base::Context& ctx, std::string_view rpc, std::string_view what, PbResponse* resp) {
    log::Error(ctx, "Provider failed while serving the request", {{"error", std::string(what)}});
    TfResponse failure{};
    AddFailure(failure, rpc, what);
    resp->Clear();
    convert::ToProto(failure, resp);
  }


  std::shared_ptr<tf::ProviderServer> server_;
  CallTracker& calls_;
  std::string address_;
};

// A callback service so that the serving thread is woken only once the
// reply has gone out: stopping the server earlier would cancel this call.
class ControllerService final : public ::plugin::GRPCController::CallbackService {
 public:
  grpc::ServerUnaryReactor* Shutdown(grpc::CallbackServerContext*, const ::plugin::Empty*,
                                     ::plugin::Empty*) override {
    class Reactor final : public grpc::ServerUnaryReactor {
     public:
      Reactor() { Finish(grpc::Status::OK); }
      void OnDone() override {
        Wake();
        delete this;
      }
    };
    return new Reactor;
  }
};

// Terraform opens this stream at every start and logs an error when it is
// missing. Nothing is written to it: stdout carries the handshake and stderr
// the log, both read by Terraform directly. It stays open until the server
// stops.
class StdioService final : public ::plugin::GRPCStdio::CallbackService {
 public:
  grpc::ServerWriteReactor<::plugin::StdioData>* StreamStdio(grpc::CallbackServerContext*,
                                                           const google::protobuf::Empty*) override {
    class Reactor final : public grpc::ServerWriteReactor<::plugin::StdioData> {
     public:
      void OnCancel() override { Finish(grpc::Status::OK); }
      void OnDone() override { delete this; }
    };
    return new Reactor;
  }
};

// --- the socket directory -----------------------------------------------------

class SocketDir {
 public:
  static base::Result<std::unique_ptr<SocketDir>> Make() {
    std::string parent = Getenv("PLUGIN_UNIX_SOCKET_DIR");
    if (parent.empty()) {
      parent = Getenv("TMPDIR");
    }
    if (parent.empty()) {
      parent = "/tmp";
    }
    if (parent[0] != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return base::New(std::string("getcwd: ") + std::strerror(errno));
      }
      parent = std::string(cwd) + "/" + parent;
    }
    std::string pattern = parent + "/plugin" + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return base::New("create socket directory in " + base::Quote(parent) + ": " + std::strerror(errno));
    }
    auto dir = std::unique_ptr<SocketDir>(new SocketDir(pattern));
    if (dir->socket().size() >= sizeof(sockaddr_un{}.sun_path)) {
      return base::New("socket path " + base::Quote(dir->socket()) + " is too long for a unix socket");
    }
    return dir;
  }
  ~SocketDir() {
    ::unlink(socket().c_str());
    ::rmdir(path_.c_str());
  }
  std::string socket() const { return path_ + "/plugin.sock"; }

 private:
  explicit SocketDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

struct GrpcLibrary {
  GrpcLibrary() { grpc_init(); }
  ~GrpcLibrary() { grpc_shutdown(); }
  GrpcLibrary(const GrpcLibrary&) = delete;
  GrpcLibrary& operator=(const GrpcLibrary&) = delete;
};

int Fatal(std::string_view message) {
  log::ProcessFatal(message);
  return 1;
}

void WriteStdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Calls in flight get a grace period, then their contexts are cancelled.
// Then nothing is left to wait for: a deadline of now closes the client
// connections at once instead of waiting for the client to hang up.
void StopServer(grpc::Server& server, CallTracker& calls) {
  if (!calls.WaitIdle(std::chrono::nanoseconds(0))) {
    log::Debug(base::Context::Background(), "Stopping with calls in flight",
               {{"grace_ms", std::chrono::duration_cast<std::chrono::milliseconds>(kShutdownGrace).count()}});
    if (!calls.WaitIdle(kShutdownGrace)) {
      calls.Stop();
      (void)calls.WaitIdle(kShutdownGrace);
    }
  }
  server.Shutdown(std::chrono::system_clock::now());
}

}  // namespace

int Serve(std::shared_ptr<tfprotov6::ProviderServer> server, const ServeOptions& opts) {
  const pid_t parent = ::getppid();
  if (!opts.debug && Getenv(kMagicCookieKey.data()) != kMagicCookieValue) {
    std::fputs(kNotAPluginHint.data(), stderr);
    return 1;
  }
  if (!opts.debug && !NegotiateVersion(Getenv("PLUGIN_PROTOCOL_VERSIONS"), {kAppVersion})) {
    log::ProcessWarn("the client does not list protocol 6 in PLUGIN_PROTOCOL_VERSIONS; offering 6 anyway");
  }

  // OpenSSL's start-up and key generation overlap gRPC's: both take milliseconds.
  std::string client_cert = opts.debug ? "" : Getenv("PLUGIN_CLIENT_CERT");
  std::future<base::Result<Certificate>> pending_cert;
  if (!client_cert.empty()) {
    pending_cert = std::async(std::launch::async, [&client_cert]() -> base::Result<Certificate> {
      if (auto parsed = PemToDer(client_cert); !parsed.ok()) {
        return base::Wrap(parsed.error(), "PLUGIN_CLIENT_CERT holds no usable certificate: %w");
      }
      auto cert = GenerateCertificate();
      if (!cert.ok()) {
        return base::Wrap(cert.error(), "generate the server certificate: %w");
      }
      return cert;
    });
  }

  auto dir = SocketDir::Make();
  if (!dir.ok()) {
    return Fatal(dir.error().Message());
  }
  const std::string socket = (*dir)->socket();
  StopWaiter waiter(opts.debug);
  if (!waiter.ok()) {
    return Fatal(std::string("create the stop pipe: ") + std::strerror(errno));
  }
  if (!opts.debug) {
    // Debug mode outlives the shell that started it on purpose.
    waiter.WatchParentOf(parent);
  }

  grpc::EnableDefaultHealthCheckService(true);
  GrpcLibrary grpc_library;  // starts gRPC's threads while the certificate is made
  CallTracker calls(opts.debug ? Runs::kMany : Runs::kOne);
  std::shared_ptr<tf::ProviderServer> served = server;
  ProviderService provider(std::move(server), calls, opts.address);
  ControllerService controller;
  StdioService stdio;
  grpc::ServerBuilder builder;
  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  std::string cert_der;
  if (pending_cert.valid()) {
    auto cert = pending_cert.get();
    if (!cert.ok()) {
      return Fatal(cert.error().Message());
    }
    grpc::SslServerCredentialsOptions tls(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    tls.pem_root_certs = client_cert;
    tls.pem_key_cert_pairs.push_back({cert->key_pem, cert->cert_pem});
    creds = grpc::SslServerCredentials(tls);
    cert_der = cert->cert_der;
  }
  builder.AddListeningPort("unix:" + socket, creds);
  builder.RegisterService(&provider);
  builder.RegisterService(&controller);
  builder.RegisterService(&stdio);
  builder.SetMaxReceiveMessageSize(kMessageLimit);
  builder.SetMaxSendMessageSize(kMessageLimit);
  // No thread cap: each call holds its thread while it waits on the service,
  // often for minutes, and Terraform decides how many run at once
  // (-parallelism). A capped pool refused the calls beyond it. The pool
  // grows on demand and idle threads beyond the pollers end.
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::NUM_CQS, 1);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, 1);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, 2);
  std::unique_ptr<grpc::Server> grpc_server = builder.BuildAndStart();
  if (!grpc_server) {
    return Fatal("listen on unix socket " + base::Quote(socket));
  }
  grpc_server->GetHealthCheckService()->SetServingStatus("plugin", true);

  if (opts.debug) {
    WriteStdout(DebugBanner(ReattachConfig(opts.address, kAppVersion, static_cast<long>(::getpid()), "unix", socket)));
  } else {
    WriteStdout(FormatHandshake({kCoreProtocolVersion, kAppVersion, "unix", socket, "grpc", cert_der}) + "\n");
  }

  std::thread prepare([&served] {
    try {
      served->Prepare(base::Context::Background());
    } catch (...) {
      // What failed is built again by the call that needs it, which reports it.
    }
  });

  if (waiter.Wait() == StopReason::kParentGone) {
    // Nobody is left to receive results: end every call now. Writes to the
    // pipes the parent held must fail quietly rather than kill the process
    // before it has cleaned up.
    ::signal(SIGPIPE, SIG_IGN);
    calls.Stop();
  }
  StopServer(*grpc_server, calls);
  prepare.join();
  return 0;
}

}  // namespace framework::plugin
