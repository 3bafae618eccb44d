#include <algorithm>
#include <charconv>
#include <mutex>
#include <vector>

#include "base/strings.h"
#include "sdk/core/jsonrecord/user_info.h"
#include "sdk/core/runtime/http.h"
#include "sdk/core/runtime/libcurl.h"
#include "sdk/core/runtime/proxy.h"

namespace sdk::core::runtime {
namespace {

class TransportError : public base::ErrorNode {
 public:
  explicit TransportError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

base::Error Unsendable(std::string message) {
  return base::MakeError<UnsendableError>(base::MakeError<TransportError>(std::move(message)));
}

bool IsToken(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool IsFieldValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct Exchange {
  const base::Context* ctx = nullptr;
  Response response;
  bool headers_done = false;
  bool too_large = false;
  bool over_budget = false;
  size_t announced = 0;  // the response's Content-Length
  // The connection is ready for the request: connected, TLS set up, a
  // proxy's tunnel open. Before that, the request reached no server. Set
  // by CURLOPT_PREREQFUNCTION, where libcurl has it.
  bool ready = false;
};

int OnReady(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->ready = true;
  return CURL_PREREQFUNC_OK;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: an interim (1xx) response came before this one.
    ex->response = Response{};
    ex->headers_done = false;
    ex->announced = 0;
    auto sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    auto sp2 = rest.find(' ');
    std::string_view code = rest.substr(0, sp2);
    std::from_chars(code.data(), code.data() + code.size(), ex->response.status_code);
    std::string_view phrase = sp2 == std::string_view::npos ? std::string_view() : base::TrimSpace(rest.substr(sp2 + 1));
    // HTTP/2 has no reason phrase; the status text reads the same either way.
    ex->response.status =
        phrase.empty() ? StatusText(ex->response.status_code) : std::to_string(ex->response.status_code) + " " + std::string(phrase);
    return size * count;
  }
  if (line.empty()) {
    ex->headers_done = ex->response.status_code >= 200;
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = base::TrimSpace(line.substr(0, colon));
    std::string_view value = base::TrimSpace(line.substr(colon + 1));
    if (base::EqualFold(name, "Content-Length")) {
      std::from_chars(value.data(), value.data() + value.size(), ex->announced);
    }
    ex->response.header.Add(std::string(name), std::string(value));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string& body = ex->response.body;
  if (n > kMaxReplyBodyBytes - body.size()) {
    ex->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // The share is what has arrived: a reply that announces much and sends
  // little holds only that.
  if (!ex->response.body_share) {
    ex->response.body_share = std::make_shared<BodyShare>();
  }
  if (!ex->response.body_share->Resize(body.size() + n)) {
    ex->over_budget = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (n > body.capacity() - body.size()) {
    // Doubling, never past the announced length while the body is within
    // it: what the body holds stays within twice its share.
    size_t want = std::max(body.size() + n, 2 * body.capacity());
    if (ex->announced >= body.size() + n) {
      want = std::min(want, ex->announced);
    }
    std::string grown;
    grown.reserve(std::min(want, kMaxReplyBodyBytes));
    grown.append(body);
    body.swap(grown);
  }
  body.append(data, n);
  return n;
}

// A body that grew past its size by more than an eighth (its length was not
// announced, or it was compressed) is copied to its size: the readers after
// it take up to 15 times the size, so the reply stays within 16 times.
void FitBody(Response& response) {
  std::string& body = response.body;
  if (body.capacity() - body.size() > body.size() / 8) {
    std::string(body).swap(body);
  }
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->ctx->Done() ? 1 : 0;
}

// The name of an option a transfer sets, as libcurl's documentation writes
// it; its number for one not listed here.
std::string OptionName(CURLoption option) {
  static constexpr std::pair<CURLoption, std::string_view> kNames[] = {
      {CURLOPT_ACCEPT_ENCODING, "CURLOPT_ACCEPT_ENCODING"},
      {CURLOPT_CONNECTTIMEOUT, "CURLOPT_CONNECTTIMEOUT"},
      {CURLOPT_CUSTOMREQUEST, "CURLOPT_CUSTOMREQUEST"},
      {CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER"},
      {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION"},
      {CURLOPT_FRESH_CONNECT, "CURLOPT_FRESH_CONNECT"},
      {CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA"},
      {CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION"},
      {CURLOPT_HTTPGET, "CURLOPT_HTTPGET"},
      {CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER"},
      {CURLOPT_LOW_SPEED_LIMIT, "CURLOPT_LOW_SPEED_LIMIT"},
      {CURLOPT_LOW_SPEED_TIME, "CURLOPT_LOW_SPEED_TIME"},
      {CURLOPT_NOBODY, "CURLOPT_NOBODY"},
      {CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS"},
      {CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL"},
      {CURLOPT_PATH_AS_IS, "CURLOPT_PATH_AS_IS"},
      {CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS"},
      {CURLOPT_POSTFIELDSIZE, "CURLOPT_POSTFIELDSIZE"},
      {CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE"},
      {CURLOPT_PREREQDATA, "CURLOPT_PREREQDATA"},
      {CURLOPT_PREREQFUNCTION, "CURLOPT_PREREQFUNCTION"},
      {CURLOPT_SUPPRESS_CONNECT_HEADERS, "CURLOPT_SUPPRESS_CONNECT_HEADERS"},
      {CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS"},
      {CURLOPT_URL, "CURLOPT_URL"},
      {CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA"},
      {CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION"},
      {CURLOPT_XFERINFODATA, "CURLOPT_XFERINFODATA"},
      {CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION"},
  };
  for (const auto& [listed, name] : kNames) {
    if (listed == option) {
      return std::string(name);
    }
  }
  return std::to_string(static_cast<int>(option));
}

// The options of one transfer, each checked: the exchange and what a failed
// one is judged to mean rely on every one of them.
class Options {
 public:
  Options(const internal::Libcurl& c, CURL* h) : c_(c), h_(h) {}

  template <typename T>
  void Set(CURLoption option, T value) {
    Check(option, c_.easy_setopt(h_, option, value));
  }
  // False where this libcurl does not know `option`.
  template <typename T>
  bool SetIfKnown(CURLoption option, T value) {
    const CURLcode code = c_.easy_setopt(h_, option, value);
    Check(option, code == CURLE_UNKNOWN_OPTION ? CURLE_OK : code);
    return code != CURLE_UNKNOWN_OPTION;
  }

  // The first option libcurl refused; nothing was sent.
  base::Error Err() const {
    if (refused_ == CURLE_OK) {
      return {};
    }
    return base::MakeError<TransportError>("net/http: libcurl refused option " + OptionName(option_) + ": " +
                                           c_.easy_strerror(refused_));
  }

 private:
  void Check(CURLoption option, CURLcode code) {
    if (code != CURLE_OK && refused_ == CURLE_OK) {
      refused_ = code;
      option_ = option;
    }
  }

  const internal::Libcurl& c_;
  CURL* h_;
  CURLcode refused_ = CURLE_OK;
  CURLoption option_ = CURLOPT_LASTENTRY;
};

// The proxy libcurl takes for `url`, read as libcurl reads it.
std::optional<internal::ProxyChoice> ProxyOf(const internal::Libcurl& c, const std::string& url) {
  internal::URLHandle u(c);
  if (u.get() == nullptr || u.Set(CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string host = u.Get(CURLUPART_HOST);
  // libcurl matches an IPv6 address without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return internal::ProxyFor(u.Get(CURLUPART_SCHEME), host);
}

// The proxy `variable` names, by the address the transfer connected to.
Proxy ProxyAt(const internal::Libcurl& c, CURL* h, std::string_view variable) {
  Proxy proxy{.variable = std::string(variable), .address = ""};
  char* ip = nullptr;
  long port = 0;
  if (c.easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr && *ip != '\0' &&
      c.easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
    const bool v6 = std::string_view(ip).find(':') != std::string_view::npos;
    proxy.address = (v6 ? "[" + std::string(ip) + "]" : std::string(ip)) + ":" + std::to_string(port);
  }
  return proxy;
}

// A proxy refused to pass the request on (it answered CONNECT, or the
// request itself, with a refusal): nothing reached the server, and the
// proxy, not the endpoint or the credentials, is what to check.
base::Error ProxyRefused(const Proxy& proxy, base::Error cause) {
  return base::Advise(cause, "Check " + proxy.variable + ": " + proxy.Named() + " refused to pass the request on.");
}

// "120 s", as the texts give a limit.
std::string Seconds(std::chrono::seconds limit) { return std::to_string(limit.count()) + " s"; }

// The request never got past the proxy: none could be reached at the
// address it names, or one took the connection and never answered CONNECT
// until the connect limit ended the exchange (`untunnelled`; libcurl names
// the address it connected to only once connected). The cause names the limit.
base::Error ProxyUnreached(const Proxy& proxy, bool untunnelled, base::Error cause) {
  if (untunnelled && !proxy.address.empty()) {
    return base::Advise(cause, "Check " + proxy.variable + ": " + proxy.Named() +
                                   " took the connection but never opened a tunnel.");
  }
  return base::Advise(cause, "Check " + proxy.variable + ": the proxy it names could not be reached.");
}

// What the stall limit measured when it ended the exchange. libcurl's
// low-speed limit counts body bytes only, so a head that trickles in ends
// on it as surely as one that never comes.
base::Error Stalled(bool went_out, bool headers_done, std::chrono::seconds limit) {
  if (headers_done) {
    return base::MakeError<TransportError>("the reply body stalled: less than 1 byte a second came for " +
                                           Seconds(limit));
  }
  if (went_out) {
    return base::MakeError<TransportError>("no whole reply head came within " + Seconds(limit));
  }
  return base::MakeError<TransportError>("the connection was not set up within " + Seconds(limit));
}

// One per process, never destroyed (see DefaultTransport).
class CurlTransport : public RoundTripper {
 public:
  base::Result<Response> RoundTrip(Request req) override {
    if (auto err = req.context.Err()) {
      return err;
    }
    if (!IsToken(req.method)) {
      return Unsendable("net/http: invalid method " + base::Quote(req.method));
    }
    for (const auto& [name, value] : req.header.Entries()) {
      if (!IsToken(name)) {
        return Unsendable("net/http: invalid header field name " + base::Quote(name));
      }
      if (!IsFieldValue(value)) {
        // The value may be a credential: name the field only.
        return Unsendable("net/http: invalid header field value for " + base::Quote(name));
      }
    }
    auto curl = internal::Curl();
    if (!curl.ok()) {
      return base::MakeError<UnsendableError>(curl.error());
    }
    const internal::Libcurl& c = **curl;
    CURL* h = Acquire(c);
    if (h == nullptr) {
      return Unsendable("net/http: cannot create a transfer handle");
    }
    auto result = Perform(c, h, req);
    Release(c, h);
    return result;
  }

 private:
  base::Result<Response> Perform(const internal::Libcurl& c, CURL* h, const Request& req) {
    // Before libcurl starts its own clock, so that this one has counted at
    // least what libcurl's time-out counts.
    const auto start = base::Context::Clock::now();
    Exchange ex;
    ex.ctx = &req.context;
    char errbuf[CURL_ERROR_SIZE] = {0};
    Options o(c, h);

    o.Set(CURLOPT_URL, req.url.c_str());
    // Escaped path parameters go out exactly as written; "/a/../b" is not folded.
    o.Set(CURLOPT_PATH_AS_IS, 1L);
    // Never follow redirects: every hop would carry the bearer token to the host a Location names.
    o.Set(CURLOPT_FOLLOWLOCATION, 0L);
    o.Set(CURLOPT_NOSIGNAL, 1L);
    // libcurl sends a request again, on a new connection, when a reused one
    // closes before any reply: a create that the server carried out before
    // the connection went would be carried out twice. A request that is not
    // idempotent therefore never goes over a reused connection.
    if (req.method == "POST" || req.method == "PATCH") {
      o.Set(CURLOPT_FRESH_CONNECT, 1L);
    }
    o.Set(CURLOPT_ACCEPT_ENCODING, "");
    o.Set(CURLOPT_ERRORBUFFER, errbuf);
    // A proxy's answer to CONNECT is not the reply: a tunnel refused, or one
    // that closed, would pass for the server's status.
    o.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl before 7.80.0 has no such callback: then the time it took to
    // get the request out tells instead (see RequestWentOut).
    const bool prereq = o.SetIfKnown(CURLOPT_PREREQFUNCTION, OnReady);
    if (prereq) {
      o.Set(CURLOPT_PREREQDATA, &ex);
    }
    o.Set(CURLOPT_HEADERFUNCTION, OnHeader);
    o.Set(CURLOPT_HEADERDATA, &ex);
    o.Set(CURLOPT_WRITEFUNCTION, OnBody);
    o.Set(CURLOPT_WRITEDATA, &ex);
    // No exchange waits for bytes without a bound: a path that carries
    // nothing, while connecting or after, ends it, and so does the nearer of
    // the context's deadline and the total limit.
    const long stall = static_cast<long>(req.stall_limit.count());
    o.Set(CURLOPT_CONNECTTIMEOUT, stall);
    o.Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    o.Set(CURLOPT_LOW_SPEED_TIME, stall);
    o.Set(CURLOPT_NOPROGRESS, 0L);
    o.Set(CURLOPT_XFERINFOFUNCTION, OnProgress);
    o.Set(CURLOPT_XFERINFODATA, &ex);

    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(req.total_limit);
    bool deadline_first = false;
    if (const auto deadline = req.context.Deadline()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - start);
      if (left.count() <= 0) {
        return base::MakeError<base::DeadlineExceededError>(*deadline);
      }
      deadline_first = left <= timeout;
      timeout = std::min(timeout, left);
    }
    o.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));

    const bool has_body = req.body.has_value();
    if (has_body) {
      o.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      o.Set(CURLOPT_POSTFIELDS, req.body->data());
      if (req.method != "POST") {
        o.Set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
      }
    } else if (req.method == "GET") {
      o.Set(CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      o.Set(CURLOPT_NOBODY, 1L);
    } else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      // An empty body with its length, as other HTTP clients send it.
      o.Set(CURLOPT_POSTFIELDSIZE, 0L);
      o.Set(CURLOPT_POSTFIELDS, "");
      if (req.method != "POST") {
        o.Set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
      }
    } else {
      o.Set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : req.header.Entries()) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = c.slist_append(headers, line.c_str());
    }
    // Headers libcurl would otherwise add on its own.
    headers = c.slist_append(headers, "Expect:");
    if (!req.header.Has("Accept")) {
      headers = c.slist_append(headers, "Accept:");
    }
    if (!req.header.Has("Content-Type")) {
      headers = c.slist_append(headers, "Content-Type:");
    }
    o.Set(CURLOPT_HTTPHEADER, headers);
    if (base::Error refused = o.Err()) {
      c.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
      c.slist_free_all(headers);
      return base::MakeError<UnsendableError>(refused);
    }

    CURLcode code = c.easy_perform(h);
    c.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    c.slist_free_all(headers);

    const std::optional<internal::ProxyChoice> proxy = ProxyOf(c, req.url);
    if (code == CURLE_OK && ex.headers_done) {
      if (proxy && proxy->path == internal::ProxyPath::kWhole) {
        ex.response.proxy = ProxyAt(c, h, proxy->variable);
        // The proxy asks for its own credentials so: the server never saw
        // the request. Any other server's 407 is its reply like any 4xx.
        if (ex.response.status_code == 407) {
          return ProxyRefused(*ex.response.proxy, base::MakeError<TransportError>(ex.response.status));
        }
      }
      FitBody(ex.response);
      return std::move(ex.response);
    }
    const bool went_out = prereq ? ex.ready : RequestWentOut(c, h);
    // libcurl times out alike on its time-out and on the stall limits; the
    // clock tells which. It rounds the time it has taken up to a whole
    // millisecond, so its time-out may end the exchange up to one early.
    const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
    const bool stalled = timed_out && base::Context::Clock::now() - start < timeout - std::chrono::milliseconds(1);
    base::Error cause;
    if (stalled) {
      cause = Stalled(went_out, ex.headers_done, req.stall_limit);
    } else if (timed_out && deadline_first) {
      cause = base::MakeError<base::DeadlineExceededError>(*req.context.Deadline());
    } else if (timed_out) {
      cause = base::MakeError<TransportError>("the exchange took longer than the " + Seconds(req.total_limit) +
                                              " allowed for any request");
    } else if (ex.too_large) {
      cause = base::MakeError<TransportError>("reply body exceeds " + std::to_string(kMaxReplyBodyBytes >> 20) +
                                              " MiB after decompression");
    } else if (ex.over_budget) {
      cause = base::MakeError<TransportError>("reply body refused: the replies held at once would exceed " +
                                              std::to_string(kMaxHeldReplyBytes >> 20) + " MiB");
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
      cause = req.context.Err();
      if (!cause) {
        cause = base::MakeError<base::CanceledError>();
      }
    } else if (code == CURLE_OK) {
      // libcurl ends a reply whose connection closed inside its head as if
      // it were whole: an empty 200 that no server gave.
      cause = base::MakeError<TransportError>("the connection closed before the reply's head was complete");
    } else {
      // libcurl's own text names the host and port it read, which a mistyped
      // endpoint may have taken from its user info ("http://localhost:2024/PW@h"
      // reads as port 2024 of localhost): then only the reason is given.
      const jsonrecord::UserInfo info = jsonrecord::FindUserInfo(req.url);
      const bool plain = errbuf[0] != '\0' && info.begin == info.end;
      cause = base::MakeError<TransportError>(plain ? std::string(errbuf) : std::string(c.easy_strerror(code)));
    }
    long tunnel = 0;  // the proxy's answer to CONNECT, 0 for none
    const bool tunnel_told = c.easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel) == CURLE_OK;
    if (tunnel_told && tunnel >= 300) {
      // A tunnel is opened for https only.
      return ProxyRefused(ProxyAt(c, h, proxy ? proxy->variable : "https_proxy"), cause);
    }
    if (ex.headers_done) {
      // The reply came; reading its body failed.
      ex.response.body_error = cause;
      return std::move(ex.response);
    }
    // The request went out on a connection to the server (libcurl counts a
    // proxy's CONNECT among the bytes it sent, so they cannot tell): the
    // server may have acted on it.
    if (went_out) {
      return base::MakeError<UnansweredError>(cause);
    }
    // Nothing reached the server, and connecting failed or stalled: where a
    // proxy was to carry the request, it is the proxy that is to blame.
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY ||
        stalled) {
      if (proxy) {
        return ProxyUnreached(ProxyAt(c, h, proxy->variable), stalled && tunnel_told && tunnel == 0, cause);
      }
      return base::MakeError<UnreachableError>(cause);
    }
    return cause;
  }

  // Without the callback: libcurl notes the time the request was on its way
  // only once connected, TLS set up, a proxy's tunnel open and the request
  // written (never 0 then); until then it reads 0. A time libcurl cannot
  // give leaves the request as may have gone.
  static bool RequestWentOut(const internal::Libcurl& c, CURL* h) {
    curl_off_t pretransfer = 0;
    return c.easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK || pretransfer > 0;
  }

  CURL* Acquire(const internal::Libcurl& c) {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return c.easy_init();
  }

  void Release(const internal::Libcurl& c, CURL* h) {
    // A reset keeps the handle's connection cache, so connections are reused.
    c.easy_reset(h);
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(h);
      return;
    }
    c.easy_cleanup(h);
  }

  static constexpr size_t kMaxIdle = 16;
  std::mutex mu_;
  std::vector<CURL*> idle_;  // guarded by mu_
};

}  // namespace

std::shared_ptr<RoundTripper> DefaultTransport() {
  // Never destroyed: libcurl's OpenSSL registers its exit cleanup when the
  // library is loaded, after this was made, so it runs first, and the idle
  // handles' connections must not be closed after it.
  static const auto* transport = new std::shared_ptr<RoundTripper>(std::make_shared<CurlTransport>());
  return *transport;
}

}  // namespace sdk::core::runtime
