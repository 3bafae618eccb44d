/*
 * Handles the import of an existing resource: it obtains a configured object from NewResource,
 * checks that it can import, decodes the identity sent and lets the object fill in a state that
 * starts out null. The result is checked and encoded as a single imported resource. Any error
 * before the encoding step leaves the list of imported resources empty and returns just the
 * diagnostics.
 */
#include "framework/server/convert.h"
#include "framework/server/server_internal.h"

namespace framework::server::internal {

// The resource sets what the following Read needs on a null state; an
// identifier, or with an empty one the identity Terraform sent.
tfprotov6::ImportResourceStateResponse Server::ImportResourceState(
    const base::Context& ctx, const tfprotov6::ImportResourceStateRequest& req) {
  tfprotov6::ImportResourceStateResponse resp;
  diag::Diagnostics diags;
  ResourceType* t = nullptr;
  std::unique_ptr<resource::Resource> r = NewResource(ctx, req.type_name, &t, &diags);
  tfsdk::ResourceIdentity identity;
  resource::ResourceWithImportState* importer = nullptr;
  if (!diags.HasError()) {
    // Import support is an optional interface, found by the cast; r is not null here because
    // NewResource reports an error whenever it returns nullptr.
    importer = dynamic_cast<resource::ResourceWithImportState*>(r.get());
    if (!importer) {
      diags.AddError("Resource Import Not Implemented",
                     "This resource does not support import. Please contact the provider developer for additional "
                     "information.");
    }
  }
  if (!diags.HasError()) {
    identity = DecodeIdentity(*t, req.identity, "identity", &diags);
  }
  // Past this point t, r and importer are all set, which the code below relies on.
  if (diags.HasError()) {
    convert::AppendTo(&resp.diagnostics, diags);
    return resp;
  }

  resource::ImportStateRequest ireq{.ID = req.id, .Identity = identity};
  // The null state lets the check after the call notice an ImportState that set nothing. The
  // identity starts as the one requested, so an importer that leaves it alone hands it back
  // unchanged.
  resource::ImportStateResponse iresp{.State = tfsdk::State(t->type, value::Value::Null(t->type)),
                                      .Identity = identity};
  importer->ImportState(ctx, ireq, iresp);
  diags.Append(iresp.Diagnostics);
  if (!diags.HasError() && iresp.State.Raw().IsNull()) {
    diags.AddError("Missing Resource Import State",
                   "An unexpected error was encountered when importing the resource. This is always a problem with "
                   "the provider. Please give the following information to the provider developer:\n\nResource "
                   "ImportState method returned no State in response. If import is intentionally not supported, "
                   "remove the Resource type ImportState method or return an error.");
  }
  // Without an identity schema DecodeIdentity supplied a typeless identity, so a value here came
  // from ImportState and there is no type to encode it with.
  if (!diags.HasError() && !t->identity && !iresp.Identity.Raw().IsNull()) {
    diags.AddError("Unexpected Import Response",
                   "An unexpected error was encountered when creating the import response. New identity data was "
                   "returned by the provider import operation, but the resource does not indicate identity "
                   "support.\n\nThis is always a problem with the provider and should be reported to the provider "
                   "developer.");
  }
  if (!diags.HasError()) {
    tfprotov6::ImportedResource imported;
    imported.type_name = req.type_name;
    diags.Append(convert::EncodeValue(iresp.State.Raw(), t->type, "imported state", &imported.state));
    imported.identity = EncodeIdentity(*t, iresp.Identity, &diags);
    resp.imported_resources.push_back(std::move(imported));
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

}  // namespace framework::server::internal
