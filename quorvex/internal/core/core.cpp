/*
 * Ties API calls, log lines and user-facing diagnostics together through the context.
 * InitProviderContext puts a response slot into it, and the other context helpers read the trace
 * id from there, so the slot must be in place before the call whose id is wanted. Errors and
 * warnings take one path, which gives the log line and the diagnostic the same detail.
 */
#include "quorvex/internal/core/core.h"

#include <memory>
#include <vector>

#include "base/strings.h"
#include "framework/log/log.h"
#include "sdk/core/runtime/capture.h"

namespace quorvex::internal::core {

namespace {

std::string WithTraceId(const base::Context& ctx, const std::string& detail) {
  std::string trace_id = sdk::core::runtime::GetTraceId(ctx);
  // Empty without a slot as well as for a response that has no id. The detail then stays
  // untouched, trailing line breaks included.
  if (trace_id.empty()) {
    return detail;
  }
  // An error's text may end its line already ("..., Body: {...}\n"): the id
  // follows on the next, with no empty paragraph before it.
  std::string_view text = detail;
  while (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  return std::string(text) + "\nTrace ID: " + base::Quote(trace_id);
}

void LogAndAdd(const base::Context& ctx, framework::diag::Diagnostics& diags, framework::diag::Severity severity,
               const std::string& summary, const std::string& detail) {
  std::string full = WithTraceId(ctx, detail);
  std::string line = summary + " | " + full;
  if (severity == framework::diag::Severity::kError) {
    framework::log::Error(ctx, line);
    diags.AddError(summary, full);
  } else {
    framework::log::Warn(ctx, line);
    diags.AddWarning(summary, full);
  }
}

}  // namespace

base::Context InitProviderContext(const base::Context& ctx) {
  // A new slot on each call keeps the responses of separate operations apart.
  return sdk::core::runtime::WithCaptureHTTPResponse(ctx, std::make_shared<sdk::core::runtime::ResponseSlot>());
}

base::Context LogResponse(const base::Context& ctx) {
  std::string trace_id = sdk::core::runtime::GetTraceId(ctx);
  // The field is passed by hand because ctx does not carry it yet; lines logged with the returned
  // context have it already.
  framework::log::Info(ctx, "response data", {{"x-trace-id", trace_id}});
  return ctx.WithField("x-trace-id", trace_id);
}

void LogAndAddError(const base::Context& ctx, framework::diag::Diagnostics& diags, const std::string& summary,
                    const std::string& detail) {
  LogAndAdd(ctx, diags, framework::diag::Severity::kError, summary, detail);
}

void LogAndAddWarning(const base::Context& ctx, framework::diag::Diagnostics& diags, const std::string& summary,
                      const std::string& detail) {
  LogAndAdd(ctx, diags, framework::diag::Severity::kWarning, summary, detail);
}

base::Error DiagsToError(const framework::diag::Diagnostics& diags) {
  std::vector<std::string> texts;
  for (const framework::diag::Diagnostic& d : diags) {
    if (d.severity == framework::diag::Severity::kError) {
      texts.push_back("(" + d.summary + ") " + d.detail);
    }
  }
  // A list of warnings alone also ends here, with an error that tests false.
  if (texts.empty()) {
    return {};
  }
  return base::New(base::Join(texts, ";"));
}

}  // namespace quorvex::internal::core
