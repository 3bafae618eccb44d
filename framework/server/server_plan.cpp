/*
 * Answers a plan request by decoding the configuration, prior state and proposed state against the
 * resource type, then carrying one planned value through the planning stages into the response.
 * Diagnostics gather in a single list: an error in lookup or decoding ends the call early, while a
 * later one only holds back the stages after it, so a planned state and identity are still encoded
 * beside the errors. The identity travels next to the state, starting as the prior one and changed
 * only by the resource's own hook.
 */
#include "framework/server/convert.h"
#include "framework/server/server_internal.h"
#include "framework/types/primitive.h"

namespace framework::server::internal {

// Planning in the Go framework's order: defaults, then (only when something
// changed) computed attributes left null by the configuration become
// unknown, then attribute plan modifiers, then the resource's ModifyPlan. A
// destroy plan skips straight to ModifyPlan.
tfprotov6::PlanResourceChangeResponse Server::PlanResourceChange(const base::Context& ctx,
                                                                 const tfprotov6::PlanResourceChangeRequest& req) {
  tfprotov6::PlanResourceChangeResponse resp;
  // Copied before anything can fail, so the early return below also hands the private data back.
  resp.planned_private = req.prior_private;
  diag::Diagnostics diags;
  ResourceType* t = nullptr;
  std::unique_ptr<resource::Resource> r = NewResource(ctx, req.type_name, &t, &diags);
  value::Value config, prior, proposed;
  tfsdk::ResourceIdentity prior_identity;
  if (!diags.HasError()) {
    diags.Append(convert::DecodeValue(req.config, t->type, "configuration", &config));
    diags.Append(convert::DecodeValue(req.prior_state, t->type, "prior state", &prior));
    diags.Append(convert::DecodeValue(req.proposed_new_state, t->type, "proposed new state", &proposed));
    prior_identity = DecodeIdentity(*t, req.prior_identity, "prior identity", &diags);
  }
  // Everything after this dereferences t and uses the decoded values, so a failed lookup or decode
  // must leave here.
  if (diags.HasError()) {
    convert::AppendTo(&resp.diagnostics, diags);
    return resp;
  }

  const tfsdk::Config cfg(t->type, config);
  const tfsdk::State state(t->type, prior);
  tfsdk::Plan plan(t->type, proposed);
  path::Paths requires_replace;
  // A copy, because proposed must stay as received for the destroy check further down.
  value::Value planned = proposed;
  if (!planned.IsNull()) {
    ApplyDefaults(ctx, t->schema, config, &planned, &diags);
  }
  // Compared after defaults are in: if name was "a", is now unset and defaults to "a", the value
  // equals prior and no computed attribute turns unknown.
  if (!diags.HasError() && !planned.IsNull() && planned != prior) {
    MarkComputedNilsAsUnknown(t->schema, config, &planned);
  }
  plan.SetRaw(planned);
  if (!diags.HasError() && !planned.IsNull()) {
    ModifyPlanAttributes(ctx, t->schema, cfg, state, &plan, &requires_replace, &diags);
  }

  tfsdk::ResourceIdentity planned_identity = prior_identity;
  if (!diags.HasError()) {
    if (auto* m = dynamic_cast<resource::ResourceWithModifyPlan*>(r.get())) {
      resource::ModifyPlanRequest mreq{.Config = cfg, .Plan = plan, .State = state, .Identity = prior_identity};
      // The response starts as a copy of the current plan, so a hook that writes nothing leaves
      // the plan as it was.
      resource::ModifyPlanResponse mresp{.Plan = plan, .Identity = prior_identity};
      m->ModifyPlan(ctx, mreq, mresp);
      diags.Append(mresp.Diagnostics);
      plan = std::move(mresp.Plan);
      planned_identity = std::move(mresp.Identity);
      // Added to the paths found by the attribute modifiers, not put in their place.
      requires_replace.insert(requires_replace.end(), mresp.RequiresReplace.begin(), mresp.RequiresReplace.end());
    }
  }
  requires_replace = NormaliseRequiresReplace(std::move(requires_replace));

  if (proposed.IsNull() && !plan.Raw().IsNull()) {
    diags.AddError("Unexpected Planned Resource State on Destroy",
                   "The Terraform Provider unexpectedly returned resource state data when the resource was planned "
                   "for destruction. This is always an issue in the Terraform Provider and should be reported to the "
                   "provider developers.\n\nEnsure all resource plan modifiers do not attempt to change resource plan "
                   "data from being a null value if the request plan is a null value.");
  }
  // A create, or a resource with no identity stored so far, has nothing to compare with and may
  // gain a new identity.
  if (!diags.HasError() && t->identity && !prior.IsNull() && !IsFullyNull(prior_identity.Raw()) &&
      planned_identity.Raw() != prior_identity.Raw()) {
    diags.AddError("Unexpected Identity Change",
                   "During the planning operation, the Terraform Provider unexpectedly returned a different identity "
                   "than the previously stored one.\n\nThis is always a problem with the provider and should be "
                   "reported to the provider developer.\n\nPrior Identity: " +
                       types::ValueString(prior_identity.Raw()) + "\n\nPlanned Identity: " +
                       types::ValueString(planned_identity.Raw()));
  }

  diags.Append(convert::EncodeValue(plan.Raw(), t->type, "planned state", &resp.planned_state));
  for (const path::Path& p : requires_replace) {
    resp.requires_replace.push_back(convert::ToProtocol(p));
  }
  resp.planned_identity = EncodeIdentity(*t, planned_identity, &diags);
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

}  // namespace framework::server::internal
