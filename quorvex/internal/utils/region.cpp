#include "quorvex/internal/utils/region.h"

#include "quorvex/internal/core/core.h"

namespace quorvex::internal::utils {

void AdaptRegion(const base::Context& ctx, const framework::types::String& config_region,
                 framework::types::String& plan_region, const std::string& provider_region,
                 framework::resource::ModifyPlanResponse& resp) {
  framework::types::String target = config_region;
  if (config_region.IsNull()) {
    if (provider_region.empty()) {
      core::LogAndAddError(ctx, resp.Diagnostics, "set region", "no region defined in config or provider");
      return;
    }
    target = framework::types::StringValue(provider_region);
  }
  if (!target.Equal(plan_region)) {
    resp.RequiresReplace.push_back(framework::path::Root("region"));
    plan_region = target;
  }
  resp.Diagnostics.Append(resp.Plan.SetAttribute(framework::path::Root("region"), plan_region));
}

}  // namespace quorvex::internal::utils
