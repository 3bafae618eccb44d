/*
 * Hands an operation's request and raw response back to its caller through shared slots carried in
 * the context: the caller puts a slot in, keeps its own pointer and reads it after the call.
 */
#include "sdk/core/runtime/capture.h"

namespace sdk::core::runtime {

std::string ContextKey(std::string_view name) { return "sdk/core/runtime.contextKey:" + std::string(name); }

namespace {
const std::string& RequestKey() {
  static const std::string key = ContextKey("httpRequest");
  return key;
}
const std::string& ResponseKey() {
  static const std::string key = ContextKey("httpResponse");
  return key;
}
}  // namespace

base::Context WithCaptureHTTPRequest(const base::Context& ctx, std::shared_ptr<RequestSlot> slot) {
  return ctx.WithValue(RequestKey(), std::move(slot));
}

void StoreHTTPRequest(const base::Context& ctx, const Request& request) {
  // Value points at the stored shared_ptr, so two cases end here: no slot in the context, and a
  // null slot put there.
  const auto* slot = ctx.Value<std::shared_ptr<RequestSlot>>(RequestKey());
  if (slot == nullptr || *slot == nullptr) {
    return;
  }
  auto copy = std::make_shared<Request>(request);
  copy->context = base::Context::Background();
  (*slot)->request = std::move(copy);
}

base::Context WithCaptureHTTPResponse(const base::Context& ctx, std::shared_ptr<ResponseSlot> slot) {
  return ctx.WithValue(ResponseKey(), std::move(slot));
}

std::shared_ptr<ResponseSlot> ResponseSlotFrom(const base::Context& ctx) {
  const auto* slot = ctx.Value<std::shared_ptr<ResponseSlot>>(ResponseKey());
  return slot != nullptr ? *slot : nullptr;
}

void StoreHTTPResponse(const base::Context& ctx, std::shared_ptr<const Response> response) {
  if (auto slot = ResponseSlotFrom(ctx)) {
    // A null response is stored too, so a failed send clears what an earlier call left in a reused
    // slot, and GetTraceId does not report the old id.
    slot->response = std::move(response);
  }
}

std::string GetTraceId(const base::Context& ctx) {
  auto slot = ResponseSlotFrom(ctx);
  if (slot == nullptr || slot->response == nullptr) {
    return {};
  }
  return slot->response->header.Get("x-trace-id");
}

}  // namespace sdk::core::runtime
