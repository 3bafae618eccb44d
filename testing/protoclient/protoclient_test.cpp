/*
 * Starts a real provider binary as a child process and checks it from outside, through its
 * handshake text, gRPC services, stderr log, exit code and socket directory. Fake builds the
 * options and MustStart turns them into a running Provider, whose stubs then carry the calls. What
 * happens inside the process is visible only through its log, so the cancellation tests first wait
 * for a log line that proves a call has arrived, then act, then read the outcome. BlockedRead
 * holds such a call open on its own thread. The Provider must outlive the stubs, threads and
 * references that a test takes from it.
 */
#include "testing/protoclient/protoclient.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace protoclient {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The cancellation and log tests read the provider's own log lines from stderr, so logging is
// turned on here. Tests add further variables behind this entry.
Options Fake() {
  Options o;
  o.binary = FAKE_PROVIDER;
  o.env = {{"TF_LOG", "trace"}};
  return o;
}

// ASSERT_* needs a function that returns void, so a failed start is recorded with EXPECT_TRUE and
// reported as a null pointer. The caller has to check the pointer before using it.
std::unique_ptr<Provider> MustStart(const Options& opts) {
  auto p = Provider::Start(opts);
  EXPECT_TRUE(p.ok()) << p.error().Message();
  return p.ok() ? std::move(p).value() : nullptr;
}

// Only a bound against a hang: every call here answers in milliseconds, on a loaded machine in seconds.
void Deadline(grpc::ClientContext& ctx, std::chrono::milliseconds d = 20s) {
  // The deadline is a point in time, not a duration, so it starts to run here and belongs right
  // before the call.
  ctx.set_deadline(std::chrono::system_clock::now() + d);
}

// The tests use this as their probe that the provider still serves. It builds a new context each
// time because gRPC allows a ClientContext for one call only. Callers that need just the status
// leave out `resp`, and the answer goes to `local`.
grpc::Status Schema(tfplugin6::Provider::Stub& stub, tfplugin6::GetProviderSchema::Response* resp = nullptr) {
  grpc::ClientContext ctx;
  Deadline(ctx);
  tfplugin6::GetProviderSchema::Response local;
  return stub.GetProviderSchema(&ctx, {}, resp ? resp : &local);
}

// Works from the address in the handshake, not from the file system, so an address of
// /tmp/a/b/sock gives /tmp/a/b whether or not the socket exists.
std::string SocketDirOf(const Provider& p) {
  return std::filesystem::path(p.handshake().address).parent_path().string();
}

TEST(HandshakeTest, LineAndServerCertificateAreWhatTerraformAccepts) {
  // mkdtemp overwrites the six X characters in place, which is why this is a writable array and
  // not a pointer to a literal.
  char parent[] = "/tmp/sockdirXXXXXX";
  ASSERT_NE(mkdtemp(parent), nullptr);
  Options opts = Fake();
  opts.env.emplace_back("PLUGIN_UNIX_SOCKET_DIR", parent);
  auto p = MustStart(opts);
  ASSERT_TRUE(p);

  const std::string& line = p->handshake_text();
  // regex_match has to cover the whole text, so a trailing newline would fail. The last class has
  // no '=', which means the certificate must be base64 without padding.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(1\|6\|unix\|/[^|]+\|grpc\|[A-Za-z0-9+/]{51,})"))) << line;
  // rfind with position 0 tests for a prefix: it gives 0 on a match and npos otherwise. The added
  // slash keeps a sibling whose name merely begins with `parent` from matching.
  EXPECT_EQ(p->handshake().address.rfind(std::string(parent) + "/", 0), 0u) << p->handshake().address;
  struct stat st {};
  ASSERT_EQ(stat(SocketDirOf(*p).c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits: the owner has
  // full access, group and others have none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string& der = p->handshake().server_cert_der;
  // d2i_X509 moves this pointer past the bytes it consumed. It starts at the front of `der` and
  // must end exactly at its end, which is checked below.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &bytes, long(der.size())), X509_free);
  ASSERT_TRUE(cert);
  EXPECT_EQ(bytes, reinterpret_cast<const unsigned char*>(der.data()) + der.size()) << "no trailing bytes";
  // The flag stops OpenSSL from falling back to the subject's common name. The result is 1 for a
  // match, 0 for none and negative for an error, so it is compared with 1 and not taken as a bool.
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr), 1)
      << "Go checks the SAN only";
  // A get0 function lends its result: the key belongs to `cert` and must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  ASSERT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char group[64] = {};
  EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_verify(cert.get(), key), 1) << "self-signed";
  EXPECT_TRUE(X509_get_extended_key_usage(cert.get()) & XKU_SSL_SERVER);

  int days = 0;
  int secs = 0;
  // A null start time means now, and the result is the target minus now. A certificate valid since
  // 30 seconds ago gives 0 days and -30 seconds, which lies within the accepted -60 to -20.
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, nullptr, X509_get0_notBefore(cert.get())), 1);
  EXPECT_EQ(days, 0);
  EXPECT_LE(secs, -20) << "backdated against clock skew";
  EXPECT_GE(secs, -60);
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, nullptr, X509_get0_notAfter(cert.get())), 1);
  EXPECT_GE(days, 300);
  // ASN1_INTEGER_to_BN allocates a new number, so this one is owned and freed. Leading zero bits
  // shorten a random serial, so the test asks for more than 64 bits instead of exactly 128.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(ASN1_INTEGER_to_BN(X509_get_serialNumber(cert.get()), nullptr),
                                                      BN_free);
  EXPECT_GT(BN_num_bits(serial.get()), 64) << "random 128-bit serial";

  ASSERT_TRUE(Schema(p->provider()).ok());
  // Stdout is compared only after the exit, so that anything printed while serving or stopping
  // would show up too. The handshake text comes without its newline, which the comparison adds
  // back.
  ASSERT_TRUE(p->Shutdown().ok());
  EXPECT_EQ(p->Stdout(), line + "\n") << "exactly one stdout line";
  // rmdir removes a directory only when it is empty, so this relies on the provider having removed
  // its own socket directory underneath.
  rmdir(parent);
}

TEST(HandshakeTest, WithoutClientCertServesPlaintextWithEmptyCertField) {
  Options opts = Fake();
  opts.tls = false;
  auto p = MustStart(opts);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->handshake().server_cert_der.empty());
  // The separator before the certificate field stays even when the field is empty, so the line
  // ends in '|'.
  EXPECT_EQ(p->handshake_text().back(), '|');
  EXPECT_TRUE(Schema(p->provider()).ok());
}

TEST(TLSTest, OnlyTheAnnouncedClientCertificateIsServed) {
  auto p = MustStart(Fake());
  ASSERT_TRUE(p);
  struct Case {
    const char* name;
    ClientCert cert;
    bool served;
  };
  // The accepted certificate comes last, which also shows that the same process goes on serving
  // after it has turned two clients away.
  const Case cases[] = {
      {"no client certificate", ClientCert::kNone, false},
      {"a certificate the provider was not told about", ClientCert::kWrong, false},
      {"the certificate from PLUGIN_CLIENT_CERT", ClientCert::kValid, true},
  };
  for (const auto& c : cases) {
    auto stub = tfplugin6::Provider::NewStub(p->Dial(c.cert));
    tfplugin6::GetProviderSchema::Response resp;
    grpc::Status st = Schema(*stub, &resp);
    EXPECT_EQ(st.ok(), c.served) << c.name << ": " << st.error_message();
    // A refused call leaves the response untouched, so has_provider must agree with the status.
    EXPECT_EQ(resp.has_provider(), c.served) << c.name;
  }
}

TEST(StartTest, RefusesToServeWithoutTheCookieOrWithABadClientCert) {
  const std::string kHint = "This binary is a plugin. These are not meant to be executed directly.";
  struct Case {
    const char* name;
    bool cookie;
    // Added behind the variables from Fake. The wrong cookie is passed this way, with `cookie`
    // itself switched off.
    std::vector<std::pair<std::string, std::string>> env;
    std::string want_stderr;
  };
  const Case cases[] = {
      {"cookie missing", false, {}, kHint},
      {"cookie wrong", false, {{"TF_PLUGIN_MAGIC_COOKIE", "0000"}}, kHint},
      {"client cert not PEM", true, {{"PLUGIN_CLIENT_CERT", "garbage"}}, "PLUGIN_CLIENT_CERT holds no usable"},
  };
  for (const auto& c : cases) {
    Options opts = Fake();
    opts.cookie = c.cookie;
    opts.env.insert(opts.env.end(), c.env.begin(), c.env.end());
    // Launch is used in place of Start because these processes are expected to exit without a
    // handshake. Stdout must stay empty, as a parent process would try to read anything there as
    // one.
    auto p = Provider::Launch(opts);
    ASSERT_TRUE(p.ok()) << p.error().Message();
    auto code = (*p)->Wait(20s);
    ASSERT_TRUE(code.ok()) << c.name << ": " << code.error().Message();
    EXPECT_EQ(*code, 1) << c.name;
    EXPECT_EQ((*p)->Stdout(), "") << c.name;
    EXPECT_THAT((*p)->Stderr(), HasSubstr(c.want_stderr)) << c.name;
  }
}

// Ctrl-C reaches Terraform's whole process group, also while it starts a
// plugin: from the moment the process runs code of its own until it serves.
TEST(StartTest, CtrlCWhileStartingLeavesAManagedPluginServing) {
  Options opts = Fake();
  opts.interrupt_at_start = true;
  auto p = MustStart(opts);
  ASSERT_TRUE(p);
  EXPECT_TRUE(Schema(p->provider()).ok());
  EXPECT_EQ(p->Shutdown().value(), 0);
}

TEST(LifecycleTest, ShutdownWhenIdleExitsZeroWithoutAGraceAndRemovesTheSocketDir) {
  auto p = MustStart(Fake());
  ASSERT_TRUE(p);
  ASSERT_TRUE(Schema(p->provider()).ok());
  std::string dir = SocketDirOf(*p);
  // Checked while the provider runs, so that the missing directory after the exit proves a removal
  // and not a wrong path.
  ASSERT_TRUE(std::filesystem::exists(dir));
  auto code = p->Shutdown();
  ASSERT_TRUE(code.ok()) << code.error().Message();
  EXPECT_EQ(*code, 0);
  // The provider logs this text when it stops while calls are running, as the SIGTERM test further
  // down expects. Without it, the finished schema call was not counted as still in flight.
  EXPECT_THAT(p->Stderr(), Not(HasSubstr("calls in flight")));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// Terraform opens the stdio stream at every start; it must exist, carry
// nothing, and not hold up the exit.
TEST(LifecycleTest, TheStdioStreamIsServedEmptyAndEndsAtShutdown) {
  auto p = MustStart(Fake());
  ASSERT_TRUE(p);
  // This context gets no deadline: the end of the stream has to come from the shutdown, not from a
  // timer on the client.
  grpc::ClientContext ctx;
  auto stream = p->stdio().StreamStdio(&ctx, google::protobuf::Empty());
  // An ordinary call must get through while the stream is open.
  ASSERT_TRUE(Schema(p->provider()).ok());
  int messages = 0;
  // Read blocks until a message arrives or the stream ends, and the stream ends through the
  // Shutdown below, so the two need separate threads. `messages` is a plain int because the test
  // reads it only after join.
  std::thread reader([&] {
    for (plugin::StdioData data; stream->Read(&data);) {
      ++messages;
    }
  });
  auto code = p->Shutdown();
  reader.join();
  // Finish gives the final status once Read has returned false. A shutdown may end the stream with
  // one status or another, so just UNIMPLEMENTED, which would mean that the service does not
  // exist, is ruled out.
  grpc::Status st = stream->Finish();
  EXPECT_NE(st.error_code(), grpc::StatusCode::UNIMPLEMENTED) << st.error_message();
  EXPECT_EQ(messages, 0);
  ASSERT_TRUE(code.ok()) << code.error().Message();
  EXPECT_EQ(*code, 0);
  EXPECT_THAT(p->Stderr(), Not(HasSubstr("calls in flight")));
}

// Whether the process ignores `sig`: the kernel then drops it as it is sent.
bool Ignores(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) {
      // SigIgn is a hexadecimal mask in which signal n has bit n-1: SIGINT (2) is bit 1 or 0x2,
      // SIGTERM (15) is bit 14 or 0x4000. The 7 skips the label, and stoull skips the tab after
      // it.
      return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    }
  }
  // A process that is already gone has no status file and ends up here too, so false does not
  // prove that the process is alive.
  return false;
}

TEST(LifecycleTest, Signals) {
  struct Case {
    const char* name;
    bool debug;
    int sig;
    bool exits;
  };
  const Case cases[] = {
      {"managed mode ignores Ctrl-C", false, SIGINT, false},
      {"managed mode stops cleanly on SIGTERM", false, SIGTERM, true},
      {"debug mode ends on Ctrl-C", true, SIGINT, true},
      {"debug mode ends on SIGTERM", true, SIGTERM, true},
  };
  for (const auto& c : cases) {
    Options opts = Fake();
    opts.debug = c.debug;
    // The mode is set on both sides: `debug` in the options for this client, and the argument for
    // the process.
    if (c.debug) {
      opts.args = {"-debug"};
    }
    auto p = MustStart(opts);
    ASSERT_TRUE(p) << c.name;
    std::string dir = SocketDirOf(*p);
    // Checked before the signal is sent. A process that ignores a signal gives no event to wait
    // for, and a call that succeeds right afterwards could simply have been quicker than the
    // signal's effect.
    EXPECT_EQ(Ignores(p->pid(), c.sig), !c.exits) << c.name;
    p->Signal(c.sig);
    if (c.exits) {
      auto code = p->Wait(20s);
      ASSERT_TRUE(code.ok()) << c.name << ": " << code.error().Message();
      EXPECT_EQ(*code, 0) << c.name;
      EXPECT_FALSE(std::filesystem::exists(dir)) << c.name;
    } else {
      EXPECT_TRUE(Schema(p->provider()).ok()) << c.name;
      EXPECT_EQ(p->Shutdown().value(), 0) << c.name;
    }
  }
}

TEST(DebugModeTest, PrintsReattachConfigAndServesPlaintextWithoutCookie) {
  Options opts = Fake();
  opts.cookie = false;
  opts.debug = true;
  opts.args = {"-debug"};
  auto p = MustStart(opts);
  ASSERT_TRUE(p);
  const std::string& out = p->handshake_text();
  EXPECT_EQ(out.rfind("Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment "
                      "variable with the following:\n\n\tTF_REATTACH_PROVIDERS='",
                      0),
            0u)
      << out;
  // The JSON lies between the first and the last single quote. In X='{"a":1}' the quotes are at 2
  // and 10, so start is 3 and the length 10 - 3 = 7. Searching from the end for the last one
  // allows for single quotes inside the JSON.
  size_t start = out.find('\'') + 1;
  auto config = nlohmann::json::parse(out.substr(start, out.rfind('\'') - start));
  // at() throws when a key is missing, which fails the test, whereas operator[] on a const object
  // needs the key to exist.
  const auto& entry = config.at("registry.terraform.io/quorvex/fake");
  EXPECT_EQ(entry.at("Protocol"), "grpc");
  EXPECT_EQ(entry.at("ProtocolVersion"), 6);
  EXPECT_EQ(entry.at("Pid"), p->pid());
  EXPECT_EQ(entry.at("Test"), true);
  EXPECT_EQ(entry.at("Addr").at("Network"), "unix");
  EXPECT_TRUE(std::filesystem::exists(entry.at("Addr").at("String").get<std::string>()));
  EXPECT_TRUE(Schema(p->provider()).ok());
  EXPECT_EQ(p->Shutdown().value(), 0);
}

// A ReadResource of fake_block on its own thread. Tests act once the provider
// has logged "read blocking", and end the call themselves: its deadline is only
// a bound, never what a test waits for.
struct BlockedRead {
  // The deadline is set before the thread starts, as the context must not change once the call is
  // under way. Its 60 seconds exceed the 20-second waits in the tests, so it cannot end a call
  // that a test still watches. The thread keeps `this`, so the object must stay where it is in
  // memory.
  explicit BlockedRead(Provider& p) {
    Deadline(ctx, 60s);
    call = std::async(std::launch::async, [this, &p] {
      tfplugin6::ReadResource::Request req;
      req.set_type_name("fake_block");
      return p.provider().ReadResource(&ctx, req, &resp);
    });
  }
  // The thread uses ctx, resp and the Provider, so it has to finish before any of them goes away.
  // Cancelling first keeps a failed assertion from waiting out the deadline. After get() the
  // future is no longer valid, and there is nothing left to wait for.
  ~BlockedRead() {
    ctx.TryCancel();
    if (call.valid()) {
      call.wait();
    }
  }
  grpc::ClientContext ctx;
  tfplugin6::ReadResource::Response resp;
  // get() works once. It also marks the point from which `resp` may be read, as the thread writes
  // to it until then.
  std::future<grpc::Status> call;
};

// The first line the fake logged with `message`, as JSON (null if none).
nlohmann::json LogLine(const std::string& log, std::string_view message) {
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    // With exceptions turned off, a line that is not JSON gives a discarded value, which is_object
    // rejects, so plain text in the log is skipped. The message is compared as a whole, not as a
    // substring.
    auto j = nlohmann::json::parse(l, nullptr, false);
    if (j.is_object() && j.value("@message", "") == message) {
      return j;
    }
  }
  // Calling value() on this null throws, so callers first wait for the line or for the exit, or
  // check is_object.
  return nullptr;
}

// A failed ASSERT in this helper, as in Configure and ExpectCanceled, returns from the helper
// only, and the calling test carries on.
void Stop(Provider& p) {
  grpc::ClientContext ctx;
  Deadline(ctx);
  tfplugin6::StopProvider::Response stopped;
  ASSERT_TRUE(p.provider().StopProvider(&ctx, {}, &stopped).ok());
  EXPECT_EQ(stopped.error(), "");
}

void Configure(Provider& p) {
  grpc::ClientContext ctx;
  Deadline(ctx);
  tfplugin6::ConfigureProvider::Response configured;
  ASSERT_TRUE(p.provider().ConfigureProvider(&ctx, {}, &configured).ok());
}

void ExpectCanceled(BlockedRead& read) {
  // get() waits for the call to end and uses up the future, so a read can be passed here once.
  ASSERT_TRUE(read.call.get().ok()) << "a provider failure is a diagnostic, not a gRPC error";
  ASSERT_EQ(read.resp.diagnostics_size(), 1);
  EXPECT_EQ(read.resp.diagnostics(0).detail(), "context canceled");
}

// A stop ends every call in flight and every call that begins after it, as
// gRPC may hand a call that Terraform sent before its stop to a thread later.
TEST(CancellationTest, StopProviderEndsEveryCallInFlightAndEveryLaterOne) {
  auto p = MustStart(Fake());
  ASSERT_TRUE(p);
  constexpr int kCalls = 8;  // also proves the calls run in parallel
  std::vector<std::unique_ptr<BlockedRead>> reads;
  for (int i = 0; i < kCalls; ++i) {
    reads.push_back(std::make_unique<BlockedRead>(*p));
  }
  // None of these reads returns before the stop, so eight such lines can appear only if eight
  // calls run at once. Calls served one after another would stay at a single line until the time
  // ran out.
  ASSERT_TRUE(p->WaitForStderr("\"ended\":false", 20s, kCalls)) << p->Stderr();
  Stop(*p);
  for (auto& read : reads) {
    ExpectCanceled(*read);
  }
  EXPECT_THAT(p->Stderr(), HasSubstr("\"stop requested\""));

  // Begun after the stop: ended before it starts waiting.
  BlockedRead late(*p);
  ExpectCanceled(late);
  // The first eight reads logged false here, so a true can come only from the late one.
  EXPECT_TRUE(p->WaitForStderr("\"ended\":true", 20s)) << p->Stderr();
}

// A process that Terraform starts serves one run, so a stop holds for good,
// even against a configure that gRPC hands to a thread after it. In debug
// mode the next run configures the provider first, and its calls run again.
TEST(CancellationTest, AConfigureRenewsAStoppedProviderOnlyInDebugMode) {
  enum class Configured { kAfterTheStop, kRacingTheStop };
  struct Case {
    const char* name;
    bool debug;
    Configured configured;
    int processes;  // a race decided in a fresh process each time
    bool serves_again;
  };
  const Case cases[] = {
      {"managed: a configure after the stop", false, Configured::kAfterTheStop, 1, false},
      {"managed: a configure racing the stop", false, Configured::kRacingTheStop, 10, false},
      {"debug: the next configure", true, Configured::kAfterTheStop, 1, true},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < c.processes; ++i) {
      // Assertions inside Stop, Configure and ExpectCanceled report the helper's own position. The
      // trace adds which case and which process it was.
      SCOPED_TRACE(std::string(c.name) + ", process " + std::to_string(i + 1));
      Options opts = Fake();
      opts.debug = c.debug;
      if (c.debug) {
        opts.args = {"-debug"};
      }
      auto p = MustStart(opts);
      ASSERT_TRUE(p);
      if (c.configured == Configured::kAfterTheStop) {
        Stop(*p);
        Configure(*p);
      } else {
        auto stopped = std::async(std::launch::async, [&p] { Stop(*p); });
        auto configured = std::async(std::launch::async, [&p] { Configure(*p); });
        // Both calls must be over before the next read begins, so that it meets the settled
        // outcome of the race and not the race itself.
        stopped.get();
        configured.get();
      }
      BlockedRead read(*p);
      ASSERT_TRUE(p->WaitForStderr("\"read blocking\"", 20s)) << p->Stderr();
      // True means that the read found its context already ended, so the configure did not bring
      // the provider back.
      bool ended = LogLine(p->Stderr(), "read blocking").value("ended", false);
      EXPECT_EQ(ended, !c.serves_again) << p->Stderr();
      // In a renewed provider the read really blocks, and a second stop ends it. Both outcomes
      // then finish with the same canceled diagnostic.
      if (!ended) {
        Stop(*p);
      }
      ExpectCanceled(read);
    }
  }
}

TEST(CancellationTest, AnAbandonedCallEndsItsContext) {
  auto p = MustStart(Fake());
  ASSERT_TRUE(p);
  BlockedRead read(*p);
  ASSERT_TRUE(p->WaitForStderr("\"read blocking\"", 20s)) << p->Stderr();
  read.ctx.TryCancel();
  // The client gets CANCELLED from its own cancellation, whatever the provider does. The log line
  // awaited next is what shows that the provider noticed.
  EXPECT_EQ(read.call.get().error_code(), grpc::StatusCode::CANCELLED);
  ASSERT_TRUE(p->WaitForStderr("\"read ended\"", 20s)) << p->Stderr();
  EXPECT_EQ(LogLine(p->Stderr(), "read ended").value("error", ""), "context canceled") << p->Stderr();
  // Rules out that the context ended through a stop of the whole provider instead of through this
  // one call.
  EXPECT_THAT(p->Stderr(), Not(HasSubstr("stop requested")));
}

TEST(CancellationTest, TheCallDeadlineBoundsItsContext) {
  auto p = MustStart(Fake());
  ASSERT_TRUE(p);
  BlockedRead read(*p);
  ASSERT_TRUE(p->WaitForStderr("\"read blocking\"", 20s)) << p->Stderr();
  // A missing deadline_ms becomes -1 and fails the check for more than 0. The upper bound is
  // BlockedRead's 60 seconds in milliseconds, which passing time can only reduce.
  auto left = LogLine(p->Stderr(), "read blocking").value("deadline_ms", -1);
  EXPECT_GT(left, 0) << p->Stderr();
  EXPECT_LE(left, 60000);
}

TEST(CancellationTest, SIGTERMGivesCallsInFlightAGraceThenCancelsThem) {
  auto p = MustStart(Fake());
  ASSERT_TRUE(p);
  BlockedRead read(*p);
  ASSERT_TRUE(p->WaitForStderr("\"read blocking\"", 20s)) << p->Stderr();
  // Taken before the signal is sent, so the measured time includes the whole grace period and
  // cannot come out shorter than it.
  auto start = std::chrono::steady_clock::now();
  p->Signal(SIGTERM);
  // The 20 seconds are well below the read's 60-second deadline, so an exit in time means that the
  // provider cancelled the call and did not wait for the deadline.
  auto code = p->Wait(20s);
  ASSERT_TRUE(code.ok()) << code.error().Message();
  EXPECT_EQ(*code, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "the call had its grace period";
  EXPECT_THAT(p->Stderr(), HasSubstr("\"Stopping with calls in flight\""));
  EXPECT_EQ(LogLine(p->Stderr(), "read ended").value("error", ""), "context canceled") << p->Stderr();
}

TEST(ConversionTest, FailuresBecomeDiagnosticsAndTextIsValidUTF8) {
  auto p = MustStart(Fake());
  ASSERT_TRUE(p);
  // U+FFFD in UTF-8, the character that stands in for bytes that are not valid text. Protobuf
  // string fields must hold valid UTF-8, so such bytes cannot be passed on as they are.
  const std::string kReplacement = "\xef\xbf\xbd";

  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    tfplugin6::ValidateResourceConfig::Request req;
    req.set_type_name("fake_throw");
    tfplugin6::ValidateResourceConfig::Response resp;
    // The call itself succeeds although the provider failed: the failure travels in the response,
    // prefixed with the name of the RPC.
    ASSERT_TRUE(p->provider().ValidateResourceConfig(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 1);
    EXPECT_EQ(resp.diagnostics(0).severity(), tfplugin6::Diagnostic::ERROR);
    EXPECT_THAT(resp.diagnostics(0).detail(), HasSubstr("ValidateResourceConfig: boom " + kReplacement));
  }
  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    tfplugin6::ValidateProviderConfig::Response resp;
    ASSERT_TRUE(p->provider().ValidateProviderConfig(&ctx, {}, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 1);
    const auto& d = resp.diagnostics(0);
    EXPECT_EQ(d.severity(), tfplugin6::Diagnostic::WARNING);
    EXPECT_EQ(d.summary(), "odd " + kReplacement + " summary");
    // One path covers the three kinds of step: an attribute name, a list index and a map key. The
    // key is text as well, so it is repaired like the summary.
    ASSERT_EQ(d.attribute().steps_size(), 3);
    EXPECT_EQ(d.attribute().steps(0).attribute_name(), "retry");
    EXPECT_EQ(d.attribute().steps(1).element_key_int(), 2);
    EXPECT_EQ(d.attribute().steps(2).element_key_string(), "k" + kReplacement);
  }
  {
    tfplugin6::GetProviderSchema::Response resp;
    ASSERT_TRUE(Schema(p->provider(), &resp).ok());
    EXPECT_EQ(resp.provider().block().description(), "fake provider " + kReplacement);
    EXPECT_TRUE(resp.provider().block().attributes(1).sensitive());
    EXPECT_EQ(resp.provider().block().block_types(0).nesting(), tfplugin6::Schema::NestedBlock::LIST);
    EXPECT_EQ(resp.resource_schemas().at("fake_thing").version(), 1);
    EXPECT_TRUE(resp.server_capabilities().get_provider_schema_optional());
  }
  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    tfplugin6::CallFunction::Response resp;
    // An RPC that is not offered fails with a gRPC status, unlike a provider failure, which
    // arrives as a diagnostic.
    EXPECT_EQ(p->provider().CallFunction(&ctx, {}, &resp).error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    grpc::health::v1::HealthCheckRequest req;
    // The gRPC health service answers per service name, so the name has to be one that the
    // provider has registered.
    req.set_service("plugin");
    grpc::health::v1::HealthCheckResponse resp;
    ASSERT_TRUE(p->health().Check(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.status(), grpc::health::v1::HealthCheckResponse::SERVING);
  }
}

// Identity travels through every RPC that carries it, and its absence stays absence.
TEST(ConversionTest, IdentityRoundTrips) {
  auto p = MustStart(Fake());
  ASSERT_TRUE(p);
  // A hex escape in C++ takes in all the hex digits that follow. This literal works because 'i'
  // and 'x' are none; an attribute name starting with a to f would need the string split after the
  // escape.
  const std::string kIdentity = "\x81\xa2id\xa1x";  // msgpack {"id": "x"}
  auto identity = [&] {
    tfplugin6::ResourceIdentityData d;
    d.mutable_identity_data()->set_msgpack(kIdentity);
    return d;
  };
  auto& stub = p->provider();
  for (bool with : {true, false}) {
    SCOPED_TRACE(with ? "with identity" : "without identity");
    {
      grpc::ClientContext ctx;
      Deadline(ctx);
      tfplugin6::ReadResource::Request req;
      req.set_type_name("fake_thing");
      // 0x80 is an empty map in msgpack, the smallest state that is still an object.
      req.mutable_current_state()->set_msgpack("\x80");
      req.set_private_("p");
      // Calling mutable_current_identity() is enough to make the field present, even if nothing is
      // written to it. It therefore stays inside the condition, or the case without identity would
      // send an empty one.
      if (with) *req.mutable_current_identity() = identity();
      tfplugin6::ReadResource::Response resp;
      ASSERT_TRUE(stub.ReadResource(&ctx, req, &resp).ok());
      EXPECT_EQ(resp.new_state().msgpack(), "\x80");
      EXPECT_EQ(resp.private_(), "p");
      EXPECT_EQ(resp.has_new_identity(), with);
      if (with) {
        EXPECT_EQ(resp.new_identity().identity_data().msgpack(), kIdentity);
      }
    }
    {
      grpc::ClientContext ctx;
      Deadline(ctx);
      tfplugin6::PlanResourceChange::Request req;
      req.set_type_name("fake_thing");
      req.mutable_proposed_new_state()->set_msgpack("\x80");
      if (with) *req.mutable_prior_identity() = identity();
      tfplugin6::PlanResourceChange::Response resp;
      ASSERT_TRUE(stub.PlanResourceChange(&ctx, req, &resp).ok());
      EXPECT_EQ(resp.has_planned_identity(), with);
      ASSERT_EQ(resp.requires_replace_size(), 1);
      EXPECT_EQ(resp.requires_replace(0).steps(0).attribute_name(), "name");
      EXPECT_FALSE(resp.legacy_type_system());
    }
    {
      grpc::ClientContext ctx;
      Deadline(ctx);
      tfplugin6::ApplyResourceChange::Request req;
      req.set_type_name("fake_thing");
      req.mutable_planned_state()->set_msgpack("\x80");
      if (with) *req.mutable_planned_identity() = identity();
      tfplugin6::ApplyResourceChange::Response resp;
      ASSERT_TRUE(stub.ApplyResourceChange(&ctx, req, &resp).ok());
      EXPECT_EQ(resp.has_new_identity(), with);
    }
    {
      grpc::ClientContext ctx;
      Deadline(ctx);
      tfplugin6::ImportResourceState::Request req;
      req.set_type_name("fake_thing");
      req.set_id("x");
      if (with) *req.mutable_identity() = identity();
      tfplugin6::ImportResourceState::Response resp;
      ASSERT_TRUE(stub.ImportResourceState(&ctx, req, &resp).ok());
      ASSERT_EQ(resp.imported_resources_size(), 1);
      EXPECT_EQ(resp.imported_resources(0).type_name(), "fake_thing");
      EXPECT_EQ(resp.imported_resources(0).state().json(), "{\"id\":\"x\"}");
      EXPECT_EQ(resp.imported_resources(0).has_identity(), with);
    }
    {
      grpc::ClientContext ctx;
      Deadline(ctx);
      tfplugin6::MoveResourceState::Request req;
      req.set_target_type_name("fake_thing");
      req.mutable_source_state()->set_json("{}");
      // The source identity is set as raw JSON, while the identities in the requests above are
      // msgpack.
      if (with) req.mutable_source_identity()->set_json("{\"id\":\"x\"}");
      tfplugin6::MoveResourceState::Response resp;
      ASSERT_TRUE(stub.MoveResourceState(&ctx, req, &resp).ok());
      EXPECT_EQ(resp.has_target_identity(), with);
    }
  }
  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    tfplugin6::GetResourceIdentitySchemas::Response resp;
    ASSERT_TRUE(stub.GetResourceIdentitySchemas(&ctx, {}, &resp).ok());
    const auto& schema = resp.identity_schemas().at("fake_thing");
    EXPECT_EQ(schema.version(), 1);
    ASSERT_EQ(schema.identity_attributes_size(), 1);
    // The type is itself JSON, so the inner quotes are part of the value.
    EXPECT_EQ(schema.identity_attributes(0).type(), "\"string\"");
    EXPECT_TRUE(schema.identity_attributes(0).required_for_import());
  }
  {
    grpc::ClientContext ctx;
    Deadline(ctx);
    tfplugin6::UpgradeResourceIdentity::Request req;
    req.set_type_name("fake_thing");
    req.mutable_raw_identity()->set_json("{\"id\":\"x\"}");
    tfplugin6::UpgradeResourceIdentity::Response resp;
    ASSERT_TRUE(stub.UpgradeResourceIdentity(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.upgraded_identity().identity_data().json(), "{\"id\":\"x\"}");
  }
}

TEST(LogTest, CallLinesCarryTheRequestFields) {
  auto p = MustStart(Fake());
  ASSERT_TRUE(p);
  grpc::ClientContext ctx;
  Deadline(ctx);
  tfplugin6::ConfigureProvider::Request req;
  req.set_terraform_version("1.11.4");
  req.mutable_config()->set_msgpack("\x80");
  tfplugin6::ConfigureProvider::Response resp;
  ASSERT_TRUE(p->provider().ConfigureProvider(&ctx, req, &resp).ok());
  // Once the process has exited its log is complete, so the line can be looked up without waiting
  // for it.
  EXPECT_EQ(p->Shutdown().value(), 0);
  nlohmann::json line = LogLine(p->Stderr(), "configured");
  ASSERT_TRUE(line.is_object()) << p->Stderr();
  EXPECT_EQ(line["@level"], "info");
  EXPECT_EQ(line["@module"], "provider");
  EXPECT_EQ(line["tf_rpc"], "ConfigureProvider");
  EXPECT_EQ(line["tf_provider_addr"], "registry.terraform.io/quorvex/fake");
  EXPECT_EQ(line["terraform_version"], "1.11.4");
  // A UUID as text: 32 hex digits and 4 hyphens make 36 characters.
  EXPECT_EQ(line["tf_req_id"].get<std::string>().size(), 36u);
  EXPECT_THAT(p->Stdout(), Not(HasSubstr("configured"))) << "stdout carries only the handshake";
}

}  // namespace
}  // namespace protoclient
