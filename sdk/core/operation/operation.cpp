#include "sdk/core/operation/operation.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/secrets.h"
#include "base/strings.h"

#include "sdk/core/runtime/capture.h"

namespace sdk::core::operation {
namespace {

constexpr std::string_view kNoRecord = "the response body holds no record";
constexpr std::string_view kNoReply = "the exchange returned no reply";

bool Listed(std::span<const int> statuses, int status) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

bool IsWebPage(const runtime::Response& response) {
  const std::string type = base::ToLowerASCII(response.header.Get("Content-Type"));
  if (base::TrimSpace(std::string_view(type).substr(0, type.find(';'))) == "text/html") {
    return true;
  }
  std::string_view body = response.body;
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
  }
  const size_t start = body.find_first_not_of(" \t\r\n");
  const std::string opening = base::ToLowerASCII(body.substr(start == std::string_view::npos ? body.size() : start, 15));
  // The element's name ends there: "<htmlish>" is no page.
  auto opens = [&opening](std::string_view tag) {
    return opening.starts_with(tag) &&
           (opening.size() == tag.size() || std::string_view(" \t\r\n>/").find(opening[tag.size()]) !=
                                                 std::string_view::npos);
  };
  return opens("<!doctype html") || opens("<html");
}

// The error of a 404 that a web page brought: it names what was asked and
// the setting that chose where to.
base::Error WebPageNotFound(const config::Configuration& cfg, const Operation& op, const std::string& url,
                            const runtime::Response& response) {
  const std::string setting = cfg.EndpointSetting.empty() ? "the service's endpoint" : cfg.EndpointSetting;
  auto err = std::make_shared<oapierror::GenericOpenAPIError>(
      response.status_code, response.body,
      fmt::format("{}: {} {} answered with a web page, not the service; check {}", response.status, op.method,
                  base::Quote(runtime::RedactedURL(url)), setting),
      std::any(), jsonrecord::Secrets{.names = op.secrets, .values = response.sent_secrets});
  err->WebPageNotFound = true;
  return base::Error(std::move(err));
}

bool IsJSONNull(std::string_view body) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!body.empty() && space(body.front())) {
    body.remove_prefix(1);
  }
  while (!body.empty() && space(body.back())) {
    body.remove_suffix(1);
  }
  return body == "null";
}

}  // namespace

namespace internal {

base::Error RecordReader::ReadJSON(std::string_view body) {
  if (reply_ && IsJSONNull(body)) {
    null_ = true;
    return {};
  }
  return jsonrecord::Unmarshal(body, info_, record_);
}

base::Result<std::shared_ptr<const runtime::Response>> Send(const config::Configuration& cfg, const Operation& op,
                                                            const Call& call, std::optional<runtime::Body> body) {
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
    return sent.ok() ? base::New(std::string(kNoReply)) : sent.error();
  }
  runtime::Response received = std::move(sent).value();
  // An error text made of the reply must not show what the call holds secret
  // either: a password of its state, the provider's credentials.
  for (std::string& secret : base::SecretsOf(call.ctx)) {
    received.sent_secrets.push_back(std::move(secret));
  }
  auto response = std::make_shared<const runtime::Response>(std::move(received));
  runtime::StoreHTTPResponse(call.ctx, response);
  if (response->body_error) {
    return response->body_error;
  }
  if (response->status_code == 404 && IsWebPage(*response)) {
    return WebPageNotFound(cfg, op, url, *response);
  }
  return response;
}

base::Error Refused(const Operation& op, const runtime::Response& response, ModelReader error,
                    ModelReader validation) {
  std::string message = response.status;
  std::any model;
  ModelReader read = nullptr;
  if (Listed(op.error_statuses, response.status_code)) {
    read = error;
  } else if (Listed(op.validation_statuses, response.status_code)) {
    read = validation;
  }
  if (read != nullptr) {
    if (base::Error err = read(response, model, message)) {
      message = err.Message();
      model.reset();
    }
  }
  return oapierror::NewGenericOpenAPIError(response.status_code, response.body, std::move(message), std::move(model),
                                           {.names = op.secrets, .values = response.sent_secrets});
}

base::Error ReadReply(const Operation& op, const runtime::Response& response, const jsonrecord::RecordInfo& info,
                      void* reply) {
  base::Error failure;
  if (response.body.empty()) {
    failure = base::New(std::string(kNoRecord));
  } else {
    RecordReader reader(info, reply, /*reply=*/true);
    failure = runtime::decode(reader, response.body, response.header.Get("Content-Type"));
    if (!failure && reader.null()) {
      failure = base::New(std::string(kNoRecord));
    }
  }
  if (!failure) {
    return {};
  }
  return oapierror::NewGenericOpenAPIError(response.status_code, response.body, failure.Message(), {},
                                           {.names = op.secrets, .values = response.sent_secrets});
}

}  // namespace internal

const oapierror::GenericOpenAPIError* ServiceError(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr && *e; e = e->Cause()) {
    if (base::IsA<runtime::ExchangeError>(*e) != nullptr) {
      return nullptr;
    }
    if (const auto* api_err = base::IsA<oapierror::GenericOpenAPIError>(*e)) {
      return api_err->WebPageNotFound ? nullptr : api_err;
    }
  }
  return nullptr;
}

bool IsNotFound(const base::Error& err) {
  const auto* api_err = ServiceError(err);
  return api_err != nullptr && api_err->StatusCode == 404;
}

}  // namespace sdk::core::operation
