#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace sdk::core::runtime {

// HTTP header fields in the order set; names compare without regard to case.
class Header {
 public:
  // Replaces every value of `name`.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  // The first value, or "" when missing.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// How long an exchange may go with less than a byte a second before the
// transport ends it: a wedged load balancer, a half-open path. Connecting
// (TLS and a proxy's tunnel included) is bounded alike. Longer than the 60 s
// a gateway on the way usually idles before it answers 504, so that its
// answer comes first where there is one.
inline constexpr std::chrono::seconds kStallLimit{120};

// How long any exchange may take, however its bytes come: a reply that
// trickles in, a byte a second or more, never meets the stall limit. Far
// past what the largest real reply takes; the request context's deadline
// may end it sooner.
inline constexpr std::chrono::seconds kTotalLimit = std::chrono::minutes(10);

struct Request {
  std::string method = "GET";
  // Absolute URL, already escaped; sent exactly as written (no dot-segment folding).
  std::string url;
  Header header;
  std::optional<std::string> body;  // none: the request has no body
  // Cancellation and deadline end the exchange.
  base::Context context = base::Context::Background();
  // Tests shorten them.
  std::chrono::seconds stall_limit = kStallLimit;
  std::chrono::seconds total_limit = kTotalLimit;
};

// The most a reply body may hold once decompressed. The largest real replies
// (a page of a list, the collation catalogue) are well under 1 MiB; past
// this the transfer stops and body_error says so, which bounds memory
// against a compressed bomb or a runaway server.
inline constexpr size_t kMaxReplyBodyBytes = 8 << 20;

// The most that the reply bodies of all calls hold at once. Reading a reply
// into its record costs at most 16 times its size, so this bounds what the
// replies take however many calls Terraform runs at once (-parallelism):
// 1 GiB. The real replies are a few KiB each; a body that would pass the
// limit is refused, never waited for.
inline constexpr size_t kMaxHeldReplyBytes = 64 << 20;

// What one body holds of kMaxHeldReplyBytes: the bytes it has received,
// given back when it goes.
class BodyShare {
 public:
  BodyShare() = default;
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  ~BodyShare();

  // Makes the share `bytes` large; false, leaving it as it was, when the
  // other shares hold too much for that.
  bool Resize(size_t bytes);
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
};

// What all shares hold together.
size_t HeldReplyBytes();

// An HTTP proxy that took a request whole (plain http), and so may have
// given the reply itself.
struct Proxy {
  std::string variable;  // the one libcurl read it from: "http_proxy"
  std::string address;   // the one the transfer connected to: "127.0.0.1:3128"; empty where unknown
  // "the proxy at 127.0.0.1:3128", or "the proxy".
  std::string Named() const;
};

struct Response {
  int status_code = 0;
  // Status code and reason phrase, e.g. "404 Not Found" (also over HTTP/2).
  std::string status;
  Header header;
  // The whole body as read. When reading it failed after the headers had
  // arrived, body_error says why and body holds what arrived.
  std::string body;
  base::Error body_error;
  // The body's share, kept by every copy of the response (none for bodies
  // that no transport read).
  std::shared_ptr<BodyShare> body_share;
  // Secrets the request carried (its bearer token) and those its call holds
  // (base::SecretsOf), which an error text showing the body must blank
  // wherever the body echoes them.
  std::vector<std::string> sent_secrets;
  // Where an HTTP proxy took the request whole: that proxy.
  std::optional<Proxy> proxy;
};

// Sends one request and returns its response: one hop, no redirects followed.
// Implementations are shared by every client and must be thread-safe.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual base::Result<Response> RoundTrip(Request req) = 0;
};

// The process-wide libcurl transport: connections are pooled and reused,
// redirects are never followed (a 3xx comes back as the response), the path
// is sent as is, and the request's context bounds the exchange.
std::shared_ptr<RoundTripper> DefaultTransport();

// A mark a transport puts on its error, whose text stays its cause's;
// HTTPClient::Do and the judgement of the answer read the marks.
class TransportMark : public base::ErrorNode {
 public:
  explicit TransportMark(base::Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  const base::Error* Unwrap() const override { return &cause_; }

 private:
  base::Error cause_;
};

// The exchange failed after the request reached the server and before a
// whole reply head came (the connection closed or reset, a time-out, a
// cancel): the server may have carried it out. HTTPClient::Do reads it into
// its ExchangeError's Delivery.
class UnansweredError final : public TransportMark {
 public:
  using TransportMark::TransportMark;
};

// The transport could make no request here at all (no usable libcurl, an
// option it refuses, a method or a header it cannot send): no server was
// asked, and asking again changes nothing.
class UnsendableError final : public TransportMark {
 public:
  using TransportMark::TransportMark;
};

// The server named by the URL could not be reached: its host does not
// resolve, it refused the connection, or connecting timed out. Nothing was
// sent; the setting that gave the endpoint is what to check.
class UnreachableError final : public TransportMark {
 public:
  using TransportMark::TransportMark;
};

// How far a failed exchange got, and so whether the server may have acted
// on the request. A whole reply is no failed exchange: it has none.
enum class Delivery : unsigned char {
  // It failed before the request reached the server: to resolve, connect,
  // set up TLS, open a proxy's tunnel or get a token.
  kNotSent,
  // The request reached the server and no reply came.
  kUnanswered,
  // A reply came, and its body was cut short.
  kCutShort,
};

// An exchange that brought no whole reply from the server it asked, read
// like `Post "https://host/token": <cause>`. What it holds is no answer of
// that server, even a service error: a token endpoint's refusal, met before
// the request could be sent, comes back inside one.
class ExchangeError : public base::ErrorNode {
 public:
  ExchangeError(std::string message, base::Error cause, Delivery delivery)
      : message_(std::move(message)), cause_(std::move(cause)), delivery_(delivery) {}
  std::string Message() const override { return message_; }
  const base::Error* Unwrap() const override { return &cause_; }
  Delivery delivery() const { return delivery_; }

 private:
  std::string message_;
  base::Error cause_;
  Delivery delivery_;
};

// The ExchangeError of a `method` request to `url` that failed with `cause`:
// `Post "https://host/token": <cause>`, the URL redacted.
base::Error ExchangeFailed(std::string_view method, std::string_view url, base::Error cause, Delivery delivery);

// A client over a transport with an optional time limit per request
// (zero: none, only the request's context bounds it).
class HTTPClient {
 public:
  HTTPClient() = default;
  explicit HTTPClient(std::shared_ptr<RoundTripper> transport,
                      std::chrono::nanoseconds timeout = std::chrono::nanoseconds(0))
      : transport_(std::move(transport)), timeout_(timeout) {}

  // A failed exchange is an ExchangeError: `Post "https://host/token": <cause>`,
  // the URL redacted.
  base::Result<Response> Do(Request req) const;

  // The transport; DefaultTransport() when none was set.
  std::shared_ptr<RoundTripper> Transport() const;
  // Only while the owning client is being built.
  void SetTransport(std::shared_ptr<RoundTripper> transport) { transport_ = std::move(transport); }
  std::chrono::nanoseconds Timeout() const { return timeout_; }

 private:
  std::shared_ptr<RoundTripper> transport_;
  std::chrono::nanoseconds timeout_{0};
};

// The URL as error texts show it: its user info is "xxxxx" whole
// ("https://xxxxx@host/path"), the user name too, as a mistyped endpoint's
// may hold the password ("http://admin/PW@host" lost its ':'). Found on the
// text by jsonrecord::FindUserInfo, so an endpoint that does not parse is
// shown so too ("http//xxxxx@host", "admin:xxxxx@host").
std::string RedactedURL(std::string_view url);

// "404 Not Found" from 404; "599" alone for a code without a known phrase.
std::string StatusText(int status_code);

// How long a reply of 429 or 503 asked to be left alone: its Retry-After's
// delay-seconds, or its HTTP-date (IMF-fixdate, or the obsolete RFC 850 and
// asctime forms) against `now`, a date past being no wait. None when the
// header is missing or does not read, or another status sent it.
std::optional<std::chrono::seconds> AskedWait(int64_t status_code, const std::string& retry_after,
                                              base::Clock::time_point now);

}  // namespace sdk::core::runtime
