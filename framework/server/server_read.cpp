/*
 * Refreshes one resource: the stored state and identity are decoded, the resource's Read edits a
 * response that begins as a copy of them, and the result is checked and encoded. A null state
 * after Read means the object is gone, so neither identity check applies and no identity is
 * returned. Errors from Read or the checks do not stop the encoding; the state goes back beside
 * them.
 */
#include "framework/server/convert.h"
#include "framework/server/server_internal.h"
#include "framework/types/primitive.h"

namespace framework::server::internal {

tfprotov6::ReadResourceResponse Server::ReadResource(const base::Context& ctx,
                                                     const tfprotov6::ReadResourceRequest& req) {
  tfprotov6::ReadResourceResponse resp;
  resp.private_state = req.private_state;
  diag::Diagnostics diags;
  ResourceType* t = nullptr;
  std::unique_ptr<resource::Resource> r = NewResource(ctx, req.type_name, &t, &diags);
  value::Value current;
  tfsdk::ResourceIdentity identity;
  if (!diags.HasError()) {
    diags.Append(convert::DecodeValue(req.current_state, t->type, "current state", &current));
    identity = DecodeIdentity(*t, req.current_identity, "current identity", &diags);
  }
  if (diags.HasError()) {
    convert::AppendTo(&resp.diagnostics, diags);
    return resp;
  }

  resource::ReadRequest rreq{.State = tfsdk::State(t->type, current), .Identity = identity};
  // Starting from the request's state means a Read that writes nothing returns the old values
  // rather than null.
  resource::ReadResponse rresp{.State = rreq.State, .Identity = identity};
  // The context passed on is derived from the schema and the current state, so Read runs with that
  // state's secrets attached.
  r->Read(WithSecretsOf(ctx, t->schema, {&current}), rreq, rresp);
  diags.Append(rresp.Diagnostics);

  if (!diags.HasError() && !rresp.State.Raw().IsNull() && t->identity) {
    const value::Value& now = rresp.Identity.Raw();
    // A missing identity is tested first; the comparison below then applies only when an identity
    // was stored before, which lets a first read introduce one.
    if (IsFullyNull(now)) {
      diags.AddError("Missing Resource Identity After Read",
                     "The Terraform Provider unexpectedly returned no resource identity data after having no errors "
                     "in the resource read. This is always an issue in the Terraform Provider and should be reported "
                     "to the provider developers.");
    } else if (!IsFullyNull(identity.Raw()) && identity.Raw() != now) {
      diags.AddError("Unexpected Identity Change",
                     "During the read operation, the Terraform Provider unexpectedly returned a different identity "
                     "than the previously stored one.\n\nThis is always a problem with the provider and should be "
                     "reported to the provider developer.\n\nCurrent Identity: " + types::ValueString(identity.Raw()) +
                         "\n\nNew Identity: " + types::ValueString(now));
    }
  }
  diags.Append(convert::EncodeValue(rresp.State.Raw(), t->type, "new state", &resp.new_state));
  if (!rresp.State.Raw().IsNull()) {
    resp.new_identity = EncodeIdentity(*t, rresp.Identity, &diags);
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

}  // namespace framework::server::internal
