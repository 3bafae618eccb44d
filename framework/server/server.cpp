/*
 * Loads one provider's type names and schemas on demand and answers the provider-level calls from
 * them. LoadTypes fills the two type maps; Resource and DataSource look a name up there and build
 * its schema on first use, and NewResource and NewDataSource then make and configure a fresh
 * object for the call. Once loaded, maps and schemas are read without a lock, because
 * std::call_once makes the finished writes visible to later callers. Provider data and secrets can
 * change later, so ConfigureProvider replaces them under data_mu_. Faults travel as diagnostics
 * and are put into the response at the end.
 */
#include "framework/server/server.h"

#include "base/secrets.h"
#include "framework/server/convert.h"
#include "framework/server/server_internal.h"

namespace framework::server {

std::unique_ptr<tfprotov6::ProviderServer> NewProtocol6(provider::Factory factory) {
  return std::make_unique<internal::Server>(std::move(factory));
}

namespace internal {

// The factory runs here, once, so one provider object answers all calls, including concurrent
// ones.
Server::Server(provider::Factory factory) : provider_(factory()) {}

namespace {

// Names of one kind in the messages about its type names.
struct KindNames {
  const char* title;   // "Resource"
  const char* code;    // "Resource", as the contract is called
  // Must begin with a lower-case ASCII letter, because Register capitalises it by arithmetic.
  const char* lower;   // "resource"
  const char* plural;  // "resources"
};

// Every factory's type name, from its object's Metadata.
template <typename Entry, typename Factory, typename MetadataRequest, typename MetadataResponse>
void Register(const base::Context& ctx, std::vector<Factory> factories, const std::string& provider_type_name,
              const KindNames& names, std::map<std::string, std::unique_ptr<Entry>>* out, diag::Diagnostics* diags) {
  for (Factory& f : factories) {
    MetadataResponse m;
    // The object made here lives only for this statement; it is asked for its name and dropped.
    f()->Metadata(ctx, MetadataRequest{.ProviderTypeName = provider_type_name}, m);
    // A nameless type could never be looked up, so it is left out with an error while the
    // remaining factories are still registered.
    if (m.TypeName.empty()) {
      diags->AddError(std::string(names.title) + " Type Name Missing",
                      std::string("A ") + names.code + " returned an empty string from the Metadata method. This is "
                      "always an issue with the provider and should be reported to the provider developers.");
      continue;
    }
    // The first factory to return a name keeps it. If two return "x_server", the second is
    // reported and dropped, and the entry already in the map stays as it was.
    if (out->count(m.TypeName)) {
      std::string type_names = std::string(names.lower) + " type names";
      // Capitalises the first letter for the start of a sentence: 'r' is 114, 114 - 97 + 65 is 82,
      // 'R', so "resource type names" becomes "Resource type names".
      type_names[0] = static_cast<char>(type_names[0] - 'a' + 'A');
      diags->AddError("Duplicate " + std::string(names.title) + " Type Defined",
                      "The " + m.TypeName + " " + names.lower + " type name was returned for multiple " + names.plural +
                          ". " + type_names + " must be unique. This is always an issue with the provider and should "
                          "be reported to the provider developers.");
      continue;
    }
    // An entry holds a std::once_flag, which can be neither copied nor moved, so it is built on
    // the heap and the map owns a pointer to it. The pointers that Resource and DataSource hand
    // out stay valid as long as the map keeps the entry.
    auto entry = std::make_unique<Entry>();
    // Moved only after the last use of f in this round; the entry calls the factory again for the
    // schema and for each new object.
    entry->factory = std::move(f);
    out->emplace(m.TypeName, std::move(entry));
  }
}

}  // namespace

void Server::LoadTypes(const base::Context& ctx) {
  std::call_once(types_once_, [&] {
    provider::MetadataResponse meta;
    provider_->Metadata(ctx, {}, meta);
    // Has to be set before Register runs, since each type's Metadata receives it to build its full
    // name.
    provider_type_name_ = meta.TypeName;
    Register<ResourceType, resource::Factory, resource::MetadataRequest, resource::MetadataResponse>(
        ctx, provider_->Resources(ctx), provider_type_name_, {"Resource", "Resource", "resource", "resources"},
        &resources_, &types_diags_);
    Register<DataSourceType, datasource::Factory, datasource::MetadataRequest, datasource::MetadataResponse>(
        ctx, provider_->DataSources(ctx), provider_type_name_,
        {"Data Source", "DataSource", "data source", "data sources"}, &data_sources_, &types_diags_);
  });
}

const Server::ProviderSchema& Server::LoadProviderSchema(const base::Context& ctx) {
  std::call_once(provider_schema_once_, [&] {
    provider::SchemaResponse resp;
    provider_->Schema(ctx, {}, resp);
    provider_schema_.diags = resp.Diagnostics;
    // Validation needs the schema still in resp, so it comes before the move below; type and proto
    // are then derived from the stored copy.
    provider_schema_.diags.Append(resp.Schema.Validate("provider"));
    provider_schema_.schema = std::move(resp.Schema);
    provider_schema_.type = provider_schema_.schema.Type();
    provider_schema_.proto = provider_schema_.schema.ToProtocol();
  });
  return provider_schema_;
}

void Server::LoadResourceSchemas(const base::Context& ctx, const std::string& type_name, ResourceType* t) {
  // The flag belongs to the type, so different types can load at the same time, while callers of
  // the same type wait for the first one to finish.
  std::call_once(t->once, [&] {
    std::unique_ptr<resource::Resource> r = t->factory();
    resource::SchemaResponse resp;
    r->Schema(ctx, {}, resp);
    t->diags = resp.Diagnostics;
    t->diags.Append(resp.Schema.Validate(type_name));
    t->schema = std::move(resp.Schema);
    t->type = t->schema.Type();
    t->proto = t->schema.ToProtocol();
    // Identity is optional. For a resource without it t->identity stays empty, which is what
    // DecodeIdentity and EncodeIdentity test.
    if (auto* with_identity = dynamic_cast<resource::ResourceWithIdentity*>(r.get())) {
      resource::IdentitySchemaResponse id;
      with_identity->IdentitySchema(ctx, {}, id);
      t->diags.Append(id.Diagnostics);
      // The type is taken first because the next line moves the schema out of id.
      t->identity_type = id.IdentitySchema.Type();
      t->identity = std::move(id.IdentitySchema);
    }
  });
}

void Server::LoadDataSourceSchema(const base::Context& ctx, DataSourceType* t) {
  // The object d serves only to describe the schema; calls that do work get their own from
  // NewDataSource.
  std::call_once(t->once, [&] {
    std::unique_ptr<datasource::DataSource> d = t->factory();
    datasource::SchemaResponse resp;
    d->Schema(ctx, {}, resp);
    t->diags = resp.Diagnostics;
    t->schema = std::move(resp.Schema);
    t->type = t->schema.Type();
    t->proto = t->schema.ToProtocol();
  });
}

ResourceType* Server::Resource(const base::Context& ctx, const std::string& type_name, diag::Diagnostics* diags) {
  LoadTypes(ctx);
  auto it = resources_.find(type_name);
  if (it == resources_.end()) {
    diags->AddError("Resource Type Not Found", "No resource type named \"" + type_name +
                                                   "\" was found in the provider.");
    return nullptr;
  }
  // Needed before the diagnostics are read: until this returns, they may be unfilled or still
  // being written by another thread.
  LoadResourceSchemas(ctx, type_name, it->second.get());
  diags->Append(it->second->diags);
  // This tests everything in diags, not just the type's own faults, so an error the caller
  // collected earlier also yields nullptr. Warnings alone let the type through.
  return diags->HasError() ? nullptr : it->second.get();
}

DataSourceType* Server::DataSource(const base::Context& ctx, const std::string& type_name,
                                   diag::Diagnostics* diags) {
  LoadTypes(ctx);
  auto it = data_sources_.find(type_name);
  if (it == data_sources_.end()) {
    diags->AddError("Data Source Type Not Found", "No data source type named \"" + type_name +
                                                      "\" was found in the provider.");
    return nullptr;
  }
  LoadDataSourceSchema(ctx, it->second.get());
  diags->Append(it->second->diags);
  return diags->HasError() ? nullptr : it->second.get();
}

std::shared_ptr<const std::any> Server::ResourceData() const {
  // The lock covers copying the pointer, not using the data. A caller keeps its copy alive even if
  // ConfigureProvider installs new data meanwhile.
  std::lock_guard<std::mutex> lock(data_mu_);
  return resource_data_;
}

std::shared_ptr<const std::any> Server::DataSourceData() const {
  std::lock_guard<std::mutex> lock(data_mu_);
  return data_source_data_;
}

std::unique_ptr<resource::Resource> Server::NewResource(const base::Context& ctx, const std::string& type_name,
                                                        ResourceType** t, diag::Diagnostics* diags) {
  *t = Resource(ctx, type_name, diags);
  if (!*t) {
    return nullptr;
  }
  // A new object for each call, so whatever one operation stores in it cannot reach another.
  std::unique_ptr<resource::Resource> r = (*t)->factory();
  if (auto* c = dynamic_cast<resource::ResourceWithConfigure*>(r.get())) {
    resource::ConfigureRequest req;
    // The pointer is null until ConfigureProvider has stored data. Configure is called even then,
    // with ProviderData left at its default, so implementations must cope with that.
    if (std::shared_ptr<const std::any> data = ResourceData()) {
      req.ProviderData = *data;
    }
    resource::ConfigureResponse resp;
    c->Configure(ctx, req, resp);
    // The object is returned even if Configure reported errors, so callers must check diags and
    // not just the pointer.
    diags->Append(resp.Diagnostics);
  }
  return r;
}

std::unique_ptr<datasource::DataSource> Server::NewDataSource(const base::Context& ctx, const std::string& type_name,
                                                              DataSourceType** t, diag::Diagnostics* diags) {
  *t = DataSource(ctx, type_name, diags);
  if (!*t) {
    return nullptr;
  }
  std::unique_ptr<datasource::DataSource> d = (*t)->factory();
  if (auto* c = dynamic_cast<datasource::DataSourceWithConfigure*>(d.get())) {
    datasource::ConfigureRequest req;
    // Data sources have their own data, separate from that of resources, and it too is null before
    // the provider is configured.
    if (std::shared_ptr<const std::any> data = DataSourceData()) {
      req.ProviderData = *data;
    }
    datasource::ConfigureResponse resp;
    c->Configure(ctx, req, resp);
    diags->Append(resp.Diagnostics);
  }
  return d;
}

tfsdk::ResourceIdentity Server::DecodeIdentity(const ResourceType& t,
                                               const std::optional<tfprotov6::ResourceIdentityData>& data,
                                               std::string_view what, diag::Diagnostics* diags) {
  if (!t.identity) {
    return {};
  }
  // Starting from a typed null means a request without identity data gives a null of the right
  // type instead of a typeless value.
  value::Value v = value::Value::Null(t.identity_type);
  if (data) {
    diags->Append(convert::DecodeValue(data->identity_data, t.identity_type, what, &v));
  }
  return tfsdk::ResourceIdentity(t.identity_type, std::move(v));
}

std::optional<tfprotov6::ResourceIdentityData> Server::EncodeIdentity(const ResourceType& t,
                                                                      const tfsdk::ResourceIdentity& identity,
                                                                      diag::Diagnostics* diags) {
  // Without an identity schema there is no type to encode with, so the field is left absent from
  // the response.
  if (!t.identity) {
    return std::nullopt;
  }
  tfprotov6::ResourceIdentityData out;
  diags->Append(convert::EncodeValue(identity.Raw(), t.identity_type, "identity", &out.identity_data));
  return out;
}

// --- provider-level RPCs -------------------------------------------------------

tfprotov6::GetMetadataResponse Server::GetMetadata(const base::Context& ctx, const tfprotov6::GetMetadataRequest&) {
  tfprotov6::GetMetadataResponse resp;
  // Only names are needed here, so no schema is built. The maps are ordered, so the names come out
  // sorted.
  LoadTypes(ctx);
  // Terraform may learn the capabilities from this call or from GetProviderSchema, so both must
  // announce the same set. As the schema call is declared optional, the other calls load the
  // schemas they need themselves.
  resp.server_capabilities = {.plan_destroy = true, .get_provider_schema_optional = true, .move_resource_state = true};
  for (const auto& [name, t] : resources_) {
    resp.resources.push_back(name);
  }
  for (const auto& [name, t] : data_sources_) {
    resp.data_sources.push_back(name);
  }
  convert::AppendTo(&resp.diagnostics, types_diags_);
  return resp;
}

void Server::Prepare(const base::Context& ctx) {
  // Comes first because the loops below walk the maps it fills.
  LoadTypes(ctx);
  LoadProviderSchema(ctx);
  for (auto& [name, t] : resources_) {
    LoadResourceSchemas(ctx, name, t.get());
  }
  for (auto& [name, t] : data_sources_) {
    LoadDataSourceSchema(ctx, t.get());
  }
}

tfprotov6::GetProviderSchemaResponse Server::GetProviderSchema(const base::Context& ctx,
                                                               const tfprotov6::GetProviderSchemaRequest&) {
  tfprotov6::GetProviderSchemaResponse resp;
  resp.server_capabilities = {.plan_destroy = true, .get_provider_schema_optional = true, .move_resource_state = true};
  Prepare(ctx);
  // A copy, because more diagnostics are appended below and types_diags_ is shared by concurrent
  // calls.
  diag::Diagnostics diags = types_diags_;
  const ProviderSchema& p = LoadProviderSchema(ctx);
  diags.Append(p.diags);
  resp.provider = p.proto;
  for (auto& [name, t] : resources_) {
    diags.Append(t->diags);
    resp.resource_schemas.emplace(name, t->proto);
  }
  for (auto& [name, t] : data_sources_) {
    diags.Append(t->diags);
    resp.data_source_schemas.emplace(name, t->proto);
  }
  if (diags.HasError()) {
    // A schema Terraform would load half of helps nobody; report the faults alone.
    resp.resource_schemas.clear();
    resp.data_source_schemas.clear();
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

tfprotov6::ValidateProviderConfigResponse Server::ValidateProviderConfig(
    const base::Context& ctx, const tfprotov6::ValidateProviderConfigRequest& req) {
  tfprotov6::ValidateProviderConfigResponse resp;
  diag::Diagnostics diags;
  const ProviderSchema& p = LoadProviderSchema(ctx);
  diags.Append(p.diags);
  value::Value config;
  // With a faulty schema p.type cannot be relied on, so decoding is skipped and only the schema
  // errors are reported.
  if (!diags.HasError()) {
    diags.Append(convert::DecodeValue(req.config, p.type, "configuration", &config));
  }
  if (!diags.HasError()) {
    // The returned bool can be ignored: refused numbers are already in diags, and nothing here
    // reads the configuration into a model.
    ValidateAttributes(ctx, p.schema, tfsdk::Config(p.type, config), &diags);
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

tfprotov6::ConfigureProviderResponse Server::ConfigureProvider(const base::Context& ctx,
                                                               const tfprotov6::ConfigureProviderRequest& req) {
  tfprotov6::ConfigureProviderResponse resp;
  diag::Diagnostics diags;
  const ProviderSchema& p = LoadProviderSchema(ctx);
  diags.Append(p.diags);
  value::Value config;
  if (!diags.HasError()) {
    diags.Append(convert::DecodeValue(req.config, p.type, "configuration", &config));
  }
  if (!diags.HasError()) {
    provider::ConfigureRequest creq{.TerraformVersion = req.terraform_version,
                                    .Config = tfsdk::Config(p.type, config)};
    provider::ConfigureResponse cresp;
    provider_->Configure(ctx, creq, cresp);
    diags.Append(cresp.Diagnostics);
    // Debug mode configures one process many times; operations in flight keep
    // the data they started with.
    auto resource_data = std::make_shared<const std::any>(std::move(cresp.ResourceData));
    auto data_source_data = std::make_shared<const std::any>(std::move(cresp.DataSourceData));
    auto secrets = std::make_shared<const std::vector<std::string>>(p.schema.SensitiveStrings(config));
    // The new objects are built before locking, so the lock is held just for the three
    // assignments.
    std::lock_guard<std::mutex> lock(data_mu_);
    resource_data_ = std::move(resource_data);
    data_source_data_ = std::move(data_source_data);
    provider_secrets_ = std::move(secrets);
  }
  convert::AppendTo(&resp.diagnostics, diags);
  return resp;
}

base::Context Server::WithSecretsOf(const base::Context& ctx, const schema::Schema& s,
                                    std::initializer_list<const value::Value*> values) const {
  std::vector<std::string> secrets;
  {
    // The provider's secrets are copied in this inner scope so that the lock is released before
    // the values are walked.
    std::lock_guard<std::mutex> lock(data_mu_);
    if (provider_secrets_ != nullptr) {
      secrets = *provider_secrets_;
    }
  }
  // Pointers must not be null, though the values may be: a create passes a null prior state.
  for (const value::Value* v : values) {
    std::vector<std::string> held = s.SensitiveStrings(*v);
    // Repeats are kept: one provider secret plus a password found once in each of config, prior
    // and planned makes four entries.
    secrets.insert(secrets.end(), held.begin(), held.end());
  }
  return base::WithSecrets(ctx, secrets);
}

tfprotov6::StopProviderResponse Server::StopProvider(const base::Context&, const tfprotov6::StopProviderRequest&) {
  // The gRPC layer has already cancelled every context in flight; operations
  // end through them.
  return {};
}

tfprotov6::GetFunctionsResponse Server::GetFunctions(const base::Context&, const tfprotov6::GetFunctionsRequest&) {
  // The empty response tells Terraform that the provider offers no functions.
  return {};
}

}  // namespace internal
}  // namespace framework::server
