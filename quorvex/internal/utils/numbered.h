#pragma once

// Objects numbered inside an instance (the databases and users of one
// service, the users of the other): their identity and their import from
// "[project_id],[region],[instance_id],[<number>]" or from the identity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "framework/diag/diag.h"
#include "framework/resource/resource.h"
#include "framework/schema/schema.h"
#include "framework/tfsdk/tfsdk.h"
#include "framework/types/types.h"
#include "quorvex/internal/core/core.h"

namespace quorvex::internal::utils {

// The four parts of "[project_id],[region],[instance_id],[<number>]".
struct ImportIdentifier {
  std::string projectId;
  std::string region;
  std::string instanceId;
  int64_t number = 0;
};

// Parses an import identifier. `kind` names the object ("database") and
// `numberAttribute` its number ("database_id") in the error details, which
// carry the summary "Error importing <kind>".
struct ImportParse {
  std::optional<ImportIdentifier> identifier;
  std::string detail;  // set when identifier is empty
};
ImportParse ParseImportIdentifier(std::string_view id, std::string_view numberAttribute);

// Sets the four addressing attributes of an import in the state, collecting
// the diagnostics of each setting without stopping.
framework::diag::Diagnostics SetImportedState(framework::tfsdk::State& state, std::string_view numberAttribute,
                      const framework::types::String& projectId, const framework::types::String& region,
                      const framework::types::String& instanceId, const framework::types::Int64& number);

// The identity of an object numbered inside an instance: project, region,
// instance and `numberAttribute`, each required for import.
framework::schema::IdentitySchema NumberedIdentitySchema(const std::string& numberAttribute);

// ImportState from "[project_id],[region],[instance_id],[<number>]" or, when
// the identifier is empty, from the identity. False when it ended before
// writing the state (a malformed identifier, an unreadable identity).
template <typename IdentityModel>
bool ImportNumbered(const base::Context& ctx, const framework::resource::ImportStateRequest& req,
                    framework::resource::ImportStateResponse& resp, const std::string& kind,
                    const std::string& numberAttribute, framework::types::Int64 IdentityModel::*number) {
  namespace types = framework::types;
  if (!req.ID.empty()) {
    ImportParse parsed = ParseImportIdentifier(req.ID, numberAttribute);
    if (!parsed.identifier) {
      core::LogAndAddError(ctx, resp.Diagnostics, "Error importing " + kind, parsed.detail);
      return false;
    }
    const ImportIdentifier& id = *parsed.identifier;
    resp.Diagnostics.Append(SetImportedState(resp.State, numberAttribute, types::StringValue(id.projectId),
                                             types::StringValue(id.region), types::StringValue(id.instanceId),
                                             types::Int64Value(id.number)));
    return true;
  }
  IdentityModel identity;
  resp.Diagnostics.Append(req.Identity.Get(&identity));
  if (resp.Diagnostics.HasError()) {
    return false;
  }
  resp.Diagnostics.Append(SetImportedState(resp.State, numberAttribute, identity.ProjectID, identity.Region,
                                           identity.InstanceID, identity.*number));
  return true;
}

}  // namespace quorvex::internal::utils
