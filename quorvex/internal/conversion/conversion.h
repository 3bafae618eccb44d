#pragma once

// Taking ProviderData out of a configure request, and optional texts for payloads.
//
//   void instanceResource::Configure(const base::Context& ctx, const resource::ConfigureRequest& req,
//                                    resource::ConfigureResponse& resp) {
//     auto [data, ok] = conversion::ParseProviderData(ctx, req.ProviderData, resp.Diagnostics);
//     providerData = data;  // kept even when !ok: an empty ProviderData
//     if (!ok) { return; }  // not configured yet, or an error diagnostic was added
//     ...
//   }
//   payload.Description = conversion::StringValueToPointer(model.Description);  // none for null/unknown

#include <any>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "framework/diag/diag.h"
#include "framework/types/primitive.h"
#include "quorvex/internal/core/provider_data.h"

namespace quorvex::internal::conversion {

// No value: an empty ProviderData and false, nothing reported. A ProviderData:
// it and true. Anything else (a pointer to ProviderData included): the error
// "Error configuring API client" / "Expected configure type core.ProviderData, got %T",
// an empty ProviderData and false.
std::pair<core::ProviderData, bool> ParseProviderData(const base::Context& ctx, const std::any& provider_data,
                                                      framework::diag::Diagnostics& diags);

// None for a null or unknown value, else a copy of its text (an empty one included).
std::optional<std::string> StringValueToPointer(const framework::types::String& value);

// The readable C++ name of a stored value's type, as %T prints it.
std::string TypeName(const std::any& value);

}  // namespace quorvex::internal::conversion
