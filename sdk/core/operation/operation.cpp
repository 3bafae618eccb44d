#include "sdk/core/operation/operation.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/secrets.h"
#include "base/strings.h"

#include "sdk/core/runtime/capture.h"

namespace sdk::core::operation {
namespace {

constexpr std::string_view kNoReply = "the exchange returned no reply";
constexpr size_t kNone = std::string_view::npos;

bool Listed(std::span<const int> statuses, int status) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// "text/plain" of "Text/Plain; charset=utf-8"; "" when there is none.
std::string MediaType(const runtime::Response& response) {
  const std::string type = base::ToLowerASCII(response.header.Get("Content-Type"));
  return std::string(base::TrimSpace(std::string_view(type).substr(0, type.find(';'))));
}

// How every text names a reply without a type.
constexpr std::string_view kNoContentType = "no Content-Type";

// "text/plain", or "no Content-Type".
std::string MediaOrNone(const runtime::Response& response) {
  const std::string media = MediaType(response);
  return media.empty() ? std::string(kNoContentType) : media;
}

// "typed text/plain", or "with no Content-Type".
std::string Typed(const runtime::Response& response) {
  const std::string media = MediaType(response);
  return media.empty() ? "with " + std::string(kNoContentType) : "typed " + media;
}

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsJSON(std::string_view body) { return nlohmann::json::accept(body.begin(), body.end()); }

// Whether the body opens with an HTML document: after white space, a byte
// order mark, an XML declaration and comments, a doctype naming html or an
// html element ("<htmlish>" is neither).
bool OpensAsPage(std::string_view body) {
  constexpr std::string_view kBlanks = " \t\r\n\f";
  auto opens = [](std::string_view text, std::string_view prefix) {
    return base::EqualFold(text.substr(0, prefix.size()), prefix);
  };
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
  }
  auto skip = [&body](std::string_view close) {
    const size_t end = body.find(close);
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + close.size());
  };
  for (;;) {
    body.remove_prefix(std::min(body.find_first_not_of(kBlanks), body.size()));
    if (opens(body, "<?xml")) {
      skip("?>");
    } else if (body.starts_with("<!--")) {
      skip("-->");
    } else {
      break;
    }
  }
  // The name ends where the markup goes on: a blank, `ends`, the end of the body.
  auto named = [&](size_t at, std::string_view name, std::string_view ends) {
    const std::string_view rest = body.substr(std::min(at, body.size()));
    return opens(rest, name) && (rest.size() == name.size() || kBlanks.find(rest[name.size()]) != kNone ||
                                 ends.find(rest[name.size()]) != kNone);
  };
  if (opens(body, "<!doctype")) {
    const size_t name = body.find_first_not_of(kBlanks, 9);
    return name != 9 && named(name, "html", ">");
  }
  return named(0, "<html", ">/");
}

// A web page is no answer of the service, whatever its status: a server that
// is not the service (at a mistyped endpoint, a captive portal, a proxy)
// answers every path with one.
bool IsWebPage(const runtime::Response& response) {
  // A blank body is no page, whatever its type: a 204 may carry any.
  if (internal::BlankBody(response.body)) {
    return false;
  }
  const std::string media = MediaType(response);
  return media == "text/html" || media == "application/xhtml+xml" || OpensAsPage(response.body);
}

// "503 Service Unavailable: GET "<url>" answered <how>": what was asked, and
// how the reply fell short.
std::string Answered(const Operation& op, const std::string& url, const runtime::Response& response,
                     std::string_view how) {
  return fmt::format("{}: {} {} answered {}", response.status, op.method, base::Quote(runtime::RedactedURL(url)), how);
}

// The error of a reply with its status, body and the call's secrets, and who gave it.
std::shared_ptr<oapierror::GenericOpenAPIError> ReplyFailed(oapierror::Answerer by, const Operation& op,
                                                            const runtime::Response& response, std::string message,
                                                            std::any model = {}) {
  auto err = std::make_shared<oapierror::GenericOpenAPIError>(
      by, response.status_code, response.body, std::move(message), std::move(model),
      jsonrecord::Secrets{.names = op.secrets, .values = response.sent_secrets});
  err->RetryAfter = response.header.Get("Retry-After");
  return err;
}

// The error of a reply that is not the service's answer (`how`: "with a web
// page"): it names what was asked, and advises to check the setting that
// chose where to, which says once that the service did not answer. Where an
// HTTP proxy took the request whole, the reply may be the proxy's own: the
// advice names the proxy too.
base::Error NotTheService(const config::Configuration& cfg, const Operation& op, const std::string& url,
                          const runtime::Response& response, std::string_view how) {
  const std::string setting = cfg.EndpointSetting.empty() ? "the service's endpoint" : cfg.EndpointSetting;
  auto err = ReplyFailed(oapierror::Answerer::kNotTheService, op, response, Answered(op, url, response, how));
  if (response.proxy) {
    err->Advice = fmt::format("Check {} and {}: this reply did not come from the service; {} carried the request.",
                              response.proxy->variable, setting, response.proxy->Named());
  } else {
    err->Advice = fmt::format("Check {}: this reply did not come from the service.", setting);
  }
  return base::Error(std::move(err));
}

constexpr std::string_view kWebPage = "with a web page";

// Whether the request's own exchange could not reach the server (not a
// token request's on its way, which says what to check itself).
bool Unreached(const base::Error& err) {
  const Answer answer = AnswerOf(err);
  if (answer.exchange == nullptr) {
    return false;
  }
  for (const base::Error* e = answer.exchange->Cause(); e != nullptr && *e; e = e->Cause()) {
    if (base::IsA<runtime::ExchangeError>(*e) != nullptr) {
      return false;
    }
    if (base::IsA<runtime::UnreachableError>(*e) != nullptr) {
      return true;
    }
  }
  return false;
}

// A request that could not reach the endpoint names the setting that gave it.
base::Error AdviseUnreached(const config::Configuration& cfg, base::Error err) {
  if (!Unreached(err)) {
    return err;
  }
  const std::string& setting = cfg.EndpointSetting;
  if (setting.empty()) {
    return base::Advise(err, "Check the service's endpoint: it could not be reached.");
  }
  if (cfg.CustomEndpointSet()) {
    return base::Advise(err, fmt::format("Check {}: the endpoint it sets could not be reached.", setting));
  }
  return base::Advise(err, fmt::format("Check default_region (or region): the endpoint built from the region {} "
                                       "could not be reached; {} sets another.",
                                       base::Quote(cfg.Region), setting));
}

// The error of a reply of 500 or more that is not the service's: who
// answered, and what to do, as its advice. A gateway or proxy on the way
// failed, or could not reach the service, and says so by its status as the
// service would; the endpoint is not to blame (the requests before went
// through it). An empty body tells nobody. Trying again later is advised
// only where asking again is safe: a POST may have been carried out (a
// create's text says what to do instead).
std::shared_ptr<oapierror::GenericOpenAPIError> GatewayFailed(const Operation& op, const runtime::Response& response,
                                                              std::string message, std::any model = {}) {
  auto err = ReplyFailed(oapierror::Answerer::kGateway, op, response, std::move(message), std::move(model));
  err->Advice = internal::BlankBody(response.body)
                    ? "Nothing in the reply tells whether the service or something on the way to it failed."
                    : "A gateway or proxy on the way answered, not the service: the service or the way to it is "
                      "failing.";
  err->RetryLater = op.method != "POST";
  return err;
}

// Why a declared error body that did not read holds no record of the
// service's, in plain words: the reply shows the body itself.
std::string Unread(const runtime::Response& response) {
  const std::string type = response.header.Get("Content-Type");
  if (runtime::IsXMLType(type)) {
    return "XML of another shape";
  }
  if (!runtime::IsJSONType(type)) {
    return "a body " + Typed(response);
  }
  return IsJSON(response.body) ? "JSON of another shape" : "a body " + Typed(response) + " that is not JSON";
}

// The error of a status of 300 or more. The service tells that what a
// request names does not exist by a 404 carrying its error record; a 404
// without one came from something else on the way, or from a service whose
// record changed. Its own failures carry the record too: a status of 500 or
// more without it came from a gateway or proxy on the way (a text, another
// server's JSON), whether or not the operation declares the status.
base::Error Refused(const config::Configuration& cfg, const Operation& op, const std::string& url,
                    const runtime::Response& response, internal::ModelReader error,
                    internal::ModelReader validation) {
  std::string message = response.status;
  std::any model;
  std::string reason = "no error record is declared for it";
  base::Error unread;
  internal::ModelReader read = nullptr;
  if (Listed(op.error_statuses, response.status_code)) {
    read = error;
  } else if (Listed(op.validation_statuses, response.status_code)) {
    read = validation;
  }
  if (read != nullptr) {
    if (base::Error err = read(response, model, message)) {
      message = err.Message();
      reason = Unread(response);
      unread = err;
      model.reset();
    } else if (!model.has_value()) {
      reason = internal::BlankBody(response.body) ? "an empty body" : "JSON null";
    }
  }
  if (response.status_code == 404 && !model.has_value()) {
    return NotTheService(cfg, op, url, response, fmt::format("without the service's error record ({})", reason));
  }
  // Only asked who answered: an undeclared status keeps no record.
  auto service_record = [&] {
    std::any own;
    std::string unused;
    return read == nullptr && !error(response, own, unused) && own.has_value();
  };
  // A proxy that took the request whole refuses in its own words, in text
  // as much as in a page.
  if (response.proxy && response.status_code < 500 && !model.has_value() && !service_record()) {
    if (read == nullptr) {
      reason = internal::BlankBody(response.body) ? "an empty body" : Unread(response);
    }
    return NotTheService(cfg, op, url, response, fmt::format("without the service's error record ({})", reason));
  }
  const bool service = response.status_code < 500 || model.has_value() || service_record();
  auto err = service ? ReplyFailed(oapierror::Answerer::kService, op, response, std::move(message), std::move(model))
                     : GatewayFailed(op, response, std::move(message), std::move(model));
  err->ReadFailure = std::move(unread);
  return base::Error(std::move(err));
}

// What a success reply's body is expected to hold.
enum class Expect : unsigned char { kRecord, kNothing };

// How a success body falls short of what the service sends.
enum class Unfit : unsigned char {
  kFits,
  kNotJSON,       // where nothing is expected: any but JSON (a sign-in text, markup, XML)
  kUntypedJSON,   // JSON without a Content-Type
  kMistypedJSON,  // JSON under a type that is no JSON type
};

// Where nothing is expected, only JSON typed as JSON fits; where a record
// is, a type that is JSON or XML (its reader judges the rest). A blank body
// fits either: a service or a proxy may pad an empty reply.
Unfit Fit(const runtime::Response& response, Expect expect) {
  const std::string type = response.header.Get("Content-Type");
  const bool json_type = runtime::IsJSONType(type);
  bool fits = false;
  switch (expect) {
    case Expect::kRecord:
      fits = json_type || runtime::IsXMLType(type);
      break;
    case Expect::kNothing:
      fits = json_type && IsJSON(response.body);
      break;
  }
  if (fits || internal::BlankBody(response.body)) {
    return Unfit::kFits;
  }
  if (!json_type && IsJSON(response.body)) {
    return MediaType(response).empty() ? Unfit::kUntypedJSON : Unfit::kMistypedJSON;
  }
  return Unfit::kNotJSON;
}

// The words of a verdict other than kFits.
std::string HowUnfit(Unfit unfit, const runtime::Response& response) {
  switch (unfit) {
    case Unfit::kFits:
      break;
    case Unfit::kNotJSON:
      return fmt::format("with a body that is not JSON ({})", MediaOrNone(response));
    case Unfit::kUntypedJSON:
      return "with JSON but " + std::string(kNoContentType);
    case Unfit::kMistypedJSON:
      return fmt::format("with a JSON body {} instead of a JSON type", Typed(response));
  }
  return "";
}

// "the user's record" for CreateUserRequest, "the users' record" for
// ListUsersRequest: what the operation's name says its reply holds, the verb
// left out.
std::string RecordDue(const Operation& op) {
  std::string_view name = op.key.substr(op.key.rfind('.') + 1);
  if (name.ends_with("Request")) {
    name.remove_suffix(7);
  }
  auto capital = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
  // Words begin at capitals; the first is the verb.
  const size_t noun = std::find_if(name.begin() + std::min<size_t>(1, name.size()), name.end(), capital) - name.begin();
  std::string words;
  for (size_t i = noun; i < name.size(); ++i) {
    if (capital(name[i]) && i > noun) {
      words += ' ';
    }
    words += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  }
  if (words.empty()) {
    return "a record";
  }
  return "the " + words + (words.back() == 's' ? "' record" : "'s record");
}

// Reads a success body into the reply record. A body that holds no record
// (blank, or JSON null) is an error as well, which names what was asked; a
// body that does not read keeps the reader's error.
base::Error ReadReply(const Operation& op, const std::string& url, const runtime::Response& response,
                      const internal::ReplyRecord& reply) {
  auto missing = [&](std::string_view with) {
    const std::string how = fmt::format("{} where {} was due", with, RecordDue(op));
    return base::Error(ReplyFailed(oapierror::Answerer::kService, op, response, Answered(op, url, response, how)));
  };
  if (internal::BlankBody(response.body)) {
    return missing("with an empty body");
  }
  internal::RecordReader reader(reply.info, reply.record);
  if (base::Error err = runtime::decode(reader, response.body, response.header.Get("Content-Type"))) {
    auto failed = ReplyFailed(oapierror::Answerer::kService, op, response, err.Message());
    failed->ReadFailure = err;
    return base::Error(std::move(failed));
  }
  if (reader.null()) {
    return missing("with JSON null");
  }
  return {};
}

bool IsJSONNull(std::string_view body) {
  while (!body.empty() && IsJSONSpace(body.front())) {
    body.remove_prefix(1);
  }
  while (!body.empty() && IsJSONSpace(body.back())) {
    body.remove_suffix(1);
  }
  return body == "null";
}

}  // namespace

namespace internal {

bool BlankBody(std::string_view body) { return std::all_of(body.begin(), body.end(), IsJSONSpace); }

base::Error RecordReader::ReadJSON(std::string_view body) {
  if (IsJSONNull(body)) {
    null_ = true;
    return {};
  }
  return jsonrecord::Unmarshal(body, info_, record_);
}

base::Result<std::shared_ptr<const runtime::Response>> Send(const config::Configuration& cfg, const Operation& op,
                                                            const Call& call, std::optional<runtime::Body> body,
                                                            ModelReader error, ModelReader validation,
                                                            const ReplyRecord* reply) {
  auto base_url = cfg.ServerURLWithContext(call.ctx, op.key);
  if (!base_url.ok()) {
    return oapierror::NewGenericOpenAPIError(oapierror::Answerer::kNobody, 0, "", base_url.error().Message());
  }
  std::string url = base_url.value() + std::string(op.path);
  for (const PathParam& p : call.path) {
    if (base::Error err = runtime::SetPathParameter(url, p.name, p.value)) {
      return err;
    }
  }
  runtime::QueryParams query;
  if (call.paging) {
    runtime::parameterAddToHeaderOrQuery(query, "page", call.paging->page.value_or(1), "form", "");
    runtime::parameterAddToHeaderOrQuery(query, "size", call.paging->size.value_or(10), "form", "");
    if (call.paging->sort) {
      runtime::parameterAddToHeaderOrQuery(query, "sort", *call.paging->sort, "form", "");
    }
  }
  if (op.body == BodyRule::kNone) {
    body.reset();
  } else if (!body) {
    body = runtime::Body{nullptr};
  }
  if (op.body == BodyRule::kRequired && body->record == nullptr) {
    return runtime::reportError("{} is required and must be specified", op.body_name);
  }
  runtime::HeaderParams headers;
  std::vector<std::string> content_types;
  if (op.body != BodyRule::kNone) {
    content_types.push_back("application/json");
  }
  if (std::string type = runtime::selectHeaderContentType(content_types); !type.empty()) {
    headers["Content-Type"] = type;
  }
  if (std::string accept = runtime::selectHeaderAccept({"application/json"}); !accept.empty()) {
    headers["Accept"] = accept;
  }
  auto request = runtime::prepareRequest(cfg, call.ctx, url, op.method, body, headers, query);
  if (!request.ok()) {
    return request.error();
  }
  runtime::StoreHTTPRequest(call.ctx, request.value());
  auto sent = runtime::callAPI(cfg, std::move(request).value());
  // A transport that gives back no status gave back no reply: nothing says
  // the request was carried out.
  if (!sent.ok() || sent.value().status_code < 100) {
    runtime::StoreHTTPResponse(call.ctx, nullptr);
    return sent.ok() ? runtime::ExchangeFailed(op.method, url, base::New(std::string(kNoReply)),
                                               runtime::Delivery::kUnanswered)
                     : AdviseUnreached(cfg, sent.error());
  }
  runtime::Response received = std::move(sent).value();
  // An error text made of the reply must not show what the call holds secret
  // either: a password of its state, the provider's credentials.
  for (std::string& secret : base::SecretsOf(call.ctx)) {
    received.sent_secrets.push_back(std::move(secret));
  }
  auto response = std::make_shared<const runtime::Response>(std::move(received));
  runtime::StoreHTTPResponse(call.ctx, response);
  // Cut short, the reply says nothing: the request reached the server, so
  // the service may have acted on it.
  if (response->body_error) {
    return runtime::ExchangeFailed(op.method, url, response->body_error, runtime::Delivery::kCutShort);
  }
  if (IsWebPage(*response)) {
    return response->status_code >= 500 ? base::Error(GatewayFailed(op, *response, Answered(op, url, *response, kWebPage)))
                                        : NotTheService(cfg, op, url, *response, kWebPage);
  }
  if (response->status_code >= 300) {
    return Refused(cfg, op, url, *response, error, validation);
  }
  // The body tells the service's "done" from a portal's or a proxy's 200.
  if (const Unfit unfit = Fit(*response, reply != nullptr ? Expect::kRecord : Expect::kNothing);
      unfit != Unfit::kFits) {
    return NotTheService(cfg, op, url, *response, HowUnfit(unfit, *response));
  }
  if (reply != nullptr) {
    if (base::Error err = ReadReply(op, url, *response, *reply)) {
      return err;
    }
  }
  return response;
}

}  // namespace internal

Answer AnswerOf(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr && *e; e = e->Cause()) {
    if (const auto* exchange = base::IsA<runtime::ExchangeError>(*e)) {
      return {.failed = exchange->delivery(), .exchange = e};
    }
    if (const auto* reply = base::IsA<oapierror::GenericOpenAPIError>(*e)) {
      // Made before anything was sent: no reply.
      if (reply->AnsweredBy == oapierror::Answerer::kNobody) {
        break;
      }
      return {.reply = reply, .failed = std::nullopt};
    }
  }
  return {.failed = runtime::Delivery::kNotSent};
}

bool NoAnswer(const base::Error& err) {
  const Answer answer = AnswerOf(err);
  if (answer.exchange == nullptr) {
    return false;
  }
  // A token endpoint's reply inside: busy or failing is no answer to the
  // request either; a refusal is an answer that asking again will not change,
  // as is a request that could not be made here at all.
  for (const base::Error* e = answer.exchange->Cause(); e != nullptr && *e; e = e->Cause()) {
    if (const auto* reply = base::IsA<oapierror::GenericOpenAPIError>(*e)) {
      return reply->StatusCode == 429 || reply->StatusCode >= 500;
    }
    if (base::IsA<runtime::UnsendableError>(*e) != nullptr) {
      return false;
    }
  }
  return true;
}

bool TokenFailed(const base::Error& err) {
  const Answer answer = AnswerOf(err);
  if (answer.exchange == nullptr) {
    return false;
  }
  for (const base::Error* e = answer.exchange->Cause(); e != nullptr && *e; e = e->Cause()) {
    if (base::IsA<runtime::ExchangeError>(*e) != nullptr || base::IsA<oapierror::GenericOpenAPIError>(*e) != nullptr) {
      return true;
    }
  }
  return false;
}

const oapierror::GenericOpenAPIError* ReplyError(const base::Error& err) { return AnswerOf(err).reply; }

const oapierror::GenericOpenAPIError* ServiceError(const base::Error& err) {
  const auto* reply = AnswerOf(err).reply;
  return reply != nullptr && reply->AnsweredBy != oapierror::Answerer::kNotTheService ? reply : nullptr;
}

bool IsNotFound(const base::Error& err) {
  const auto* api_err = ServiceError(err);
  return api_err != nullptr && api_err->StatusCode == 404;
}

Outcome OutcomeOf(const base::Error& err) {
  const Answer answer = AnswerOf(err);
  if (answer.failed) {
    switch (*answer.failed) {
      case runtime::Delivery::kNotSent:
        return Outcome::kNotMade;
      case runtime::Delivery::kUnanswered:
        return Outcome::kUnanswered;
      case runtime::Delivery::kCutShort:
        return Outcome::kCutShort;
    }
  }
  const oapierror::GenericOpenAPIError& reply = *answer.reply;
  const bool service = reply.AnsweredBy == oapierror::Answerer::kService;
  if (reply.StatusCode >= 500) {
    return service ? Outcome::kServiceFailed : Outcome::kGateway;
  }
  // A 303 is sent once the action is carried out: the object may have been made.
  if ((reply.StatusCode >= 200 && reply.StatusCode < 300) || reply.StatusCode == 303) {
    return service ? Outcome::kNoRecord : Outcome::kNotTheService;
  }
  // Any other status refused the request, whoever gave it.
  return service && reply.StatusCode == 409 ? Outcome::kNameTaken : Outcome::kNotMade;
}

namespace {

// What each outcome says of the object, and how a create's text says what
// happened ("{kind}" names the object's kind): the one table that every
// verdict on a create reads.
struct Meaning {
  bool may_exist;
  std::string_view happened;
};

Meaning MeaningOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kNotMade:
    case Outcome::kNameTaken:
      return {.may_exist = false, .happened = ""};
    case Outcome::kUnanswered:
      return {.may_exist = true, .happened = "The create request reached the server and no answer came"};
    case Outcome::kCutShort:
      return {.may_exist = true, .happened = "The answer to the create request was cut short"};
    case Outcome::kServiceFailed:
      return {.may_exist = true, .happened = "The service failed while handling the create request"};
    // The reply's advice says who answered.
    case Outcome::kGateway:
      return {.may_exist = true, .happened = "The create request may have reached the service before that failure"};
    case Outcome::kNotTheService:
      return {.may_exist = true,
              .happened = "The create request got a reply that says nothing of what the service did"};
    case Outcome::kNoRecord:
      return {.may_exist = true, .happened = "The service took the create request, but its reply names no {kind}"};
  }
  return {.may_exist = true, .happened = ""};
}

}  // namespace

bool MayExist(Outcome outcome) { return MeaningOf(outcome).may_exist; }

std::string Happened(Outcome outcome, std::string_view kind) {
  return fmt::format(fmt::runtime(MeaningOf(outcome).happened), fmt::arg("kind", kind));
}

}  // namespace sdk::core::operation
