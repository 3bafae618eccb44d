#pragma once

// Context and diagnostics helpers of every resource and data source operation.
//
//   base::Context ctx = core::InitProviderContext(req_ctx);   // before the first API call
//   auto res = client->DefaultAPI->GetInstanceRequest(ctx, project, region, id).Execute();
//   if (!res.ok()) {
//     core::LogAndAddError(ctx, resp.Diagnostics, "Error reading instance", "Calling API: " + res.error().Message());
//     return;  // the detail carries the failed response's trace id
//   }
//   ctx = core::LogResponse(ctx);                             // later lines carry "x-trace-id"
//   if (base::Error err = core::DiagsToError(diags)) { ... }  // "(summary) detail;(summary) detail"

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "framework/diag/diag.h"

namespace quorvex::internal::core {

// The provider's type name, which begins the name of each of its resource
// and data source types.
inline constexpr std::string_view kProviderTypeName = "quorvexprivatepreview";

// The context extended by a fresh, empty response-capture slot.
base::Context InitProviderContext(const base::Context& ctx);

// Logs "response data" with the captured response's trace id and returns the
// context with the log field "x-trace-id" (empty when nothing was captured).
base::Context LogResponse(const base::Context& ctx);

// Logs "summary | detail" at error level and appends an error diagnostic; the
// detail gains "\nTrace ID: %q" when the context captured a response with one.
void LogAndAddError(const base::Context& ctx, framework::diag::Diagnostics& diags, const std::string& summary,
                    const std::string& detail);
// The same at warning level, appending a warning diagnostic.
void LogAndAddWarning(const base::Context& ctx, framework::diag::Diagnostics& diags, const std::string& summary,
                      const std::string& detail);

// No error without error diagnostics; else one error whose text is every error
// diagnostic as "(summary) detail", joined by ";". Warnings are left out.
base::Error DiagsToError(const framework::diag::Diagnostics& diags);

}  // namespace quorvex::internal::core
