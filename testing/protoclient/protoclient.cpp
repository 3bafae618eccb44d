/*
 * Starts a provider process, learns from its standard output where it listens, and opens gRPC
 * stubs to it. The certificates are made before the spawn, because the client's one travels in the
 * child's environment. From then on three threads serve the object: one waits for the exit, and
 * two drain the output pipes into buffers, each with its own mutex and condition variable on which
 * the waiting methods sleep. The stubs exist only after a successful connect, so Shutdown needs
 * one, while Wait, Signal and the captured output work after Launch alone.
 */
#include "testing/protoclient/protoclient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

extern char** environ;

namespace protoclient {
namespace {

namespace fp = framework::plugin;

// 256 << 20 is 268435456 bytes (256 MiB), which still fits an int. It replaces gRPC's default
// receive limit of 4 MiB, which a large provider schema can exceed.
constexpr int kMessageLimit = 256 << 20;

// Reads errno when called, so it must follow the failed call directly. posix_spawn returns its
// error number instead, which is why Spawn formats that one itself.
std::string Errno(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// `running_fd` >= 0: the descriptor that running_notice writes its byte to.
std::vector<std::string> Environment(const Options& opts, const fp::Certificate& client, int running_fd) {
  std::vector<std::pair<std::string, std::string>> set;
  if (opts.cookie) {
    set.emplace_back(fp::kMagicCookieKey, fp::kMagicCookieValue);
  }
  set.emplace_back("PLUGIN_PROTOCOL_VERSIONS", opts.protocol_versions);
  set.emplace_back("PLUGIN_MIN_PORT", "10000");
  set.emplace_back("PLUGIN_MAX_PORT", "25000");
  if (opts.tls) {
    set.emplace_back("PLUGIN_CLIENT_CERT", client.cert_pem);
  }
  if (running_fd >= 0) {
    // The dynamic loader loads a preloaded library ahead of the program's own initialisers. The
    // descriptor number passed beside it is valid in the child because Spawn keeps that descriptor
    // open across the exec.
    set.emplace_back("LD_PRELOAD", PROTOCLIENT_RUNNING_NOTICE);
    set.emplace_back("PROTOCLIENT_RUNNING_FD", std::to_string(running_fd));
  }
  for (const auto& [k, v] : opts.env) {
    // Dropping the earlier entry keeps names unique, so the caller's value beats the defaults
    // above, and the last of several entries with one name in opts.env wins.
    std::erase_if(set, [&k](const auto& kv) { return kv.first == k; });
    set.emplace_back(k, v);
  }
  // What Terraform sets is never inherited from the test's own environment.
  std::set<std::string> replaced = {std::string(fp::kMagicCookieKey), "PLUGIN_CLIENT_CERT"};
  for (const auto& [k, v] : set) {
    replaced.insert(k);
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Whole names are compared: "PATH=/bin" is looked up as PATH. An entry without '=' is taken
    // whole, since substr accepts npos as its length.
    if (!replaced.count(std::string(entry.substr(0, entry.find('='))))) {
      env.emplace_back(entry);
    }
  }
  for (const auto& [k, v] : set) {
    env.push_back(k + "=" + v);
  }
  return env;
}

}  // namespace

base::Result<std::unique_ptr<Provider>> Provider::Launch(const Options& opts) {
  // The constructor is private, so make_unique cannot reach it. The object lives on the heap and
  // never moves, which the threads need because they keep its address.
  std::unique_ptr<Provider> p(new Provider(opts));
  for (auto* cert : {&p->client_, &p->stranger_}) {
    auto made = fp::GenerateCertificate();
    if (!made.ok()) {
      return base::Wrap(made.error(), "client certificate: %w");
    }
    *cert = std::move(made).value();
  }
  if (auto err = p->Spawn()) {
    return err;
  }
  return p;
}

base::Result<std::unique_ptr<Provider>> Provider::Start(const Options& opts) {
  auto p = Launch(opts);
  if (!p.ok()) {
    return p.error();
  }
  // When connecting fails, p is destroyed on return, which kills the process and joins its
  // threads; the error already holds its own copy of the captured stderr.
  if (auto err = opts.interrupt_at_start ? (*p)->ConnectUnderInterrupts() : (*p)->Connect()) {
    return err;
  }
  return p;
}

base::Error Provider::Spawn() {
  int out[2];
  int err[2];
  int running[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of other children started by this process. A stray
  // copy of a write end would hold the pipe open, and its reader would not see the end of output.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      (opts_.interrupt_at_start && ::pipe2(running, O_CLOEXEC) != 0)) {
    return base::New(Errno("pipe"));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (running[1] >= 0) {
    // Onto itself: the child's copy loses close-on-exec, the parent's keeps it.
    posix_spawn_file_actions_adddup2(&actions, running[1], running[1]);
  }

  std::vector<std::string> args = {opts_.binary};
  args.insert(args.end(), opts_.args.begin(), opts_.args.end());
  // These pointers lead into the strings of args, so args must be complete before the loop and
  // stay unchanged until the spawn; the same goes for env and envp. Both arrays must end with a
  // null pointer.
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env = Environment(opts_, client_, running[1]);
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  // Taken before the spawn, so the measured handshake time includes creating the process and
  // loading the binary.
  spawned_ = std::chrono::steady_clock::now();
  int rc = posix_spawn(&pid_, opts_.binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent gives up all its write ends: a pipe reports its end only when the last one is
  // closed, and both Drain and ConnectUnderInterrupts rely on that.
  if (running[1] >= 0) {
    ::close(running[1]);
  }
  // Stored before the result is checked, so the destructor closes it even when the spawn failed.
  running_fd_ = running[0];
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    // Signal then sends nothing, and as no thread has been started, the destructor has nothing to
    // join.
    pid_ = -1;
    return base::New("start " + opts_.binary + ": " + std::strerror(rc));
  }
  int copy = -1;
  if (!opts_.stderr_path.empty()) {
    // If the file cannot be opened, copy stays -1 and the output is kept in memory only. Appending
    // lets several processes in turn write to one file.
    copy = ::open(opts_.stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  // Started last, once pid_ has its final value, because Reap reads it without a lock. From here
  // each reader owns its descriptors and closes them.
  reaper_ = std::thread([this] { Reap(); });
  out_.reader = std::thread([this, fd = out[0]] { Drain(fd, out_, -1); });
  err_.reader = std::thread([this, fd = err[0], copy] { Drain(fd, err_, copy); });
  return {};
}

void Provider::Drain(int fd, Stream& stream, int copy_fd) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero is the end of the output; any error other than an interruption ends the loop in the
    // same way, so eof is set in both cases.
    if (n <= 0) {
      break;
    }
    if (copy_fd >= 0) {
      [[maybe_unused]] ssize_t w = ::write(copy_fd, buf, static_cast<size_t>(n));
    }
    std::lock_guard lock(stream.mu);
    // A zero time point means no newline so far. The reader takes the time itself, so the delay
    // until a waiting Connect wakes up is not counted.
    if (stream.first_newline == std::chrono::steady_clock::time_point{} &&
        std::memchr(buf, '\n', static_cast<size_t>(n)) != nullptr) {
      stream.first_newline = std::chrono::steady_clock::now();
    }
    stream.data.append(buf, static_cast<size_t>(n));
    stream.cv.notify_all();
  }
  ::close(fd);
  if (copy_fd >= 0) {
    ::close(copy_fd);
  }
  std::lock_guard lock(stream.mu);
  stream.eof = true;
  stream.cv.notify_all();
}

base::Error Provider::Connect() {
  if (opts_.debug) {
    return ConnectDebug();
  }
  std::string line;
  {
    std::unique_lock lock(out_.mu);
    bool got = out_.cv.wait_for(lock, opts_.start_timeout, [&] {
      return out_.data.find('\n') != std::string::npos || out_.eof;
    });
    size_t nl = out_.data.find('\n');
    // A complete line is accepted even if stdout has closed since. Without one, eof separates an
    // early end from a timeout. Stderr() locks err_.mu while out_.mu is held, so no code may take
    // the two in the opposite order.
    if (!got || nl == std::string::npos) {
      return base::New(std::string(out_.eof ? "plugin exited before we could connect" : "no handshake in time") +
                       "; stderr: " + Stderr());
    }
    line = out_.data.substr(0, nl);
    time_to_handshake_ = out_.first_newline - spawned_;
  }
  return ConnectManaged(line);
}

base::Error Provider::ConnectUnderInterrupts() {
  // The byte comes once the process runs its own code; a process that dies
  // before closes the pipe.
  pollfd running{running_fd_, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&running, 1, static_cast<int>(opts_.start_timeout.count()))) < 0 && errno == EINTR) {
  }
  char byte;
  // poll also returns 1 when the other end is closed, so the read decides: one byte means the
  // process runs, 0 that it ended first.
  if (ready != 1 || ::read(running_fd_, &byte, 1) != 1) {
    return base::New("the plugin never ran code of its own; stderr: " + Stderr());
  }
  // Connect blocks, so it runs on its own thread while this one sends a signal about every
  // millisecond. The loop sends at least one, and stops when Connect returns, whether it succeeded
  // or not.
  auto connected = std::async(std::launch::async, [this] { return Connect(); });
  do {
    Signal(SIGINT);
  } while (connected.wait_for(1ms) != std::future_status::ready);
  return connected.get();
}

base::Error Provider::ConnectManaged(const std::string& line) {
  // Stored before parsing, so the text can still be read after a line was rejected.
  handshake_text_ = line;
  auto parsed = fp::ParseHandshake(line);
  if (!parsed.ok()) {
    return parsed.error();
  }
  handshake_ = std::move(parsed).value();
  if (handshake_.core_version != fp::kCoreProtocolVersion || handshake_.protocol != "grpc") {
    return base::New("incompatible handshake " + line);
  }
  if (!handshake_.server_cert_der.empty()) {
    auto pem = fp::DerToPem(handshake_.server_cert_der);
    if (!pem.ok()) {
      return base::Wrap(pem.error(), "server certificate: %w");
    }
    server_cert_pem_ = std::move(pem).value();
  }
  // gRPC connects lazily: a refused certificate shows up in the first call on a stub, not in the
  // result of this method.
  Open(Dial(opts_.client_cert));
  return {};
}

base::Error Provider::ConnectDebug() {
  static constexpr std::string_view kMarker = "TF_REATTACH_PROVIDERS='";
  std::string config;
  {
    std::unique_lock lock(out_.mu);
    // Needs out_.mu held. The pipe may deliver the banner in pieces, so the marker alone is not
    // enough; the closing quote and newline must have arrived too.
    auto complete = [&] {
      size_t at = out_.data.find(kMarker);
      return at != std::string::npos && out_.data.find("'\n", at + kMarker.size()) != std::string::npos;
    };
    bool got = out_.cv.wait_for(lock, opts_.start_timeout, [&] { return complete() || out_.eof; });
    if (!got || !complete()) {
      return base::New("no reattach banner; stdout: " + out_.data + "; stderr: " + Stderr());
    }
    // first_newline is not used here, because the first line on stdout need not be the one with
    // the marker.
    time_to_handshake_ = std::chrono::steady_clock::now() - spawned_;
    handshake_text_ = out_.data;
    size_t start = out_.data.find(kMarker) + kMarker.size();
    // Cuts out the text between the quotes: from TF_REATTACH_PROVIDERS='{"a":1}' it takes {"a":1}.
    config = out_.data.substr(start, out_.data.find("'\n", start) - start);
  }
  // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
  // fails the next check. That check also demands exactly one provider, since only the first entry
  // is read.
  nlohmann::json j = nlohmann::json::parse(config, nullptr, false);
  if (!j.is_object() || j.size() != 1 || !j.begin()->contains("Addr")) {
    return base::New("bad reattach config " + config);
  }
  const auto& entry = *j.begin();
  handshake_.app_version = entry.value("ProtocolVersion", 0);
  handshake_.network = entry["Addr"].value("Network", "");
  handshake_.address = entry["Addr"].value("String", "");
  handshake_.protocol = entry.value("Protocol", "");
  Open(Dial(ClientCert::kNone));
  return {};
}

std::shared_ptr<grpc::Channel> Provider::Dial(ClientCert cert) const {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMessageLimit);
  args.SetMaxSendMessageSize(kMessageLimit);
  // Each channel gets its own connection, so a refused one never serves another.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  std::shared_ptr<grpc::ChannelCredentials> creds = grpc::InsecureChannelCredentials();
  // Without a server certificate the channel stays plaintext and `cert` has no effect, as in debug
  // mode.
  if (!server_cert_pem_.empty()) {
    grpc::SslCredentialsOptions tls;
    // The certificate from the handshake is the only root, so a server whose chain does not lead
    // to it is refused.
    tls.pem_root_certs = server_cert_pem_;
    const fp::Certificate* presented = cert == ClientCert::kValid   ? &client_
                                       : cert == ClientCert::kWrong ? &stranger_
                                                                    : nullptr;
    if (presented != nullptr) {
      tls.pem_private_key = presented->key_pem;
      tls.pem_cert_chain = presented->cert_pem;
    }
    creds = grpc::SslCredentials(tls);
    // A socket path is no host name to verify, so the certificate is checked against this name
    // instead.
    args.SetSslTargetNameOverride("localhost");
  }
  // For a Unix socket, /tmp/p.sock becomes unix:/tmp/p.sock; any other address is used as printed.
  std::string target = handshake_.network == "unix" ? "unix:" + handshake_.address : handshake_.address;
  return grpc::CreateCustomChannel(target, creds, args);
}

void Provider::Open(std::shared_ptr<grpc::Channel> channel) {
  provider_ = tfplugin6::Provider::NewStub(channel);
  controller_ = plugin::GRPCController::NewStub(channel);
  stdio_ = plugin::GRPCStdio::NewStub(channel);
  health_ = grpc::health::v1::Health::NewStub(channel);
}

base::Result<int> Provider::Shutdown(std::chrono::milliseconds timeout) {
  grpc::ClientContext ctx;
  // The timeout covers the call and then starts afresh in Wait, so with 20 s this method can take
  // up to about 40 s.
  ctx.set_deadline(std::chrono::system_clock::now() + timeout);
  plugin::Empty req;
  plugin::Empty resp;
  grpc::Status st = controller_->Shutdown(&ctx, req, &resp);
  if (!st.ok()) {
    return base::New("GRPCController/Shutdown: " + st.error_message());
  }
  return Wait(timeout);
}

base::Result<int> Provider::Wait(std::chrono::milliseconds timeout) {
  // One deadline covers the exit and both streams, so the three waits together stay within the
  // timeout.
  auto until = std::chrono::steady_clock::now() + timeout;
  int status;
  {
    std::unique_lock lock(exit_mu_);
    if (!exit_cv_.wait_until(lock, until, [this] { return exit_status_.has_value(); })) {
      return base::New("provider still running after " + std::to_string(timeout.count()) + " ms");
    }
    status = *exit_status_;
  }
  if (status < 0) {
    return base::New("waiting for provider " + std::to_string(pid_) + " failed");
  }
  // The exit comes before the reader has drained what the process wrote last.
  for (Stream* s : {&out_, &err_}) {
    std::unique_lock lock(s->mu);
    // A child of the provider that inherited the pipe can hold it open after the exit, hence the
    // time limit here as well.
    if (!s->cv.wait_until(lock, until, [s] { return s->eof; })) {
      return base::New("provider exited, its output still open after " + std::to_string(timeout.count()) + " ms");
    }
  }
  return status;
}

void Provider::Reap() {
  // Waited for without reaping: until the lock below is held the pid stays
  // taken, so Signal never reaches a process that got the number since.
  siginfo_t info{};
  int rc;
  while ((rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(exit_mu_);
  if (rc != 0) {
    exit_status_ = -1;
  } else {
    ::waitpid(pid_, nullptr, 0);
    // An exit with code 3 gives 3, and death by SIGKILL (9) gives 137. Reaping and setting the
    // status under one lock lets Signal see either a pid still held or a finished process.
    exit_status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  }
  exit_cv_.notify_all();
}

void Provider::Signal(int sig) {
  std::lock_guard lock(exit_mu_);
  // The pid must be positive: kill with -1 would reach every process the user may signal, and 0
  // the caller's own group.
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, sig);
  }
}

std::string Provider::Stdout() const {
  // A copy is returned under the lock, since the reader may still append and move the buffer.
  std::lock_guard lock(out_.mu);
  return out_.data;
}

std::string Provider::Stderr() const {
  std::lock_guard lock(err_.mu);
  return err_.data;
}

bool Provider::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout, size_t times) const {
  // Only whole lines count, so that a caller can parse the one it waited for.
  auto lines = [&] {
    size_t n = 0;
    for (size_t at = err_.data.find(text); at != std::string::npos; at = err_.data.find(text, at + 1)) {
      // If no newline follows this match, none follows a later one either, so counting can stop.
      if (err_.data.find('\n', at + text.size()) == std::string::npos) {
        break;
      }
      ++n;
    }
    return n;
  };
  std::unique_lock lock(err_.mu);
  // The end of stderr stops the wait early, as no more lines can come; the second count then tells
  // success from a process that ended with too few.
  return err_.cv.wait_for(lock, timeout, [&] { return lines() >= times || err_.eof; }) && lines() >= times;
}

Provider::~Provider() {
  // The kill must precede the joins: the reaper returns only when the process ends, and the
  // readers only when its output closes. The joins in turn must finish before the mutexes and
  // buffers the threads use are destroyed.
  Signal(SIGKILL);
  if (running_fd_ >= 0) {
    ::close(running_fd_);
  }
  for (std::thread* t : {&reaper_, &out_.reader, &err_.reader}) {
    if (t->joinable()) {
      t->join();
    }
  }
}

}  // namespace protoclient
