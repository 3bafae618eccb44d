#pragma once

// The execute steps that every generated operation shares. An operation is a
// table (method, path, body rule, the statuses read as error records); its
// generated executor hands the table, the request's values and its body here.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "sdk/core/config/configuration.h"
#include "sdk/core/jsonrecord/reader.h"
#include "sdk/core/jsonrecord/table.h"
#include "sdk/core/jsonrecord/writer.h"
#include "sdk/core/oapierror/oapierror.h"
#include "sdk/core/runtime/client.h"
#include "sdk/core/runtime/http.h"

namespace sdk::core::operation {

enum class BodyRule : unsigned char { kNone, kOptional, kRequired };

struct Operation {
  std::string_view key;     // "DefaultAPIService.CreateInstanceRequest": names it to the server lookup
  std::string_view method;
  std::string_view path;    // the whole template, prefix included
  BodyRule body = BodyRule::kNone;
  std::string_view body_name;  // "createInstanceRequestPayload"
  std::span<const int> error_statuses;       // bodies read as the package's Error
  std::span<const int> validation_statuses;  // bodies read as its ValidationError
  // The keys and names of the package's secret members: no error text shows
  // their values, whatever the reply's status.
  std::span<const std::string_view> secrets;
};

// A path placeholder's name (without braces) and its text.
struct PathParam {
  std::string_view name;
  std::string value;
};

// The list query; unset page and size are sent as 1 and 10, an unset sort not at all.
struct Paging {
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> size;
  std::optional<std::string> sort;
};

struct Call {
  base::Context ctx;
  std::vector<PathParam> path;  // replaced in this order
  std::optional<Paging> paging;
};

namespace internal {

// A reply's record as the runtime reads it: a body that is JSON null leaves
// the record absent (null() tells).
class RecordReader : public runtime::JsonReadable {
 public:
  RecordReader(const jsonrecord::RecordInfo& info, void* record) : info_(info), record_(record) {}
  base::Error ReadJSON(std::string_view body) override;
  bool null() const { return null_; }

 private:
  const jsonrecord::RecordInfo& info_;
  void* record_;
  bool null_ = false;
};

// A payload as the runtime writes it.
class RecordWriter : public runtime::JsonWritable {
 public:
  RecordWriter(const jsonrecord::RecordInfo& info, const void* record) : info_(info), record_(record) {}
  base::Result<std::string> WriteJSON() const override { return jsonrecord::Marshal(info_, record_); }

 private:
  const jsonrecord::RecordInfo& info_;
  const void* record_;
};

// Whether a body holds nothing but JSON's white space: a service or a proxy
// may pad an empty reply.
bool BlankBody(std::string_view body);

// Reads a declared error body into a new record, keeps it by value and
// gives the error's message. A body that holds no record (blank, or JSON
// null) leaves both as they are.
using ModelReader = base::Error (*)(const runtime::Response& response, std::any& model, std::string& message);

template <typename T>
base::Error ReadModel(const runtime::Response& response, std::any& model, std::string& message) {
  if (BlankBody(response.body)) {
    return {};
  }
  T record;
  RecordReader reader(T::Info(), &record);
  if (base::Error err = runtime::decode(reader, response.body, response.header.Get("Content-Type"))) {
    return err;
  }
  if (reader.null()) {
    return {};
  }
  message = oapierror::FormatErrorMessage(response.status, &record);
  model = std::move(record);
  return {};
}

// The record a success reply is read into.
struct ReplyRecord {
  const jsonrecord::RecordInfo& info;
  void* record;
};

// Steps up to the read reply: server URL, path, query, required body,
// headers, build, the request slot, send, the response slot, body read; a
// web page, a status of 300 or more (the declared bodies read with `error`
// and `validation`) and a success body that is not blank and that the reply
// would not read (where no reply record follows, any but JSON typed as JSON),
// come back as errors. With `reply`, a success body is read into it, and one
// that holds no record (blank, or JSON null) is an error as well.
base::Result<std::shared_ptr<const runtime::Response>> Send(const config::Configuration& cfg, const Operation& op,
                                                            const Call& call, std::optional<runtime::Body> body,
                                                            ModelReader error, ModelReader validation,
                                                            const ReplyRecord* reply);

template <typename P>
std::optional<runtime::Body> BodyOf(const P* payload, std::optional<RecordWriter>& writer) {
  if (payload != nullptr) {
    writer.emplace(P::Info(), payload);
    return runtime::Body{&*writer};
  }
  return runtime::Body{nullptr};
}

}  // namespace internal

// What an error says of the answer to the request that it ended, read by
// one walk of its chain; every judgement below reads it. The first failed
// exchange or reply on the way down decides: a reply inside a failed
// exchange (a token endpoint's refusal, met before the request went out)
// is another request's. Either a whole reply came, or the exchange failed.
struct Answer {
  // The reply, whoever gave it; none where no whole reply came.
  const oapierror::GenericOpenAPIError* reply = nullptr;
  // Where none came, how far the exchange got: kNotSent also where none
  // began (a request that could not be built, a server URL that does not
  // resolve).
  std::optional<runtime::Delivery> failed;
  // The failed exchange's node, where one decided; what it met lies below.
  const base::Error* exchange = nullptr;
};
Answer AnswerOf(const base::Error& err);

// Whether the request that ended so got no answer: its exchange failed (a
// refused, reset or closed connection, a time-out, a reply cut short), and
// neither a refusal of a token endpoint on its way nor a request that could
// not be made here (runtime::UnsendableError) ended it. Such a poll says
// nothing of the object, and a wait rides it out.
bool NoAnswer(const base::Error& err);

// Whether the request never went out because the token request it needed
// first failed: a token endpoint's reply, or that request's own failed
// exchange, lies inside the request's failed exchange.
bool TokenFailed(const base::Error& err);

// The reply that `err` reports, whoever gave it. Ask it only for its
// status, where the status alone decides: a gateway's 5xx page passes as the
// service's own 5xx does, and a wait rides through either alike.
const oapierror::GenericOpenAPIError* ReplyError(const base::Error& err);

// The service's own answer in `err`: ReplyError, unless the operation that
// made it judged that something other than the service gave it
// (oapierror::Answerer::kNotTheService). A gateway's or proxy's reply of 500
// or more counts by its status, as the service's own 5xx does. Every
// judgement of what the service said of the object (gone, not there yet,
// done) goes through here.
const oapierror::GenericOpenAPIError* ServiceError(const base::Error& err);

// Whether the service says that what the request named does not exist: its
// own answer (ServiceError), 404. An operation takes a 404 for the
// service's only with its error record.
bool IsNotFound(const base::Error& err);

// What the error of a request that makes an object (a create) says of that
// object. A refusal (a status below 200, or from 300 to 499 but 303, whoever
// gave it), or a request that never reached the server, says that it was not
// made; the service's 409 says that one of that name exists. Where the
// request may have reached the service and nothing refused it (no answer, a
// cut answer, a status of 500 or more, a success or a 303 See Other, which
// HTTP sends once it carried the action out, that names no object), the
// object may exist.
enum class Outcome : unsigned char {
  kNotMade,        // refused, or it never reached the server (no connection, TLS, tunnel, token)
  kNameTaken,      // the service refused it with 409: an object of that name exists
  kUnanswered,     // it reached the server, and no reply came: closed, reset, timed out, cancelled
  kCutShort,       // a reply came, and its body was cut short
  kServiceFailed,  // the service's own answer of 500 or more: it failed while handling the request
  kGateway,        // 500 or more from a gateway or proxy on the way: a page, a text, another server's JSON
  kNotTheService,  // a success or 303 that is not the service's (a portal's page, a proxy's 200)
  kNoRecord,       // the service's success status or 303 without a record that names the object
};
Outcome OutcomeOf(const base::Error& err);

// Whether the object of a request that ended so may exist.
bool MayExist(Outcome outcome);

// What a create's text says happened, where the object may exist: "The
// service took the create request, but its reply names no user" (`kind`:
// "user"). Empty where it was not made. One table gives this and MayExist.
std::string Happened(Outcome outcome, std::string_view kind);

// Sends the request; a status of 300 or more comes back as its error.
template <typename ErrorRecord, typename ValidationRecord>
base::Result<std::shared_ptr<const runtime::Response>> Exchange(const config::Configuration& cfg, const Operation& op,
                                                                const Call& call, std::optional<runtime::Body> body,
                                                                const internal::ReplyRecord* reply) {
  return internal::Send(cfg, op, call, body, &internal::ReadModel<ErrorRecord>,
                        &internal::ReadModel<ValidationRecord>, reply);
}

// An operation with a reply record, with or without a payload (a null
// payload is an unset one).
template <typename Reply, typename ErrorRecord, typename ValidationRecord>
base::Result<std::shared_ptr<Reply>> Execute(const config::Configuration& cfg, const Operation& op, const Call& call,
                                             std::optional<runtime::Body> body = std::nullopt) {
  auto reply = std::make_shared<Reply>();
  const internal::ReplyRecord into{Reply::Info(), reply.get()};
  auto sent = Exchange<ErrorRecord, ValidationRecord>(cfg, op, call, body, &into);
  if (!sent.ok()) {
    return sent.error();
  }
  return reply;
}

template <typename Reply, typename ErrorRecord, typename ValidationRecord, typename Payload>
base::Result<std::shared_ptr<Reply>> Execute(const config::Configuration& cfg, const Operation& op, const Call& call,
                                             const Payload* payload) {
  std::optional<internal::RecordWriter> writer;
  return Execute<Reply, ErrorRecord, ValidationRecord>(cfg, op, call, internal::BodyOf(payload, writer));
}

// An operation without a reply record: a status below 300 with a blank body
// or JSON typed as JSON is success.
template <typename ErrorRecord, typename ValidationRecord>
base::Error ExecuteNoReply(const config::Configuration& cfg, const Operation& op, const Call& call,
                           std::optional<runtime::Body> body = std::nullopt) {
  auto sent = Exchange<ErrorRecord, ValidationRecord>(cfg, op, call, body, nullptr);
  return sent.ok() ? base::Error() : sent.error();
}

template <typename ErrorRecord, typename ValidationRecord, typename Payload>
base::Error ExecuteNoReply(const config::Configuration& cfg, const Operation& op, const Call& call,
                           const Payload* payload) {
  std::optional<internal::RecordWriter> writer;
  return ExecuteNoReply<ErrorRecord, ValidationRecord>(cfg, op, call, internal::BodyOf(payload, writer));
}

}  // namespace sdk::core::operation
