#include "sdk/core/operation/operation.h"

#include <algorithm>

#include "sdk/core/runtime/capture.h"

namespace sdk::core::operation {
namespace {

constexpr std::string_view kNoRecord = "the response body holds no record";
constexpr std::string_view kNoReply = "the exchange returned no reply";

bool Listed(std::span<const int> statuses, int status) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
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
  auto response = std::make_shared<const runtime::Response>(std::move(sent).value());
  runtime::StoreHTTPResponse(call.ctx, response);
  if (response->body_error) {
    return response->body_error;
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
}  // namespace sdk::core::operation
