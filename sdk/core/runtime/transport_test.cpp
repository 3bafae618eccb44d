#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "sdk/core/runtime/http.h"
#include "sdk/core/runtime/loopback_server_test_util.h"

namespace sdk::core::runtime {
namespace {

using testutil::Eventually;
using testutil::LoopbackServer;

Request Get(const std::string& url) {
  Request req;
  req.url = url;
  return req;
}

TEST(CurlTransport, SendsThePathAsIsAndReportsTheReply) {
  LoopbackServer srv;
  std::string target;
  httplib::Headers seen;
  srv.server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    target = req.target;
    seen = req.headers;
    res.status = 404;
    res.set_header("X-Trace-Id", "trace-1");
    res.set_content("{\"code\":404}", "application/json");
  });
  auto res = DefaultTransport()->RoundTrip(Get(srv.URL("/v3alpha1/a/../b/%2E%2E/c%2Fd")));
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(target, "/v3alpha1/a/../b/%2E%2E/c%2Fd");
  EXPECT_EQ(res->status_code, 404);
  EXPECT_EQ(res->status, "404 Not Found");
  EXPECT_EQ(res->header.Get("x-trace-id"), "trace-1");
  EXPECT_EQ(res->body, "{\"code\":404}");
  // Nothing the caller did not ask for.
  EXPECT_EQ(seen.count("Accept"), 0u);
  EXPECT_EQ(seen.count("Expect"), 0u);
}

TEST(CurlTransport, NeverFollowsRedirects) {
  LoopbackServer elsewhere;
  std::atomic<int> hits{0};
  elsewhere.server.Get(".*", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  LoopbackServer srv;
  srv.server.Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.URL("/steal"), 302);
  });
  auto res = DefaultTransport()->RoundTrip(Get(srv.URL("/moved")));
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(res->status_code, 302);
  EXPECT_EQ(res->status, "302 Found");
  EXPECT_EQ(hits.load(), 0);
}

TEST(CurlTransport, BodyReadFailureKeepsTheReply) {
  LoopbackServer srv;
  srv.server.Get("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("{\"partial", 9);
      return false;  // the connection ends before the declared length
    });
  });
  auto res = DefaultTransport()->RoundTrip(Get(srv.URL("/short")));
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(res->status_code, 200);
  EXPECT_TRUE(res->body_error);
}

// `zeros` zero bytes in gzip form, a few kilobytes per megabyte.
std::string GzipOfZeros(size_t zeros) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string in(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  for (size_t left = zeros;;) {
    size_t n = std::min(left, in.size());
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(n);
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) {
      break;
    }
  }
  deflateEnd(&z);
  return out;
}

// A reply body is bounded once decompressed: a bomb or a runaway server
// ends the transfer with an error instead of taking the memory.
TEST(CurlTransport, RefusesAReplyBodyOverTheLimit) {
  struct Case {
    const char* name;
    std::string body;
    const char* encoding;
    bool refused;
  };
  const Case cases[] = {
      {"plain at the limit", std::string(kMaxReplyBodyBytes, ' '), nullptr, false},
      {"plain one byte over", std::string(kMaxReplyBodyBytes + 1, ' '), nullptr, true},
      {"gzip of 64 MiB", GzipOfZeros(64 << 20), "gzip", true},
  };
  for (const auto& c : cases) {
    LoopbackServer srv;
    srv.server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
      if (c.encoding != nullptr) {
        res.set_header("Content-Encoding", c.encoding);
      }
      res.set_content(c.body, "application/json");
    });
    auto res = DefaultTransport()->RoundTrip(Get(srv.URL("/big")));
    ASSERT_TRUE(res.ok()) << c.name << ": " << res.error().Message();
    EXPECT_EQ(res->status_code, 200) << c.name;
    EXPECT_LE(res->body.size(), kMaxReplyBodyBytes) << c.name;
    if (c.refused) {
      ASSERT_TRUE(res->body_error) << c.name;
      EXPECT_EQ(res->body_error.Message(), "reply body exceeds 8 MiB after decompression") << c.name;
    } else {
      EXPECT_FALSE(res->body_error) << c.name << ": " << res->body_error.Message();
      EXPECT_EQ(res->body.size(), c.body.size()) << c.name;
    }
  }
}

// What the bodies of all calls hold at once is bounded, however many calls
// run: each takes its share before it grows, a body past the bound is
// refused with an error, and a response gives its share back when it goes.
TEST(CurlTransport, RefusesBodiesPastWhatAllCallsMayHoldAtOnce) {
  const size_t before = HeldReplyBytes();
  std::vector<std::unique_ptr<BodyShare>> shares(200);
  std::atomic<size_t> granted{0};
  {
    std::vector<std::thread> calls;
    for (auto& share : shares) {
      calls.emplace_back([&share, &granted] {
        share = std::make_unique<BodyShare>();
        if (share->Resize(kMaxReplyBodyBytes)) {
          ++granted;
        }
      });
    }
    for (auto& call : calls) {
      call.join();
    }
  }
  EXPECT_EQ(granted.load(), (kMaxHeldReplyBytes - before) / kMaxReplyBodyBytes);
  EXPECT_LE(HeldReplyBytes(), kMaxHeldReplyBytes);

  LoopbackServer srv;
  const std::string reply(1 << 20, ' ');
  srv.server.Get("/r", [&](const httplib::Request&, httplib::Response& res) { res.set_content(reply, "text/plain"); });
  auto refused = DefaultTransport()->RoundTrip(Get(srv.URL("/r")));
  ASSERT_TRUE(refused.ok()) << refused.error().Message();
  ASSERT_TRUE(refused->body_error);
  EXPECT_EQ(refused->body_error.Message(), "reply body refused: the replies held at once would exceed 64 MiB");

  shares.clear();
  {
    auto read = DefaultTransport()->RoundTrip(Get(srv.URL("/r")));
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_FALSE(read->body_error) << read->body_error.Message();
    EXPECT_EQ(read->body, reply);
    EXPECT_EQ(HeldReplyBytes(), before + read->body.size());
  }
  EXPECT_EQ(HeldReplyBytes(), before);
}

// A body holds what has arrived, not what its reply announced: replies that
// announce the size limit and send a few bytes leave room for the others.
TEST(CurlTransport, SlowRepliesAnnouncingMuchLeaveOrdinaryRepliesRead) {
  constexpr int kSlow = 8;
  const std::string start(41, '[');
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  LoopbackServer slow;  // its workers (8 at least) serve the slow replies
  slow.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kMaxReplyBodyBytes, "application/json", [&](size_t, size_t, httplib::DataSink& sink) {
      sink.write(start.data(), start.size());
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return released; });
      return false;
    });
  });
  LoopbackServer ordinary;
  ordinary.server.Get("/r", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(600, ' '), "application/json");
  });

  const size_t before = HeldReplyBytes();
  std::vector<std::thread> calls;
  std::atomic<int> cut_short{0};
  std::atomic<int> ended{0};
  for (int i = 0; i < kSlow; ++i) {
    calls.emplace_back([&] {
      auto res = DefaultTransport()->RoundTrip(Get(slow.URL("/slow")));
      cut_short += res.ok() && res->body == start && res->body_error;
      ++ended;
    });
  }
  // Every slow body has its first bytes, unless a slow call ended first
  // (a libcurl that refused the transfer).
  EXPECT_TRUE(Eventually([&] { return HeldReplyBytes() >= before + kSlow * start.size() || ended > 0; }));
  EXPECT_EQ(ended.load(), 0) << "slow calls ended before the test let them go";
  for (int i = 0; i < 4; ++i) {
    // No assertion may end the test before the slow replies are let go.
    auto res = DefaultTransport()->RoundTrip(Get(ordinary.URL("/r")));
    EXPECT_EQ(!res.ok()          ? res.error().Message()
              : res->body_error ? res->body_error.Message()
                                : std::to_string(res->body.size()) + " bytes",
              "600 bytes");
  }
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  for (auto& call : calls) {
    call.join();
  }
  EXPECT_EQ(cut_short.load(), kSlow);
  EXPECT_EQ(HeldReplyBytes(), before);
}

// A server that holds every request until the test ends, and tells when one
// has arrived: what ends an exchange is the test's doing or a bound's, never
// a race between a timer and the reply. Meanwhile it sends, by the path:
// nothing at "/silent"; at "/head" a status line, then a header line a byte
// every 100 ms; at "/body" a whole head, then a body a byte every 100 ms; at
// "/stop" a whole head and one byte of its body. A trickle ends once the
// client has gone.
struct HoldingServer {
  using Raw = testutil::RawServer;

  void Hold(const Raw::Request& req, const Raw::Write& write) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    const std::string first = req.target == "/head"   ? "HTTP/1.1 200 OK\r\nX-Trickle: "
                              : req.target == "/body" ? head
                              : req.target == "/stop" ? head + "{"
                                                      : "";
    const bool trickles = req.target == "/head" || req.target == "/body";
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    bool open = write(first);
    while (open && !cv.wait_for(lock, std::chrono::milliseconds(100), [this] { return released; })) {
      open = !trickles || write("a");
    }
  }
  ~HoldingServer() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
  // Whether `n` requests arrived before the caller's own request ended
  // (EndWaits) or the wait's bound passed.
  bool WaitArrived(int n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, testutil::kWaitBound, [&] { return arrived >= n || ended; });
    return arrived >= n;
  }
  void EndWaits() {
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool ended = false;
  bool released = false;
  // Last: stopped while the members above still stand.
  Raw srv{[this](const Raw::Request& req, const Raw::Write& write) { Hold(req, write); }};
};

TEST(HTTPClient, ContextAndTimeoutEndTheExchange) {
  HoldingServer held;
  const std::string url = held.srv.URL("/silent");
  {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::atomic<bool> arrived{false};
    std::thread canceler([&held, &arrived, cancel = cancel] {
      arrived = held.WaitArrived(1);
      cancel();
    });
    Request req = Get(url);
    req.context = ctx;
    auto res = HTTPClient().Do(std::move(req));
    held.EndWaits();
    canceler.join();
    EXPECT_TRUE(arrived.load());
    ASSERT_FALSE(res.ok());
    EXPECT_NE(base::As<base::CanceledError>(res.error()), nullptr);
    EXPECT_EQ(res.error().Message(), "Get \"" + url + "\": context canceled");
  }
  {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(50));
    Request req = Get(url);
    req.context = ctx;
    auto res = HTTPClient().Do(std::move(req));
    cancel();
    ASSERT_FALSE(res.ok());
    EXPECT_NE(base::As<base::DeadlineExceededError>(res.error()), nullptr);
  }
  {
    auto res = HTTPClient(DefaultTransport(), std::chrono::milliseconds(50)).Do(Get(url));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().Message(), "Get \"" + url + "\": context deadline exceeded (Client.Timeout exceeded)");
  }
}

TEST(CurlTransport, RefusesHeadersItCannotSendWithoutEchoingTheValue) {
  const struct {
    const char* name;
    const char* field;
    const char* value;
    const char* error;
  } cases[] = {
      {"a line break in the value", "Authorization", "Bearer secret\r\nX-Evil: 1",
       R"(net/http: invalid header field value for "Authorization")"},
      {"a blank in the name", "X Token", "secret", R"(net/http: invalid header field name "X Token")"},
      {"a line break in the name", "X-A\r\nX-Evil", "1", R"(net/http: invalid header field name "X-A\r\nX-Evil")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req = Get("http://127.0.0.1:9/");
    req.header.Set(c.field, c.value);
    auto res = DefaultTransport()->RoundTrip(std::move(req));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().Message(), c.error);
    // Asking again changes nothing: no wait may take it for a blip.
    EXPECT_NE(base::As<UnsendableError>(res.error()), nullptr);
  }
}

// The bounds of every exchange, unless a test shortens them.
TEST(Request, EveryExchangeIsBounded) {
  EXPECT_EQ(kStallLimit, std::chrono::seconds(120));
  EXPECT_EQ(kTotalLimit, std::chrono::minutes(10));
  const Request req;
  EXPECT_EQ(req.stall_limit, std::chrono::seconds(120));
  EXPECT_EQ(req.total_limit, std::chrono::minutes(10));
}

// How far a failed exchange got, as HTTPClient::Do reads the transport's marks.
Delivery DeliveryOf(const base::Error& err) {
  const auto* exchange = base::As<ExchangeError>(err);
  EXPECT_NE(exchange, nullptr) << err.Message();
  return exchange != nullptr ? exchange->delivery() : Delivery::kCutShort;
}

// libcurl takes a reply whose connection closed inside its head for a whole
// one, an empty 200: it is no answer, and the server may have acted.
TEST(CurlTransport, AReplyWhoseHeadWasCutIsNoAnswer) {
  using Raw = testutil::RawServer;
  std::mutex mu;
  std::string head;  // guarded by mu
  Raw srv([&](const Raw::Request&, const Raw::Write& write) {
    std::lock_guard lock(mu);
    write(head);
  });
  const struct {
    const char* name;
    const char* head;
  } heads[] = {
      {"after the status line", "HTTP/1.1 200 OK\r\n"},
      {"after a header line", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"},
      {"after an interim reply", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n"},
  };
  const struct {
    const char* method;
    const char* named;
  } methods[] = {{"GET", "Get"}, {"POST", "Post"}};
  for (const auto& m : methods) {
    for (const auto& h : heads) {
      SCOPED_TRACE(std::string(m.method) + " " + h.name);
      {
        std::lock_guard lock(mu);
        head = h.head;
      }
      Request req = Get(srv.URL("/r"));
      req.method = m.method;
      if (req.method == "POST") {
        req.body = "{}";
      }
      auto res = HTTPClient().Do(std::move(req));
      ASSERT_FALSE(res.ok()) << res->status;
      EXPECT_EQ(res.error().Message(), std::string(m.named) + " \"" + srv.URL("/r") +
                                           "\": the connection closed before the reply's head was complete");
      EXPECT_NE(base::As<UnansweredError>(res.error()), nullptr);
      EXPECT_EQ(DeliveryOf(res.error()), Delivery::kUnanswered);
    }
  }
}

// What ended an exchange is named by the clock, and a stall by what it
// measured: libcurl's time-out stands for the nearer of the context's
// deadline and the total limit, and its stall limit counts body bytes only,
// so a head that trickles in ends on it as one that never comes does.
TEST(CurlTransport, EachBoundNamesWhatEndedTheExchange) {
  using std::chrono::seconds;
  HoldingServer held;
  const struct {
    const char* name;
    const char* path;
    std::chrono::milliseconds deadline;  // zero: none
    seconds stall, total;
    const char* cause;
    // kCutShort: the head came and body_error holds the cause; none: the
    // deadline may pass before the request goes out or after.
    std::optional<Delivery> delivery;
  } cases[] = {
      {"a head that trickles", "/head", {}, seconds(1), kTotalLimit, "no whole reply head came within 1 s",
       Delivery::kUnanswered},
      {"a body that stops", "/stop", {}, seconds(1), kTotalLimit,
       "the reply body stalled: less than 1 byte a second came for 1 s", Delivery::kCutShort},
      {"a body that trickles past the total limit", "/body", {}, kStallLimit, seconds(1),
       "the exchange took longer than the 1 s allowed for any request", Delivery::kCutShort},
      {"a head that never comes, past the total limit inside a longer deadline", "/silent", testutil::kWaitBound,
       kStallLimit, seconds(1), "the exchange took longer than the 1 s allowed for any request",
       Delivery::kUnanswered},
      {"a stall inside a longer deadline", "/silent", testutil::kWaitBound, seconds(1), kTotalLimit,
       "no whole reply head came within 1 s", Delivery::kUnanswered},
      {"a deadline inside the total limit", "/silent", std::chrono::milliseconds(500), kStallLimit, kTotalLimit,
       "context deadline exceeded", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req = Get(held.srv.URL(c.path));
    req.stall_limit = c.stall;
    req.total_limit = c.total;
    base::CancelFunc cancel = [] {};
    if (c.deadline.count() > 0) {
      std::tie(req.context, cancel) = base::WithTimeout(base::Context::Background(), c.deadline);
    }
    auto res = HTTPClient().Do(std::move(req));
    cancel();
    if (c.delivery == Delivery::kCutShort) {
      ASSERT_TRUE(res.ok()) << res.error().Message();
      EXPECT_EQ(res->status, "200 OK");
      EXPECT_EQ(res->body_error.Message(), c.cause);
      continue;
    }
    ASSERT_FALSE(res.ok()) << res->status;
    EXPECT_EQ(res.error().Message(), "Get \"" + held.srv.URL(c.path) + "\": " + c.cause);
    if (c.delivery) {
      EXPECT_EQ(DeliveryOf(res.error()), *c.delivery);
    }
  }
}

// A server that cannot be reached says nothing of the request: it was not
// sent, and the setting that gave the endpoint is what to check. A TLS
// hello that gets no answer ends at the stall limit.
TEST(CurlTransport, AServerThatCannotBeReachedIsMarkedSo) {
  const testutil::ScopedEnv no_proxy("no_proxy", "*");
  testutil::SilentPort silent;
  const struct {
    const char* name;
    std::string url;
    std::chrono::seconds stall;
    std::string cause;
  } cases[] = {
      {"no answer to the TLS hello", "https://" + silent.HostPort() + "/", std::chrono::seconds(1),
       "the connection was not set up within 1 s"},
      // The resolver's own answer, or its time-out, ends it: not the stall limit.
      {"an unknown host", "http://nonexistent.invalid/", kStallLimit, "Could not resolve host: nonexistent.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req = Get(c.url);
    req.stall_limit = c.stall;
    auto res = HTTPClient().Do(std::move(req));
    ASSERT_FALSE(res.ok()) << res->status;
    EXPECT_EQ(res.error().Message(), "Get \"" + c.url + "\": " + c.cause);
    EXPECT_NE(base::As<UnreachableError>(res.error()), nullptr);
    EXPECT_EQ(DeliveryOf(res.error()), Delivery::kNotSent);
  }
}

TEST(CurlTransport, ConnectionFailureIsAnErrorNamingTheURLWithoutItsPassword) {
  testutil::RefusingPort refusing;
  const std::string host = refusing.HostPort();
  const struct {
    std::string url, shown;
  } cases[] = {
      {"http://" + host + "/", "http://" + host + "/"},
      {"http://app:S3cr3tPw@" + host + "/", "http://xxxxx@" + host + "/"},
  };
  for (const auto& c : cases) {
    auto res = HTTPClient().Do(Get(c.url));
    ASSERT_FALSE(res.ok()) << c.url;
    EXPECT_EQ(res.error().Message().rfind("Get \"" + c.shown + "\": ", 0), 0u) << res.error().Message();
  }
}

TEST(RedactedURL, TheUserInfoIsHiddenWhole) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://app:S3cr3t@h:8443/p?q=1", "https://xxxxx@h:8443/p?q=1"},
      {"https://app:a:b@c@h/p", "https://xxxxx@h/p"},  // the user info ends at the last "@"
      {"https://app@h/p", "https://xxxxx@h/p"},
      {"//app:S3cr3t@h/p", "//xxxxx@h/p"},
      {"https://h:8443", "https://h:8443"},
      {"https://h:8443/p?q=1#f", "https://h:8443/p?q=1#f"},
      // User info that no parser takes: it holds '/', '?' or '#'.
      {"http://app:EPpw/9Xq2Lk@h:8443/p", "http://xxxxx@h:8443/p"},
      {"http://app:a?b#c/d@h/p", "http://xxxxx@h/p"},
      {"https://tok+en/x=@h/p", "https://xxxxx@h/p"},
      // A mistyped endpoint: whatever stands between the scheme part and the
      // last '@' is hidden, a mistyped host too.
      {"http//admin:S3cr3t@127.0.0.1:9", "http//xxxxx@127.0.0.1:9"},
      {"https//admin:S3cr3t@127.0.0.1:9", "https//xxxxx@127.0.0.1:9"},
      {"http/admin:S3cr3t@127.0.0.1:9", "http/xxxxx@127.0.0.1:9"},
      {"http:///admin:S3cr3t@127.0.0.1:9/token", "http:///xxxxx@127.0.0.1:9/token"},
      {"http://localhost:2024/Zq7~x@127.0.0.1:9", "http://xxxxx@127.0.0.1:9"},
      {"https://h:8443/users/a:b@c?d=e@f", "https://xxxxx@f"},
      {"app:S3cr3t@h:8443/p", "app:xxxxx@h:8443/p"},
      {"h:8443/users/a:b@c", "h:xxxxx@c"},
      // Letters that no ':' or '/' follows are no scheme.
      {" h!ttp://app:S3cr3t@h/p", " xxxxx@h/p"},
      {"eyJhbGciOi.x@h", "xxxxx@h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactedURL(c.url), c.shown) << c.url;
  }
}

TEST(CurlTransport, ConcurrentRequestsShareTheTransport) {
  LoopbackServer srv;
  srv.server.Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1].str(), "text/plain");
  });
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string n = std::to_string(t * 100 + i);
        auto res = DefaultTransport()->RoundTrip(Get(srv.URL("/n/" + n)));
        good += res.ok() && res->body == n;
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(good.load(), 160);
}

TEST(StatusText, ReasonPhrases) {
  EXPECT_EQ(StatusText(404), "404 Not Found");
  EXPECT_EQ(StatusText(502), "502 Bad Gateway");
  EXPECT_EQ(StatusText(599), "599");
}

// A reply's status reads as its code and phrase; where the server sent no
// phrase, the code's known one, or the code alone.
TEST(CurlTransport, TheStatusReadsWithoutAStrayBlank) {
  using Raw = testutil::RawServer;
  std::mutex mu;
  std::string line;  // guarded by mu
  Raw srv([&](const Raw::Request&) {
    std::lock_guard lock(mu);
    return "HTTP/1.1 " + line + "\r\nContent-Length: 0\r\n\r\n";
  });
  const struct {
    const char* line;
    const char* status;
  } cases[] = {
      {"404 Not Found", "404 Not Found"},
      {"404 Gone Fishing", "404 Gone Fishing"},
      {"404", "404 Not Found"},
      {"404 ", "404 Not Found"},
      {"599 Custom", "599 Custom"},
      {"599", "599"},
      {"599 ", "599"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      line = c.line;
    }
    auto res = DefaultTransport()->RoundTrip(Get(srv.URL("/s")));
    ASSERT_TRUE(res.ok()) << c.line << ": " << res.error().Message();
    EXPECT_EQ(res->status, c.status) << c.line;
  }
}

}  // namespace
}  // namespace sdk::core::runtime
