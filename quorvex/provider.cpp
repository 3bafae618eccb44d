/*
 * Declares the provider block's attributes, turns a filled-in block into authentication settings
 * and ProviderData, and lists the factories of the data sources and resources. Schema and the
 * model's field table describe the same attributes from two sides, so a name must be spelled alike
 * in both. Configure reads the block into a providerModel through that table, sets up
 * authentication, and hands ProviderData to data sources and resources alike. Service endpoints
 * are driven by two tables: core::kServiceEndpoints gives the schema attribute and the
 * ProviderData field, kModelEndpoints the model's member, and the attribute name joins them.
 */
#include "quorvex/provider.h"

#include <map>
#include <utility>

#include "base/strings.h"
#include "framework/log/log.h"
#include "framework/validators/validators.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/services/postgrestarnalpha/database/database.h"
#include "quorvex/internal/services/postgrestarnalpha/flavor/flavor.h"
#include "quorvex/internal/services/postgrestarnalpha/flavors/flavors.h"
#include "quorvex/internal/services/postgrestarnalpha/instance/instance.h"
#include "quorvex/internal/services/postgrestarnalpha/user/user.h"
#include "quorvex/internal/services/sqlservertarnalpha/database/database.h"
#include "quorvex/internal/services/sqlservertarnalpha/instance/instance.h"
#include "quorvex/internal/services/sqlservertarnalpha/user/user.h"
#include "quorvex/internal/services/sqlservertarnbeta/database/database.h"
#include "quorvex/internal/services/sqlservertarnbeta/instance/instance.h"
#include "quorvex/internal/services/sqlservertarnbeta/user/user.h"
#include "sdk/core/auth/auth.h"
#include "sdk/core/config/configuration.h"

namespace quorvex {

namespace {

namespace types = framework::types;
namespace fschema = framework::schema;
using internal::core::ProviderData;

// Used only in the description of the experiments attribute, where Join turns it into "iam,
// routing-tables, network". A name added here changes that text and nothing else.
const std::vector<std::string> kAvailableExperiments = {"iam", "routing-tables", "network"};

// Ends the deprecation message of service_account_token. Being a string_view, it is turned into a
// std::string there before it is appended.
constexpr std::string_view kMigrationGuide =
    "https://docs.quorvex.cloud/terraform/guides/service-account-key-migration";

// Ties an attribute's name to the model's member that holds its value, so that one loop can serve
// all endpoints both when the field table is built and when Configure copies the values.
struct ModelEndpoint {
  // A view of a string literal, which lives as long as the program; it must equal the attribute's
  // name in core::kServiceEndpoints for SetEndpoint to find it.
  std::string_view attribute;
  // A pointer to member, not to a value: it needs a model to be read, as in model.*e.member.
  types::String providerModel::*member;
};

// The service endpoint overrides in the model's order; their ProviderData
// fields and display names come from core::kServiceEndpoints.
const ModelEndpoint kModelEndpoints[] = {
    {"accesscontrol_custom_endpoint", &providerModel::AccessControlCustomEndpoint},
    {"alerting_custom_endpoint", &providerModel::AlertingCustomEndpoint},
    {"archive_custom_endpoint", &providerModel::ArchiveCustomEndpoint},
    {"backupvault_custom_endpoint", &providerModel::BackupVaultCustomEndpoint},
    {"certificates_custom_endpoint", &providerModel::CertificatesCustomEndpoint},
    {"compute_custom_endpoint", &providerModel::ComputeCustomEndpoint},
    {"dnszone_custom_endpoint", &providerModel::DnsZoneCustomEndpoint},
    {"eventstream_custom_endpoint", &providerModel::EventStreamCustomEndpoint},
    {"fileshare_custom_endpoint", &providerModel::FileShareCustomEndpoint},
    {"imageregistry_custom_endpoint", &providerModel::ImageRegistryCustomEndpoint},
    {"keystore_custom_endpoint", &providerModel::KeyStoreCustomEndpoint},
    {"loadbalancing_custom_endpoint", &providerModel::LoadBalancingCustomEndpoint},
    {"messagequeue_custom_endpoint", &providerModel::MessageQueueCustomEndpoint},
    {"networking_custom_endpoint", &providerModel::NetworkingCustomEndpoint},
    {"postgrestarn_custom_endpoint", &providerModel::PostgresTarnCustomEndpoint},
    {"projects_custom_endpoint", &providerModel::ProjectsCustomEndpoint},
    {"quota_custom_endpoint", &providerModel::QuotaCustomEndpoint},
    {"scheduler_custom_endpoint", &providerModel::SchedulerCustomEndpoint},
    {"searchindex_custom_endpoint", &providerModel::SearchIndexCustomEndpoint},
    {"secrets_custom_endpoint", &providerModel::SecretsCustomEndpoint},
    {"telemetry_custom_endpoint", &providerModel::TelemetryCustomEndpoint},
    {"trafficrouter_custom_endpoint", &providerModel::TrafficRouterCustomEndpoint},
    {"vpngateway_custom_endpoint", &providerModel::VpnGatewayCustomEndpoint},
    {"webhosting_custom_endpoint", &providerModel::WebHostingCustomEndpoint},
    {"workflows_custom_endpoint", &providerModel::WorkflowsCustomEndpoint},
    {"sqlservertarn_custom_endpoint", &providerModel::SqlServerTarnCustomEndpoint},
};

// Finds the ProviderData field by the attribute's name with a linear search. For
// "quota_custom_endpoint" the entry of that name in kServiceEndpoints supplies the member pointer,
// and the value is written through it. A name without an entry leaves data unchanged, which is why
// both tables have to agree.
void SetEndpoint(ProviderData& data, std::string_view attribute, const std::string& value) {
  for (const auto& e : internal::core::kServiceEndpoints) {
    if (e.attribute == attribute) {
      data.*e.member = value;
    }
  }
}

// Builds the model's table from the fixed attributes and the endpoint list.
class ModelTable : public types::FieldTableBase {
 public:
  // Gathers the 12 fixed attributes and the 26 endpoints into one list of 38 entries, then passes
  // their fields to the base. A new fixed attribute needs an entry here and one in Schema; a new
  // endpoint needs one in kModelEndpoints and one in core::kServiceEndpoints.
  ModelTable() {
    using Entry = types::FieldTable<providerModel>::Entry;
    // Starts with the attributes that are no service endpoints. The experiments entry also names
    // its element type, since the member is a list and not a single value.
    std::vector<Entry> entries = {
        {"credentials_path", &providerModel::CredentialsFilePath},
        {"service_account_email", &providerModel::ServiceAccountEmail},
        {"service_account_key", &providerModel::ServiceAccountKey},
        {"service_account_key_path", &providerModel::ServiceAccountKeyPath},
        {"private_key", &providerModel::PrivateKey},
        {"private_key_path", &providerModel::PrivateKeyPath},
        {"service_account_token", &providerModel::Token},
        {"region", &providerModel::Region},
        {"default_region", &providerModel::DefaultRegion},
        {"token_custom_endpoint", &providerModel::TokenCustomEndpoint},
        {"enable_beta_resources", &providerModel::EnableBetaResources},
        {"experiments", &providerModel::Experiments, framework::value::Type::List(framework::value::Type::String())},
    };
    for (const ModelEndpoint& e : kModelEndpoints) {
      entries.emplace_back(std::string(e.attribute), e.member);
    }
    // The base keeps only the field part of an entry, so the entries themselves can go when the
    // constructor ends.
    for (const Entry& e : entries) {
      fields_.push_back(e.field);
    }
    // Has to follow the last push_back: the fields were added in the order of the lists above, and
    // one added later would stay out of the sorted order.
    Sort();
  }
};

// Unknown counts as not set, because Terraform gives such a value no content until apply. An empty
// text written in the block is neither null nor unknown, so it does count as set.
bool IsSet(const types::String& v) { return !v.IsNull() && !v.IsUnknown(); }

// A failed set-up of the authentication, with what to set where nothing
// was given at all; elsewhere its own text says what is wrong.
base::Error AuthenticationFailure(const base::Error& err) {
  if (sdk::core::auth::NoCredentialsGiven(err)) {
    return base::Advise(err,
                        "Set service_account_key_path in the provider block to the file of a service account key, "
                        "or the environment variable QUORVEX_SERVICE_ACCOUNT_TOKEN to a token.");
  }
  return err;
}

}  // namespace

const types::FieldTableBase& providerModel::Fields() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. C++ makes this initialization happen once even if several threads arrive together.
  static const ModelTable table;
  return table;
}

void Provider::Metadata(const base::Context&, const framework::provider::MetadataRequest&,
                        framework::provider::MetadataResponse& resp) {
  resp.TypeName = std::string(kTypeName);
  // The version given to New, which the factory passes to each Provider it makes.
  resp.Version = version;
}

// Works in three steps whose order matters: complete the table of descriptions, build the
// attributes that need more than a description, then assemble them with the endpoints. Every
// attribute is optional, so an empty provider block passes the schema.
void Provider::Schema(const base::Context&, const framework::provider::SchemaRequest&,
                      framework::provider::SchemaResponse& resp) {
  const std::string region_description =
      "Region will be used as the default location for regional services. Not all services require a region, some "
      "are global";
  // Keyed by attribute name and read with at(), which throws std::out_of_range for a missing name.
  // An attribute built by text or secret without an entry here therefore fails as soon as the
  // schema is requested.
  std::map<std::string, std::string> descriptions = {
      {"credentials_path",
       "Path of JSON from where the credentials are read. Takes precedence over the env var "
       "`QUORVEX_CREDENTIALS_PATH`. Default value is `~/.quorvex/credentials.json`."},
      {"service_account_email",
       "Service account email. It can also be set using the environment variable QUORVEX_SERVICE_ACCOUNT_EMAIL. It "
       "is required if you want to use the resource manager project resource."},
      {"service_account_token",
       "Token used for authentication. If set, the token flow will be used to authenticate all operations."},
      {"service_account_key_path",
       "Path for the service account key used for authentication. If set, the key flow will be used to authenticate "
       "all operations."},
      {"service_account_key",
       "Service account key used for authentication. If set, the key flow will be used to authenticate all "
       "operations."},
      {"private_key_path",
       "Path for the private RSA key used for authentication, relevant for the key flow. It takes precedence over "
       "the private key that is included in the service account key."},
      {"private_key",
       "Private RSA key used for authentication, relevant for the key flow. It takes precedence over the private "
       "key that is included in the service account key."},
      {"region", region_description},
      {"default_region", region_description},
      {"enable_beta_resources", "Enable beta resources. Default is false."},
      {"experiments",
       "Enables experiments. These are unstable features without official support. More information can be found "
       "in the README. Available Experiments: " +
           base::Join(kAvailableExperiments, ", ")},
      {"token_custom_endpoint",
       "Custom endpoint for the token API, which is used to request access tokens when using the key flow"},
  };
  // Must run before the endpoint attributes are built below, since text looks their descriptions
  // up. Each one is put together as "Custom endpoint for the ", the display name, a space and the
  // noun.
  for (const auto& e : internal::core::kServiceEndpoints) {
    descriptions[std::string(e.attribute)] =
        "Custom endpoint for the " + std::string(e.display_name) + " " + std::string(e.noun);
  }

  // Holds descriptions by reference, so it sees the endpoint entries added just above as well as
  // the fixed ones.
  auto text = [&](const std::string& name) { return fschema::StringAttribute{
                                                 .Optional = true, .Description = descriptions.at(name)}; };
  // The same attribute marked sensitive, which makes Terraform hide its value in plan and apply
  // output. It is used for the values that are credentials themselves; the attributes that only
  // hold a file's path use text.
  auto secret = [&](const std::string& name) {
    fschema::StringAttribute a = text(name);
    a.Sensitive = true;
    return a;
  };
  fschema::StringAttribute email = text("service_account_email");
  email.DeprecationMessage =
      "The `service_account_email` field has been deprecated because it is not required. Will be removed after June "
      "12th 2025.";
  fschema::StringAttribute token = secret("service_account_token");
  token.DeprecationMessage =
      "Authentication via Service Account Token is deprecated and will be removed on December 17, 2025. Please use "
      "`service_account_key` or `service_account_key_path` instead. For a smooth transition, refer to our migration "
      "guide: " +
      std::string(kMigrationGuide);
  fschema::StringAttribute region = text("region");
  region.DeprecationMessage = "This attribute is deprecated. Use 'default_region' instead";
  // Either region becomes a segment of every request's path that names no region of its own.
  region.Validators = {framework::validators::StringConflictsWith({framework::path::MatchRoot("default_region")}),
                       framework::validators::StringPathSegment()};
  // The conflict is declared on both attributes, each naming the other, so it is found whichever
  // of the two is being validated. The path check is repeated too, as either one may be the region
  // in use.
  fschema::StringAttribute default_region = text("default_region");
  default_region.Validators = {framework::validators::StringConflictsWith({framework::path::MatchRoot("region")}),
                               framework::validators::StringPathSegment()};

  fschema::Attributes attributes = {
      {"credentials_path", text("credentials_path")},
      {"service_account_email", email},
      {"service_account_token", token},
      {"service_account_key_path", text("service_account_key_path")},
      {"service_account_key", secret("service_account_key")},
      {"private_key_path", text("private_key_path")},
      {"private_key", secret("private_key")},
      {"region", region},
      {"default_region", default_region},
      {"enable_beta_resources",
       fschema::BoolAttribute{.Optional = true, .Description = descriptions.at("enable_beta_resources")}},
      {"experiments", fschema::ListAttribute{.ElementType = framework::value::Type::String(),
                                             .Optional = true,
                                             .Description = descriptions.at("experiments")}},
      {"token_custom_endpoint", text("token_custom_endpoint")},
  };
  // The attributes come from the same table as their descriptions, so the lookup in text finds an
  // entry for each endpoint.
  for (const auto& e : internal::core::kServiceEndpoints) {
    attributes.emplace(std::string(e.attribute), text(std::string(e.attribute)));
  }
  resp.Schema = fschema::Schema{.Attributes = std::move(attributes)};
}

// Reads the block, sorts its values into the authentication settings (cfg) and the data for the
// services (data), sets up authentication, and publishes data last. On an early return
// ResourceData and DataSourceData stay unset, and the diagnostics carry the reason.
void Provider::Configure(const base::Context& ctx, const framework::provider::ConfigureRequest& req,
                         framework::provider::ConfigureResponse& resp) {
  framework::log::Info(ctx, "Configuring provider client");

  providerModel model;
  // Fills the model by way of providerModel::Fields, so a mismatch between the table and the
  // schema shows up here. Nothing is authenticated when this fails.
  resp.Diagnostics.Append(req.Config.Get(&model));
  if (resp.Diagnostics.HasError()) {
    return;
  }

  sdk::core::config::Configuration cfg;
  ProviderData data;

  // Leaves the target at its default when the attribute is null or unknown, so an omitted
  // attribute never overwrites anything.
  auto copy = [](const types::String& from, std::string& to) {
    if (IsSet(from)) {
      to = from.ValueString();
    }
  };
  copy(model.CredentialsFilePath, cfg.CredentialsFilePath);
  copy(model.ServiceAccountKey, cfg.ServiceAccountKey);
  copy(model.ServiceAccountKeyPath, cfg.ServiceAccountKeyPath);
  copy(model.PrivateKey, cfg.PrivateKey);
  copy(model.PrivateKeyPath, cfg.PrivateKeyPath);
  copy(model.Token, cfg.Token);
  copy(model.TokenCustomEndpoint, cfg.TokenCustomUrl);

  // The regions and everything below go to data, not to cfg: they concern the services' requests
  // and not how a token is obtained.
  copy(model.DefaultRegion, data.DefaultRegion);
  copy(model.Region, data.Region);
  // Spelled out because IsSet takes only a types::String; the rule is the same, and an unset flag
  // keeps the default of ProviderData.
  if (!model.EnableBetaResources.IsNull() && !model.EnableBetaResources.IsUnknown()) {
    data.EnableBetaResources = model.EnableBetaResources.ValueBool();
  }
  // Goes from the model's member to the attribute's name and from there, in SetEndpoint, to the
  // field of ProviderData. An endpoint left out of the block is skipped and its field keeps its
  // default.
  for (const ModelEndpoint& e : kModelEndpoints) {
    if (IsSet(model.*e.member)) {
      SetEndpoint(data, e.attribute, (model.*e.member).ValueString());
    }
  }

  if (!model.Experiments.IsNull() && !model.Experiments.IsUnknown()) {
    // Collects the conversion's messages apart from resp, so that they can be folded into one
    // error that says which step failed.
    framework::diag::Diagnostics conversion = model.Experiments.ElementsAs(&data.Experiments);
    if (conversion.HasError()) {
      internal::core::LogAndAddError(ctx, resp.Diagnostics, "Error configuring provider",
                                     "Setting up experiments: " + internal::core::DiagsToError(conversion).Message());
    }
  }

  // Needs the complete cfg, so it comes after all the copies into it.
  auto transport = sdk::core::auth::SetupAuth(cfg);
  if (!transport.ok()) {
    internal::core::LogAndAddError(ctx, resp.Diagnostics, "Error configuring provider",
                                   "Setting up authentication: " + AuthenticationFailure(transport.error()).Message());
    return;
  }
  // Moves the transport out of the result, which must not be read for its value afterwards.
  data.RoundTripper = std::move(transport).value();
  data.Version = version;

  // Both assignments copy data, so every field must be filled in by now; a later change to data
  // would reach neither the data sources nor the resources.
  resp.DataSourceData = data;
  resp.ResourceData = data;
}

// Returns functions and not objects: the caller invokes one whenever it needs a fresh data source.
// The flavor and flavors lookups appear only here, having no counterpart among the resources.
std::vector<framework::datasource::Factory> Provider::DataSources(const base::Context&) {
  namespace postgres = internal::services::postgrestarnalpha;
  namespace sqlalpha = internal::services::sqlservertarnalpha;
  namespace sqlbeta = internal::services::sqlservertarnbeta;
  return {
      postgres::flavor::NewFlavorDataSource,
      postgres::database::NewDatabaseDataSource,
      postgres::instance::NewInstanceDataSource,
      postgres::user::NewUserDataSource,
      postgres::flavors::NewFlavorsDataSource,
      sqlalpha::instance::NewInstanceDataSource,
      sqlalpha::user::NewUserDataSource,
      sqlalpha::database::NewDatabaseDataSource,
      sqlbeta::database::NewDatabaseDataSource,
      sqlbeta::instance::NewInstanceDataSource,
      sqlbeta::user::NewUserDataSource,
  };
}

// Instance, user and database for each of the three service generations, nine in all. A resource
// that is not listed here does not exist for Terraform, even if its code is linked in.
std::vector<framework::resource::Factory> Provider::Resources(const base::Context&) {
  namespace postgres = internal::services::postgrestarnalpha;
  namespace sqlalpha = internal::services::sqlservertarnalpha;
  namespace sqlbeta = internal::services::sqlservertarnbeta;
  return {
      postgres::instance::NewInstanceResource,
      postgres::user::NewUserResource,
      postgres::database::NewDatabaseResource,
      sqlalpha::instance::NewInstanceResource,
      sqlalpha::user::NewUserResource,
      sqlalpha::database::NewDatabaseResource,
      sqlbeta::instance::NewInstanceResource,
      sqlbeta::user::NewUserResource,
      sqlbeta::database::NewDatabaseResource,
  };
}

// The version is moved into the returned function and copied from there into each Provider, so the
// factory can be called any number of times and outlives the caller's string.
framework::provider::Factory New(std::string version) {
  return [version = std::move(version)]() { return std::make_unique<Provider>(version); };
}

}  // namespace quorvex
