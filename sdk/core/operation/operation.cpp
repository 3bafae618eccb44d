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

// "typed text/plain", or "with no Content-Type".
std::string Typed(const runtime::Response& response) {
  const std::string media = MediaType(response);
  return media.empty() ? "with no Content-Type" : "typed " + media;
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

// The error of a reply that is not the service's answer (`how`: "with a web
// page, not the service"): it names what was asked and the setting that
// chose where to.
base::Error NotTheService(const config::Configuration& cfg, const Operation& op, const std::string& url,
                          const runtime::Response& response, std::string_view how) {
  const std::string setting = cfg.EndpointSetting.empty() ? "the service's endpoint" : cfg.EndpointSetting;
  auto err = std::make_shared<oapierror::GenericOpenAPIError>(
      response.status_code, response.body, fmt::format("{}; check {}", Answered(op, url, response, how), setting),
      std::any(), jsonrecord::Secrets{.names = op.secrets, .values = response.sent_secrets});
  err->NotTheService = true;
  return base::Error(std::move(err));
}

// A web page of 500 or more: a gateway or proxy on the way failed, or could
// not reach the service, and says so by its status as the service would; the
// endpoint is not to blame (the requests before went through it).
base::Error GatewayPage(const Operation& op, const std::string& url, const runtime::Response& response) {
  auto err = std::make_shared<oapierror::GenericOpenAPIError>(
      response.status_code, response.body,
      Answered(op, url, response, "with a web page from a gateway or proxy on the way"), std::any(),
      jsonrecord::Secrets{.names = op.secrets, .values = response.sent_secrets});
  err->OnTheWay = true;
  return base::Error(std::move(err));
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
// record changed.
base::Error Refused(const config::Configuration& cfg, const Operation& op, const std::string& url,
                    const runtime::Response& response, internal::ModelReader error,
                    internal::ModelReader validation) {
  std::string message = response.status;
  std::any model;
  std::string reason = "no error record is declared for it";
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
      model.reset();
    } else if (!model.has_value()) {
      reason = internal::BlankBody(response.body) ? "an empty body" : "JSON null";
    }
  }
  if (response.status_code == 404 && !model.has_value()) {
    return NotTheService(cfg, op, url, response, fmt::format("without the service's error record ({})", reason));
  }
  return oapierror::NewGenericOpenAPIError(response.status_code, response.body, std::move(message), std::move(model),
                                           {.names = op.secrets, .values = response.sent_secrets});
}

// How a success body that is not blank falls short of what the service
// sends: where no reply record follows, anything but JSON typed as JSON (a
// sign-in text, markup, XML); where one does, a type that is neither JSON nor
// XML. Empty when it does not.
std::string NotAnAcknowledgement(const runtime::Response& response, bool record) {
  const std::string type = response.header.Get("Content-Type");
  const bool json_type = runtime::IsJSONType(type);
  const bool taken = record ? json_type || runtime::IsXMLType(type) : json_type && IsJSON(response.body);
  if (taken || internal::BlankBody(response.body)) {
    return "";
  }
  const std::string media = MediaType(response);
  if (!json_type && IsJSON(response.body)) {
    return media.empty() ? "with JSON but no Content-Type"
                         : fmt::format("with a JSON body typed {} instead of a JSON type", media);
  }
  return fmt::format("with a body that is not JSON ({}), not the service", media.empty() ? "no Content-Type" : media);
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

// Reads a success body into the reply record; a body that holds no record
// (blank, or JSON null) is an error as well, which names what was asked.
base::Error ReadReply(const Operation& op, const std::string& url, const runtime::Response& response,
                      const internal::ReplyRecord& reply) {
  std::string failure;
  if (internal::BlankBody(response.body)) {
    failure = Answered(op, url, response, "with an empty body where " + RecordDue(op) + " was due");
  } else {
    internal::RecordReader reader(reply.info, reply.record, /*reply=*/true);
    if (base::Error err = runtime::decode(reader, response.body, response.header.Get("Content-Type"))) {
      failure = err.Message();
    } else if (reader.null()) {
      failure = Answered(op, url, response, "with JSON null where " + RecordDue(op) + " was due");
    }
  }
  if (failure.empty()) {
    return {};
  }
  return oapierror::NewGenericOpenAPIError(response.status_code, response.body, std::move(failure), {},
                                           {.names = op.secrets, .values = response.sent_secrets});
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
  if (reply_ && IsJSONNull(body)) {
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
    return oapierror::NewGenericOpenAPIError(0, "", base_url.error().Message());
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
    return sent.ok() ? runtime::ExchangeFailed(op.method, url, base::New(std::string(kNoReply)), /*sent=*/true)
                     : sent.error();
  }
  runtime::Response received = std::move(sent).value();
  // An error text made of the reply must not show what the call holds secret
  // either: a password of its state, the provider's credentials.
  for (std::string& secret : base::SecretsOf(call.ctx)) {
    received.sent_secrets.push_back(std::move(secret));
  }
  auto response = std::make_shared<const runtime::Response>(std::move(received));
  runtime::StoreHTTPResponse(call.ctx, response);
  // Cut short, the reply says nothing: the request went out, so the service
  // may have acted on it.
  if (response->body_error) {
    return runtime::ExchangeFailed(op.method, url, response->body_error, /*sent=*/true);
  }
  if (IsWebPage(*response)) {
    return response->status_code >= 500 ? GatewayPage(op, url, *response)
                                        : NotTheService(cfg, op, url, *response, "with a web page, not the service");
  }
  if (response->status_code >= 300) {
    return Refused(cfg, op, url, *response, error, validation);
  }
  // The body tells the service's "done" from a portal's or a proxy's 200.
  if (std::string how = NotAnAcknowledgement(*response, reply != nullptr); !how.empty()) {
    return NotTheService(cfg, op, url, *response, how);
  }
  if (reply != nullptr) {
    if (base::Error err = ReadReply(op, url, *response, *reply)) {
      return err;
    }
  }
  return response;
}

}  // namespace internal

const oapierror::GenericOpenAPIError* ReplyError(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr && *e; e = e->Cause()) {
    if (base::IsA<runtime::ExchangeError>(*e) != nullptr) {
      return nullptr;
    }
    if (const auto* api_err = base::IsA<oapierror::GenericOpenAPIError>(*e)) {
      return api_err;
    }
  }
  return nullptr;
}

const oapierror::GenericOpenAPIError* ServiceError(const base::Error& err) {
  const auto* api_err = ReplyError(err);
  // A 404 is the service's answer only with its error record; the operations
  // mark every other one, as every web page, at once.
  if (api_err == nullptr || api_err->NotTheService || (api_err->StatusCode == 404 && !api_err->Model.has_value())) {
    return nullptr;
  }
  return api_err;
}

Outcome OutcomeOf(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr && *e; e = e->Cause()) {
    if (const auto* exchange = base::IsA<runtime::ExchangeError>(*e)) {
      return exchange->Sent() ? Outcome::kUnanswered : Outcome::kNotMade;
    }
    const auto* reply = base::IsA<oapierror::GenericOpenAPIError>(*e);
    if (reply == nullptr) {
      continue;
    }
    if (reply->StatusCode == 502 || reply->StatusCode == 504 || reply->OnTheWay) {
      return Outcome::kGateway;
    }
    if (reply->StatusCode >= 200 && reply->StatusCode < 300) {
      return reply->NotTheService ? Outcome::kNotTheService : Outcome::kNoRecord;
    }
    return reply->StatusCode == 409 && !reply->NotTheService ? Outcome::kNameTaken : Outcome::kNotMade;
  }
  return Outcome::kNotMade;
}

bool IsNotFound(const base::Error& err) {
  const auto* api_err = ServiceError(err);
  return api_err != nullptr && api_err->StatusCode == 404;
}

}  // namespace sdk::core::operation
