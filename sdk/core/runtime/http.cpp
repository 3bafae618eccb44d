/*
 * Carries one HTTP exchange from the caller to a round tripper and back, and keeps the bookkeeping
 * that does not depend on the transport. The client puts its own time limit on the request's
 * context, hands the request over and turns a failure into one error that names the operation, the
 * redacted URL and whether the server may have acted. Header fields live in an ordered list
 * matched without regard to case. Reply bodies draw on one process-wide byte count, taken and
 * given back atomically. The remaining functions turn status codes into text and a Retry-After
 * value into a wait.
 */
#include "sdk/core/runtime/http.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <ctime>
#include <system_error>

#include "base/strings.h"
#include "sdk/core/jsonrecord/user_info.h"

namespace sdk::core::runtime {

// Every entry of that name goes, whatever its case, and the new one lands at the end, so a
// replaced field loses its place.
void Header::Set(std::string name, std::string value) {
  Del(name);
  entries_.emplace_back(std::move(name), std::move(value));
}

// Keeps entries already under that name: a field the server repeats stays as several entries,
// which Values returns in order of arrival.
void Header::Add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void Header::Del(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return base::EqualFold(e.first, name); });
}

// The first match wins. An absent field and one with an empty value both read as empty; Has tells
// them apart.
std::string Header::Get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (base::EqualFold(key, name)) {
      return value;
    }
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : entries_) {
    if (base::EqualFold(key, name)) {
      out.push_back(value);
    }
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return base::EqualFold(e.first, name); });
}

namespace {
// Sum of the bytes_ of all live shares; it stays at or below kMaxHeldReplyBytes because only a
// checked growth in Resize adds to it.
std::atomic<size_t> held_reply_bytes{0};
}  // namespace

BodyShare::~BodyShare() { held_reply_bytes.fetch_sub(bytes_); }

// Takes the new total, not an increment. A refused growth leaves both the share and the sum as
// they were, so the destructor still gives back the right amount.
bool BodyShare::Resize(size_t bytes) {
  if (bytes <= bytes_) {
    held_reply_bytes.fetch_sub(bytes_ - bytes);
    bytes_ = bytes;
    return true;
  }
  const size_t more = bytes - bytes_;
  size_t held = held_reply_bytes.load();
  do {
    // Compared by subtraction, as held + more could wrap. With a limit of 100 and 90 held, 20 more
    // is refused because only 10 are left. A failed exchange reloads held, so the check runs again
    // on the fresh sum.
    if (more > kMaxHeldReplyBytes - held) {
      return false;
    }
  } while (!held_reply_bytes.compare_exchange_weak(held, held + more));
  bytes_ = bytes;
  return true;
}

size_t HeldReplyBytes() { return held_reply_bytes.load(); }

std::string Proxy::Named() const { return address.empty() ? "the proxy" : "the proxy at " + address; }

std::shared_ptr<RoundTripper> HTTPClient::Transport() const { return transport_ ? transport_ : DefaultTransport(); }

namespace {

// "Post" from "POST", as errors of the exchange name the operation.
std::string OperationName(std::string_view method) {
  std::string op = base::ToLowerASCII(method);
  if (!op.empty()) {
    op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  }
  return op;
}

// Whether the transport's error says that the request reached the server,
// wherever a round tripper on the way put it. An exchange inside it (a
// token's, before this request went out) is another request's.
bool Reached(const base::Error& err) {
  // Walks from the outermost error inward, so whichever of the two kinds comes first decides.
  for (const base::Error* e = &err; e != nullptr && *e; e = e->Cause()) {
    if (base::IsA<ExchangeError>(*e) != nullptr) {
      return false;
    }
    if (base::IsA<UnansweredError>(*e) != nullptr) {
      return true;
    }
  }
  return false;
}

// Still a DeadlineExceededError, so code that tests for that type matches; only the text differs.
class ClientTimeoutError : public base::DeadlineExceededError {
 public:
  using DeadlineExceededError::DeadlineExceededError;
  std::string Message() const override { return "context deadline exceeded (Client.Timeout exceeded)"; }
};

}  // namespace

base::Result<Response> HTTPClient::Do(Request req) const {
  // Copied now because the request is moved into the transport, and a failure needs both for its
  // message.
  const std::string method = req.method;
  const std::string url = req.url;
  base::CancelFunc cancel;
  // Whether the deadline is our own time limit's, not the caller's: told by
  // the deadlines, as the transport may end an exchange a little before
  // the one it was given.
  std::optional<base::Context::Clock::time_point> own_deadline;
  if (timeout_ > std::chrono::nanoseconds(0)) {
    const auto outer = req.context.Deadline();
    auto [ctx, c] = base::WithTimeout(req.context, timeout_);
    // Strictly earlier: with 10 s left to the caller and a 30 s limit here, or on a tie, the
    // deadline counts as the caller's.
    if (!outer || *ctx.Deadline() < *outer) {
      own_deadline = ctx.Deadline();
    }
    req.context = ctx;
    cancel = c;
  }
  auto result = Transport()->RoundTrip(std::move(req));
  if (cancel) {
    cancel();
  }
  if (!result.ok()) {
    base::Error cause = result.error();
    // Judged before the cause may be replaced below, since the replacement no longer carries the
    // chain that Reached walks.
    const Delivery delivery = Reached(cause) ? Delivery::kUnanswered : Delivery::kNotSent;
    if (own_deadline && base::As<base::DeadlineExceededError>(cause) != nullptr) {
      cause = base::MakeError<ClientTimeoutError>(*own_deadline);
    }
    return ExchangeFailed(method, url, std::move(cause), delivery);
  }
  return result;
}

base::Error ExchangeFailed(std::string_view method, std::string_view url, base::Error cause, Delivery delivery) {
  // Built before the cause is moved into the error on the next line.
  std::string message = OperationName(method) + " " + base::Quote(RedactedURL(url)) + ": " + cause.Message();
  return base::MakeError<ExchangeError>(std::move(message), std::move(cause), delivery);
}

std::string RedactedURL(std::string_view url) {
  const jsonrecord::UserInfo info = jsonrecord::FindUserInfo(url);
  if (info.begin == info.end) {
    return std::string(url);
  }
  return std::string(url.substr(0, info.begin)) + "xxxxx" + std::string(url.substr(info.end));
}

std::string StatusText(int code) {
  static const std::pair<int, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [c, phrase] : kPhrases) {
    if (c == code) {
      // 404 gives "404 Not Found"; a code not listed, such as 299, gives the bare number.
      return std::to_string(code) + " " + phrase;
    }
  }
  return std::to_string(code);
}

std::optional<std::chrono::seconds> AskedWait(int64_t status_code, const std::string& retry_after,
                                              base::Clock::time_point now) {
  if (status_code != 429 && status_code != 503) {
    return std::nullopt;
  }
  const std::string& value = retry_after;
  // The empty test matters: all_of holds for an empty string, which would then fail to parse and
  // ask for the longest wait.
  if (!value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int64_t n = 0;
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), n);
    // More digits than fit still ask for longer than any bound.
    return parsed.ec == std::errc() ? std::chrono::seconds(n) : std::chrono::seconds::max();
  }
  // %a and %b read the locale's names: the process never leaves the C locale, whose names are HTTP's.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    // Fresh for each format, as a failed strptime may leave some fields filled in.
    std::tm date{};
    const char* end = strptime(value.c_str(), format, &date);
    if (end == nullptr || *end != '\0') {
      continue;
    }
    // strptime takes a day or a second that does not exist (31 Feb, 23:59:60)
    // and timegm moves it on: such a date does not read.
    std::tm named = date;
    // Reads the fields as UTC, where mktime would apply the local zone, and rewrites them in
    // place, hence the copy.
    const time_t at = timegm(&date);
    if (date.tm_mday != named.tm_mday || date.tm_mon != named.tm_mon || date.tm_year != named.tm_year ||
        date.tm_hour != named.tm_hour || date.tm_min != named.tm_min || date.tm_sec != named.tm_sec) {
      return std::nullopt;
    }
    // `now` cut to its second, so that the wait never ends before the date.
    const auto wait = std::chrono::seconds(at) - std::chrono::floor<std::chrono::seconds>(now.time_since_epoch());
    // A date already past asks for no wait rather than a negative one. At 12:00:00.9, a date of
    // 12:00:05 gives 5 s, not 4.
    return std::max(wait, std::chrono::seconds(0));
  }
  return std::nullopt;
}

}  // namespace sdk::core::runtime
