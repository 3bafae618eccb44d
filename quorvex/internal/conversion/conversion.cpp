/*
 * Unpacks type-erased and nullable framework values into plain C++ ones. ParseProviderData tests
 * the std::any first for a value, then for the exact type, and uses TypeName only to word the
 * error for a mismatch.
 */
#include "quorvex/internal/conversion/conversion.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "quorvex/internal/core/core.h"

namespace quorvex::internal::conversion {

std::string TypeName(const std::any& value) {
  const char* mangled = value.type().name();
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, so std::free has to release it. If demangling
  // fails, the mangled name is returned.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

std::pair<core::ProviderData, bool> ParseProviderData(const base::Context& ctx, const std::any& provider_data,
                                                      framework::diag::Diagnostics& diags) {
  if (!provider_data.has_value()) {
    return {core::ProviderData{}, false};
  }
  // Given a pointer, any_cast answers a type mismatch with null instead of throwing.
  if (const auto* data = std::any_cast<core::ProviderData>(&provider_data)) {
    return {*data, true};
  }
  core::LogAndAddError(ctx, diags, "Error configuring API client",
                       "Expected configure type core.ProviderData, got " + TypeName(provider_data));
  return {core::ProviderData{}, false};
}

std::optional<std::string> StringValueToPointer(const framework::types::String& value) {
  if (value.IsNull() || value.IsUnknown()) {
    return std::nullopt;
  }
  return value.ValueString();
}

}  // namespace quorvex::internal::conversion
