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
#include "quorvex/internal/utils/planmodifiers.h"
#include "quorvex/internal/utils/region.h"
#include "quorvex/internal/utils/utils.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"

namespace quorvex::internal::services::postgrestarnalpha::utils {

namespace api = sdk::services::postgrestarn::v3alpha1api;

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

// The identity of an object numbered inside an instance: project, region,
// instance and `numberAttribute`, each required for import.
framework::schema::IdentitySchema NumberedIdentitySchema(const std::string& numberAttribute);

// ImportState from "[project_id],[region],[instance_id],[<number>]" or, when
// the identifier is empty, from the identity.
template <typename IdentityModel>
void ImportNumbered(const base::Context& ctx, const framework::resource::ImportStateRequest& req,
                    framework::resource::ImportStateResponse& resp, const std::string& kind,
                    const std::string& numberAttribute, framework::types::Int64 IdentityModel::*number) {
  namespace types = framework::types;
  if (!req.ID.empty()) {
    ImportParse parsed = ParseImportIdentifier(req.ID, numberAttribute);
    if (!parsed.identifier) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error importing " + kind, parsed.detail);
      return;
    }
    const ImportIdentifier& id = *parsed.identifier;
    resp.Diagnostics.Append(SetImportedState(resp.State, numberAttribute, types::StringValue(id.projectId),
                                             types::StringValue(id.region), types::StringValue(id.instanceId),
                                             types::Int64Value(id.number)));
    return;
  }
  IdentityModel identity;
  resp.Diagnostics.Append(req.Identity.Get(&identity));
  if (resp.Diagnostics.HasError()) {
    return;
  }
  resp.Diagnostics.Append(SetImportedState(resp.State, numberAttribute, identity.ProjectID, identity.Region,
                                           identity.InstanceID, identity.*number));
}

}  // namespace quorvex::internal::services::postgrestarnalpha::utils
