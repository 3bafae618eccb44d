#include "quorvex/internal/utils/utils.h"

#include "framework/log/log.h"
#include "quorvex/internal/core/core.h"
#include "sdk/core/oapierror/oapierror.h"

namespace quorvex::internal::utils {

sdk::core::config::ConfigurationOption UserAgentConfigOption(std::string_view version) {
  return sdk::core::config::WithUserAgent("quorvex-terraform-provider/" + std::string(version));
}

void LogError(const base::Context& ctx, framework::diag::Diagnostics& diags, const base::Error& err,
              const std::string& summary, const std::string& default_detail,
              const std::map<int64_t, std::string>& details_by_status) {
  if (!err) {
    return;
  }
  framework::log::Error(ctx, summary + ". Err: " + err.Message());
  const auto* api_err = base::As<sdk::core::oapierror::GenericOpenAPIError>(err);
  if (api_err == nullptr) {
    core::LogAndAddError(ctx, diags, summary, "Calling API: " + err.Message());
    return;
  }
  std::string detail = default_detail;
  if (auto it = details_by_status.find(api_err->StatusCode); it != details_by_status.end() && !it->second.empty()) {
    detail = it->second;
  }
  core::LogAndAddError(ctx, diags, summary, detail);
}

bool IsNotFound(const base::Error& err) {
  const auto* api_err = base::As<sdk::core::oapierror::GenericOpenAPIError>(err);
  return api_err != nullptr && api_err->StatusCode == 404;
}

}  // namespace quorvex::internal::utils
