#pragma once

// The steps that every PostgreSQL resource and data source takes the same
// way, apart from its own texts and model.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "framework/diag/diag.h"
#include "framework/log/log.h"
#include "framework/resource/resource.h"
#include "framework/schema/schema.h"
#include "framework/types/types.h"
#include "quorvex/internal/conversion/conversion.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/services/postgrestarnalpha/utils/helpers.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/services/postgrestarnalpha/utils/utils.h"
#include "quorvex/internal/utils/numbered.h"
#include "quorvex/internal/utils/planmodifiers.h"
#include "quorvex/internal/utils/region.h"
#include "quorvex/internal/utils/utils.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"

namespace quorvex::internal::services::postgrestarnalpha::utils {

namespace api = sdk::services::postgrestarn::v3alpha1api;

using internal::utils::ImportNumbered;
using internal::utils::NumberedIdentitySchema;

// Configure of a resource or data source: the provider data is kept even when
// it is missing or wrong; the client only when it could be built.
template <typename Request, typename Response>
void Configure(const base::Context& ctx, const Request& req, Response& resp, core::ProviderData& providerData,
               std::shared_ptr<api::APIClient>& client, std::string_view configuredLine) {
  auto [data, ok] = conversion::ParseProviderData(ctx, req.ProviderData, resp.Diagnostics);
  providerData = std::move(data);
  if (!ok) {
    return;
  }
  auto built = utils::ConfigureClient(ctx, providerData, resp.Diagnostics);
  if (resp.Diagnostics.HasError()) {
    return;
  }
  client = std::move(built);
  framework::log::Info(ctx, configuredLine);
}

// The generated schema with the resource's compiled-in plan-modifier document applied.
inline void SchemaWithPlanModifiers(framework::schema::Schema generated, std::string_view document,
                                    framework::resource::SchemaResponse& resp) {
  auto fields = internal::utils::ReadModifiersConfig(document);
  if (!fields.ok()) {
    resp.Diagnostics.AddError("error during read modifiers config file", fields.error().Message());
    return;
  }
  if (base::Error err = internal::utils::AddPlanModifiersToResourceSchema(&fields.value(), generated)) {
    resp.Diagnostics.AddError("error adding plan modifiers", err.Message());
    return;
  }
  resp.Schema = std::move(generated);
}

// ModifyPlan: settles the planned region; nothing on destroy.
template <typename Model>
void ModifyPlanRegion(const base::Context& ctx, const framework::resource::ModifyPlanRequest& req,
                      framework::resource::ModifyPlanResponse& resp, const core::ProviderData& providerData) {
  if (req.Config.Raw().IsNull()) {
    return;
  }
  Model configModel;
  resp.Diagnostics.Append(req.Config.Get(&configModel));
  if (resp.Diagnostics.HasError()) {
    return;
  }
  Model planModel;
  resp.Diagnostics.Append(req.Plan.Get(&planModel));
  if (resp.Diagnostics.HasError()) {
    return;
  }
  internal::utils::AdaptRegion(ctx, configModel.Region, planModel.Region, providerData.GetRegion(), resp);
  if (resp.Diagnostics.HasError()) {
    return;
  }
  resp.Diagnostics.Append(resp.Plan.Set(planModel));
}

// Without a configured client nothing can be sent: the error names the step.
bool RequireClient(const base::Context& ctx, framework::diag::Diagnostics& diags, const std::string& summary,
                   const api::APIClient* client);

}  // namespace quorvex::internal::services::postgrestarnalpha::utils
