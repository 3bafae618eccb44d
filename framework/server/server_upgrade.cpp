/*
 * Answers the requests that bring stored resource state or identity up to the current schema, list
 * identity schemas, or move state between resource types. The two upgrade methods convert nothing
 * between versions: they accept data already at the current version, decode it with the current
 * type and encode it again. A move is always answered with an error. Each handler collects
 * diagnostics locally and copies them into the response as its last step, so failures travel in
 * the reply and later steps run only while no error has been recorded.
 */
#include "framework/server/convert.h"
#include "framework/server/server_internal.h"
#include "framework/value/json.h"

namespace framework::server::internal {

tfprotov6::UpgradeResourceStateResponse Server::UpgradeResourceState(
    const base::Context& ctx, const tfprotov6::UpgradeResourceStateRequest& req) {
  tfprotov6::UpgradeResourceStateResponse resp;
  diag::Diagnostics diags;
  ResourceType* t = nullptr;
  // Called for the type entry and the lookup errors; the resource instance it returns is dropped
  // at once. `t` may be dereferenced only after diags has been found free of errors.
  NewResource(ctx, req.type_name, &t, &diags);
  // With neither JSON nor flatmap there is nothing to upgrade, so the reply carries no upgraded
  // state and no error of its own.
  if (!diags.HasError() && !(req.raw_state.json.empty() && req.raw_state.flatmap.empty())) {
    // Any difference is refused, older or newer: state stored at version 1 fails against a schema
    // at version 2, and so does version 3. This comes before the decoding, so stale data is never
    // read with a schema it was not written for.
    if (req.version != t->schema.Version) {
      diags.AddError("Unable to Upgrade Resource State",
                     "This resource was implemented without an UpgradeState() method, however Terraform was "
                     "expecting an implementation for version " + std::to_string(req.version) +
                         " upgrade.\n\nThis is always an issue with the Terraform Provider and should be reported "
                         "to the provider developer.");
    } else {
      // The stored JSON at the current version, re-read with the current
      // schema: attributes the schema dropped go, new ones arrive null.
      base::Result<value::Value> state =
          req.raw_state.json.empty()
              ? base::Result<value::Value>(base::New("flatmap states cannot be read, only states written by "
                                                     "Terraform 0.12 and higher can"))
              : value::DecodeJSON(req.raw_state.json, t->type);
      // A flatmap state arrives here as a failed result too, which gives it the same diagnostic as
      // unreadable JSON, with its own reason at the end.
      if (!state.ok()) {
        diags.AddError("Unable to Read Previously Saved State for UpgradeResourceState",
                       "There was an error reading the saved resource state using the current resource schema.\n\n"
                       "If this resource state was last refreshed with Terraform CLI 0.11 and earlier, it must be "
                       "refreshed or applied with an older provider version first. If you manually modified the "
                       "resource state, you will need to manually modify it to match the current resource schema. "
                       "Otherwise, please report this to the provider developer:\n\n" + state.error().Message());
      } else {
        // EncodeValue writes the value through the pointer and returns its problems as
        // diagnostics, which join the others.
        diags.Append(convert::EncodeValue(*state, t->type, "upgraded state", &resp.upgraded_state));
      }
    }
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

// Follows the same steps as the state upgrade, with the identity's own version and type. There is
// no early exit for empty input: whatever raw_identity.json holds goes to the decoder, and its
// result decides.
tfprotov6::UpgradeResourceIdentityResponse Server::UpgradeResourceIdentity(
    const base::Context& ctx, const tfprotov6::UpgradeResourceIdentityRequest& req) {
  tfprotov6::UpgradeResourceIdentityResponse resp;
  diag::Diagnostics diags;
  ResourceType* t = nullptr;
  NewResource(ctx, req.type_name, &t, &diags);
  // Must come before the version check, which dereferences t->identity; the error added here is
  // what keeps that check from running on a resource without an identity.
  if (!diags.HasError() && !t->identity) {
    diags.AddError("Unable to Upgrade Resource Identity",
                   "The resource " + req.type_name + " has no identity schema, however Terraform sent a resource "
                   "identity to upgrade.\n\nThis is always an issue with the Terraform Provider and should be "
                   "reported to the provider developer.");
  }
  if (!diags.HasError() && req.version != t->identity->Version) {
    diags.AddError("Unable to Upgrade Resource Identity",
                   "This resource was implemented without an UpgradeIdentity() method, however Terraform was "
                   "expecting an implementation for version " + std::to_string(req.version) +
                       " upgrade.\n\nThis is always an issue with the Terraform Provider and should be reported to "
                       "the provider developer.");
  }
  // Reached without errors only if the type was found, it has an identity and the versions match,
  // so identity_type can be used for decoding.
  if (!diags.HasError()) {
    base::Result<value::Value> identity = value::DecodeJSON(req.raw_identity.json, t->identity_type);
    if (!identity.ok()) {
      diags.AddError("Unable to Read Previously Saved Identity for UpgradeResourceIdentity",
                     "There was an error reading the saved resource Identity using the current resource identity "
                     "schema.\n\nIf you manually modified the resource Identity, you will need to manually modify it "
                     "to match the current resource identity schema. Otherwise, please report this to the provider "
                     "developer:\n\n" + identity.error().Message());
    } else {
      // Filled locally and then moved in, so upgraded_identity stays unset when the stored
      // identity could not be decoded.
      tfprotov6::ResourceIdentityData data;
      diags.Append(convert::EncodeValue(*identity, t->identity_type, "upgraded identity", &data.identity_data));
      resp.upgraded_identity = std::move(data);
    }
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

tfprotov6::GetResourceIdentitySchemasResponse Server::GetResourceIdentitySchemas(
    const base::Context& ctx, const tfprotov6::GetResourceIdentitySchemasRequest&) {
  tfprotov6::GetResourceIdentitySchemasResponse resp;
  // Has to precede the copy of types_diags_ and the loop over resources_, both of which depend on
  // the types being loaded.
  LoadTypes(ctx);
  // A copy, so the diagnostics added per resource below end up in this reply only and do not pile
  // up in the member from call to call.
  diag::Diagnostics diags = types_diags_;
  for (auto& [name, t] : resources_) {
    LoadResourceSchemas(ctx, name, t.get());
    diags.Append(t->diags);
    // Resources without an identity are left out of the map rather than listed with an empty
    // schema; their diagnostics are still reported.
    if (t->identity) {
      resp.identity_schemas.emplace(name, t->identity->ToProtocol());
    }
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

tfprotov6::MoveResourceStateResponse Server::MoveResourceState(const base::Context& ctx,
                                                               const tfprotov6::MoveResourceStateRequest& req) {
  tfprotov6::MoveResourceStateResponse resp;
  diag::Diagnostics diags;
  ResourceType* t = nullptr;
  NewResource(ctx, req.target_type_name, &t, &diags);
  // The refusal is added only for a target type that was found. For an unknown one the lookup
  // error stands alone, since blaming missing move support would mislead.
  if (!diags.HasError()) {
    diags.AddError("Unable to Move Resource State",
                   "The target resource implementation does not include move resource state support.\n\n"
                   "Source Provider Address: " + req.source_provider_address +
                       "\nSource Resource Type: " + req.source_type_name + "\nSource Resource Schema Version: " +
                       std::to_string(req.source_schema_version) + "\nTarget Resource Type: " +
                       req.target_type_name);
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

}  // namespace framework::server::internal
