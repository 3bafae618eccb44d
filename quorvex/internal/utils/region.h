#pragma once

// The region step of every resource's plan modification: the plan takes the
// configured region, else the provider's, and a change of region replaces the resource.
//
//   void instanceResource::ModifyPlan(const base::Context& ctx, const resource::ModifyPlanRequest& req,
//                                     resource::ModifyPlanResponse& resp) {
//     if (req.Plan.Raw().IsNull()) { return; }  // destroy: leave the plan null
//     types::String configRegion, planRegion;
//     resp.Diagnostics.Append(req.Config.GetAttribute(path::Root("region"), &configRegion));
//     resp.Diagnostics.Append(req.Plan.GetAttribute(path::Root("region"), &planRegion));
//     if (resp.Diagnostics.HasError()) { return; }
//     utils::AdaptRegion(ctx, configRegion, planRegion, providerData.GetRegion(), resp);
//   }

#include <string>

#include "base/context.h"
#include "framework/resource/resource.h"
#include "framework/types/primitive.h"

namespace quorvex::internal::utils {

// Target: the configured region when it is not null (known or unknown), else
// the provider region as a known value ("set region" / "no region defined in
// config or provider" when that is empty). When the planned region differs in
// state or text, `region` requires replacement and takes the target. The
// planned region is then written to the plan's `region`.
void AdaptRegion(const base::Context& ctx, const framework::types::String& config_region,
                 framework::types::String& plan_region, const std::string& provider_region,
                 framework::resource::ModifyPlanResponse& resp);

}  // namespace quorvex::internal::utils
