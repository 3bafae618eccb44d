/*
 * Handles configuration validation for resources and data sources, and data source reads. Each
 * handler looks up the type, decodes the configuration with that type and only then does its own
 * work, with an error at any stage skipping the later ones. Validation hands the schema checks to
 * ValidateAttributes, while a read passes the configuration to the data source and encodes the
 * state it leaves. Diagnostics are copied into the response last, on success and failure alike.
 */
#include "framework/server/convert.h"
#include "framework/server/server_internal.h"

namespace framework::server::internal {

tfprotov6::ValidateResourceConfigResponse Server::ValidateResourceConfig(
    const base::Context& ctx, const tfprotov6::ValidateResourceConfigRequest& req) {
  tfprotov6::ValidateResourceConfigResponse resp;
  diag::Diagnostics diags;
  ResourceType* t = nullptr;
  std::unique_ptr<resource::Resource> r = NewResource(ctx, req.type_name, &t, &diags);
  value::Value config;
  if (!diags.HasError()) {
    diags.Append(convert::DecodeValue(req.config, t->type, "configuration", &config));
  }
  if (!diags.HasError()) {
    tfsdk::Config cfg(t->type, config);
    // Kept separate so that the resource's own diagnostics can be placed ahead of the attribute
    // ones in the reply, although the attributes are checked first.
    diag::Diagnostics attributes;
    // False only when an integer did not fit. A missing required attribute is an error but leaves
    // this true, so ValidateConfig still runs and both problems show up in one reply.
    const bool readable = ValidateAttributes(ctx, t->schema, cfg, &attributes);
    // The resource reads the configuration into its model, which a refused
    // number would only fail again as a conversion fault.
    if (auto* v = dynamic_cast<resource::ResourceWithValidateConfig*>(r.get()); v && readable) {
      resource::ValidateConfigResponse vresp;
      v->ValidateConfig(ctx, {.Config = cfg}, vresp);
      diags.Append(vresp.Diagnostics);
    }
    diags.Append(attributes);
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

tfprotov6::ValidateDataResourceConfigResponse Server::ValidateDataResourceConfig(
    const base::Context& ctx, const tfprotov6::ValidateDataResourceConfigRequest& req) {
  tfprotov6::ValidateDataResourceConfigResponse resp;
  diag::Diagnostics diags;
  DataSourceType* t = nullptr;
  NewDataSource(ctx, req.type_name, &t, &diags);
  value::Value config;
  if (!diags.HasError()) {
    diags.Append(convert::DecodeValue(req.config, t->type, "configuration", &config));
  }
  if (!diags.HasError()) {
    // Writes straight into diags and ignores the returned flag, because no data source hook
    // follows that would have to be held back.
    ValidateAttributes(ctx, t->schema, tfsdk::Config(t->type, config), &diags);
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

tfprotov6::ReadDataSourceResponse Server::ReadDataSource(const base::Context& ctx,
                                                         const tfprotov6::ReadDataSourceRequest& req) {
  tfprotov6::ReadDataSourceResponse resp;
  diag::Diagnostics diags;
  DataSourceType* t = nullptr;
  std::unique_ptr<datasource::DataSource> d = NewDataSource(ctx, req.type_name, &t, &diags);
  value::Value config;
  if (!diags.HasError()) {
    diags.Append(convert::DecodeValue(req.config, t->type, "configuration", &config));
  }
  if (!diags.HasError()) {
    datasource::ReadRequest rreq{.Config = tfsdk::Config(t->type, config)};
    // The state starts as the configuration, so a Read that sets nothing returns the configured
    // values unchanged.
    datasource::ReadResponse rresp{.State = tfsdk::State(t->type, config)};
    d->Read(WithSecretsOf(ctx, t->schema, {&config}), rreq, rresp);
    diags.Append(rresp.Diagnostics);
    // After a failed read resp.state stays unset, so a half-filled state is never sent along with
    // the error.
    if (!diags.HasError()) {
      diags.Append(convert::EncodeValue(rresp.State.Raw(), t->type, "state", &resp.state));
    }
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

}  // namespace framework::server::internal
