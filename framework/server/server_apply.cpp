#include "framework/server/convert.h"
#include "framework/server/server_internal.h"
#include "framework/types/primitive.h"

namespace framework::server::internal {

namespace {

// The identity checks after a create or update without error. `operation`
// is "create" or "update", `Operation` its title.
void CheckIdentity(const ResourceType& t, const tfsdk::ResourceIdentity& planned, const tfsdk::ResourceIdentity& now,
                   bool create, diag::Diagnostics* diags) {
  const std::string op = create ? "create" : "update";
  const std::string Op = create ? "Create" : "Update";
  if (!t.identity) {
    if (!now.Raw().IsNull()) {
      diags->AddError("Unexpected " + Op + " Response",
                      "An unexpected error was encountered when creating the apply response. New identity data was "
                      "returned by the provider " + op + " operation, but the resource does not indicate identity "
                      "support.\n\nThis is always a problem with the provider and should be reported to the provider "
                      "developer.");
    }
    return;
  }
  // An update keeps the planned identity. Terraform before 1.12 plans none,
  // so a null one that stays null is no fault there.
  if (IsFullyNull(now.Raw()) && (create || !IsFullyNull(planned.Raw()))) {
    diags->AddError("Missing Resource Identity After " + Op,
                    "The Terraform Provider unexpectedly returned no resource identity data after having no errors in "
                    "the resource " + op + ". This is always an issue in the Terraform Provider and should be "
                    "reported to the provider developers.");
    return;
  }
  if (!create && !IsFullyNull(planned.Raw()) && planned.Raw() != now.Raw()) {
    diags->AddError("Unexpected Identity Change",
                    "During the update operation, the Terraform Provider unexpectedly returned a different identity "
                    "than the previously stored one.\n\nThis is always a problem with the provider and should be "
                    "reported to the provider developer.\n\nPlanned Identity: " + types::ValueString(planned.Raw()) +
                        "\n\nNew Identity: " + types::ValueString(now.Raw()));
  }
}

}  // namespace

// Create when there is no prior state, delete when the plan is null, update
// otherwise. Whatever state the resource wrote goes back even with an error:
// Terraform keeps an object it was told about (tainted) and forgets one it
// was not. A failed update or delete that wrote nothing hands back the prior
// state: the plan holds values the service never took, and Terraform would
// store them.
tfprotov6::ApplyResourceChangeResponse Server::ApplyResourceChange(
    const base::Context& ctx, const tfprotov6::ApplyResourceChangeRequest& req) {
  tfprotov6::ApplyResourceChangeResponse resp;
  resp.private_state = req.planned_private;
  diag::Diagnostics diags;
  ResourceType* t = nullptr;
  std::unique_ptr<resource::Resource> r = NewResource(ctx, req.type_name, &t, &diags);
  value::Value config, prior, planned;
  tfsdk::ResourceIdentity planned_identity;
  if (!diags.HasError()) {
    diags.Append(convert::DecodeValue(req.config, t->type, "configuration", &config));
    diags.Append(convert::DecodeValue(req.prior_state, t->type, "prior state", &prior));
    diags.Append(convert::DecodeValue(req.planned_state, t->type, "planned state", &planned));
    planned_identity = DecodeIdentity(*t, req.planned_identity, "planned identity", &diags);
  }
  if (diags.HasError()) {
    // Nothing happened: Terraform keeps the prior state.
    resp.new_state = req.prior_state;
    convert::AppendTo(&resp.diagnostics, diags);
    return resp;
  }
  if (prior.IsNull() && planned.IsNull()) {
    diags.AddError("Unexpected Apply Request",
                   "Terraform asked to apply a change without a prior or a planned state. This is always an issue in "
                   "Terraform and should be reported to the Terraform developers.");
    convert::AppendTo(&resp.diagnostics, diags);
    return resp;
  }

  const base::Context call = WithSecretsOf(ctx, t->schema, {&config, &prior, &planned});
  value::Value new_state;
  tfsdk::ResourceIdentity new_identity = planned_identity;
  if (prior.IsNull()) {
    resource::CreateRequest creq{.Config = tfsdk::Config(t->type, config),
                                 .Plan = tfsdk::Plan(t->type, planned),
                                 .Identity = planned_identity};
    resource::CreateResponse cresp{.State = tfsdk::State(t->type, value::Value::Null(t->type)),
                                   .Identity = planned_identity};
    r->Create(call, creq, cresp);
    diags.Append(cresp.Diagnostics);
    new_state = cresp.State.Raw();
    new_identity = cresp.Identity;
    if (!diags.HasError() && new_state.IsNull()) {
      std::string detail =
          "The Terraform Provider unexpectedly returned no resource state after having no errors in the resource "
          "creation. This is always an issue in the Terraform Provider and should be reported to the provider "
          "developers.\n\nThe resource may have been successfully created, but Terraform is not tracking it. "
          "Applying the configuration again with no other action may result in duplicate resource errors.";
      if (dynamic_cast<resource::ResourceWithImportState*>(r.get())) {
        detail += " Import the resource if the resource was actually created and Terraform should be tracking it.";
      }
      diags.AddError("Missing Resource State After Create", detail);
    }
    if (!diags.HasError()) {
      CheckIdentity(*t, planned_identity, new_identity, true, &diags);
    }
  } else if (planned.IsNull()) {
    resource::DeleteRequest dreq{.State = tfsdk::State(t->type, prior), .Identity = planned_identity};
    resource::DeleteResponse dresp{.State = dreq.State};
    r->Delete(call, dreq, dresp);
    diags.Append(dresp.Diagnostics);
    new_state = diags.HasError() ? dresp.State.Raw() : value::Value::Null(t->type);
  } else {
    resource::UpdateRequest ureq{.Config = tfsdk::Config(t->type, config),
                                 .Plan = tfsdk::Plan(t->type, planned),
                                 .State = tfsdk::State(t->type, prior),
                                 .Identity = planned_identity};
    resource::UpdateResponse uresp{.State = tfsdk::State(t->type, planned), .Identity = planned_identity};
    r->Update(call, ureq, uresp);
    diags.Append(uresp.Diagnostics);
    new_state = diags.HasError() && !uresp.State.Written() ? prior : uresp.State.Raw();
    new_identity = uresp.Identity;
    if (!diags.HasError() && new_state.IsNull()) {
      diags.AddError("Missing Resource State After Update",
                     "The Terraform Provider unexpectedly returned no resource state after having no errors in the "
                     "resource update. This is always an issue in the Terraform Provider and should be reported to "
                     "the provider developers.");
    }
    if (!diags.HasError()) {
      CheckIdentity(*t, planned_identity, new_identity, false, &diags);
    }
  }

  if (!new_state.IsNull()) {
    // After a failure the state holds what the resource had learnt; what it
    // had not stays null, with no report on top of the failure.
    diag::Diagnostics unknowns;
    new_state = NullUnknowns(new_state, path::Empty(), &unknowns);
    if (!diags.HasError()) {
      diags.Append(unknowns);
    }
  }
  diags.Append(convert::EncodeValue(new_state, t->type, "new state", &resp.new_state));
  if (!new_state.IsNull()) {
    resp.new_identity = EncodeIdentity(*t, new_identity, &diags);
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

}  // namespace framework::server::internal
