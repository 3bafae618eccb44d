#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "sdk/core/runtime/http.h"

namespace sdk::core::runtime {

// A context key of the client core. Keys are namespaced, so no other
// component's key with the same text can shadow one.
std::string ContextKey(std::string_view name);

// The caller-owned place where an operation leaves the request it prepared
// (before the transport adds its authorisation). The stored copy carries no
// context: the context holds the slot, so a copy that held the context would
// keep both alive for ever.
struct RequestSlot {
  std::shared_ptr<const Request> request;  // none until a call stored one
};

// Returns a context that carries `slot` under the key "httpRequest".
base::Context WithCaptureHTTPRequest(const base::Context& ctx, std::shared_ptr<RequestSlot> slot);

// What an operation's execute step does between preparing and sending:
// stores a copy of the request into the context's slot, if any.
void StoreHTTPRequest(const base::Context& ctx, const Request& request);

// The caller-owned place where an operation leaves its raw response.
struct ResponseSlot {
  std::shared_ptr<const Response> response;  // none until a call stored one
};

// Returns a context that carries `slot` under the key "httpResponse".
base::Context WithCaptureHTTPResponse(const base::Context& ctx, std::shared_ptr<ResponseSlot> slot);

// The innermost response slot of the context, or nullptr.
std::shared_ptr<ResponseSlot> ResponseSlotFrom(const base::Context& ctx);

// What an operation's execute step does right after sending: stores the
// response (none when sending failed) into the context's slot, if any.
void StoreHTTPResponse(const base::Context& ctx, std::shared_ptr<const Response> response);

// The captured response's "x-trace-id" header; "" without a slot, response or header.
std::string GetTraceId(const base::Context& ctx);

}  // namespace sdk::core::runtime
