/*
 * Plain structs carry each RPC's request and response, and ProviderServer has one method per RPC
 * that turns the one into the other. Config, state, plan and identity travel as encoded bytes in
 * DynamicValue or RawState, so nothing here checks them against a schema. Results of one call come
 * back in a later one: what PlanResourceChange returns as planned state, private data and identity
 * arrives in the ApplyResourceChange request. Nearly all responses report problems through a
 * Diagnostics list.
 */
#pragma once

// The plugin protocol's messages as plain C++ values, and the server
// interface the gRPC layer calls. The gRPC layer converts protobuf to and
// from these; the framework's server implements ProviderServer. Neither
// side sees the other's types.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"

namespace framework::tfprotov6 {

// Encoded value bytes exactly as on the wire (msgpack preferred, JSON possible).
struct DynamicValue {
  // Bytes, not text: msgpack can contain NUL characters, so take the length from size() and never
  // from a C string.
  std::string msgpack;
  std::string json;
  // True only when nothing was sent. An encoded null is not empty: it is the single byte 0xc0 in
  // msgpack, or the four characters null in JSON.
  bool empty() const { return msgpack.empty() && json.empty(); }
};

// The numbers are those of the protocol's own enum, so they must not be reordered. Zero is what an
// unset protobuf field reads as.
enum class Severity { kInvalid = 0, kError = 1, kWarning = 2 };

// `kind` decides which field counts: `name` for the first two kinds, `index` for kElementKeyInt.
// The path acl[0] is a kAttributeName step with name "acl", then a kElementKeyInt step with index
// 0.
struct AttributePathStep {
  enum class Kind { kAttributeName, kElementKeyString, kElementKeyInt } kind = Kind::kAttributeName;
  std::string name;  // attribute name or string key
  int64_t index = 0;
};

struct AttributePath {
  std::vector<AttributePathStep> steps;
};

struct Diagnostic {
  // Defaults to an error, so a diagnostic built without a severity fails the call instead of
  // passing as a warning.
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  // Unset when the problem belongs to no single attribute.
  std::optional<AttributePath> attribute;
};
using Diagnostics = std::vector<Diagnostic>;

// Stored state as it was saved, perhaps under an older schema, which is why it is not a
// DynamicValue of the current type. `flatmap` is the legacy form, with nested values flattened
// into dotted string keys.
struct RawState {
  std::string json;
  std::map<std::string, std::string> flatmap;
};

enum class StringKind { kPlain = 0, kMarkdown = 1 };
// Shared by nested attributes and nested blocks, with the protocol's numbers. The protocol knows
// kGroup only for blocks, so a SchemaObject should not use it.
enum class NestingMode { kInvalid = 0, kSingle = 1, kList = 2, kSet = 3, kMap = 4, kGroup = 5 };

struct SchemaObject;
struct SchemaAttribute {
  std::string name;
  std::string type;  // cty type JSON; empty when nested_type is set
  // A pointer because the types are recursive: SchemaObject holds SchemaAttributes and is still
  // incomplete here. Copies of an attribute share the same nested object, so a change made through
  // one copy shows in the others.
  std::shared_ptr<SchemaObject> nested_type;
  std::string description;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  StringKind description_kind = StringKind::kPlain;
  bool deprecated = false;
  bool write_only = false;
};

struct SchemaObject {
  std::vector<SchemaAttribute> attributes;
  NestingMode nesting = NestingMode::kSingle;
};

struct SchemaBlock;
struct SchemaNestedBlock {
  std::string type_name;
  // Shared for the same reason as SchemaAttribute::nested_type: blocks contain nested blocks, and
  // copying one does not copy the block below it.
  std::shared_ptr<SchemaBlock> block;
  NestingMode nesting = NestingMode::kSingle;
  int64_t min_items = 0;
  // Zero means no upper limit, not that no blocks are allowed.
  int64_t max_items = 0;
};

struct SchemaBlock {
  int64_t version = 0;
  std::vector<SchemaAttribute> attributes;
  std::vector<SchemaNestedBlock> block_types;
  std::string description;
  StringKind description_kind = StringKind::kPlain;
  bool deprecated = false;
};

struct Schema {
  // The version Terraform stores with a resource's state and later sends back as
  // UpgradeResourceStateRequest::version. Raise it when the stored shape changes; the version
  // inside `block` is a separate field.
  int64_t version = 0;
  SchemaBlock block;
};

// All false by default, so a feature is offered only when the server sets its flag. plan_destroy
// makes Terraform call PlanResourceChange for deletions too; get_provider_schema_optional lets it
// skip GetProviderSchema when it has the schema cached, so no other method may then depend on that
// call having happened.
struct ServerCapabilities {
  bool plan_destroy = false;
  bool get_provider_schema_optional = false;
  bool move_resource_state = false;
};

// What the calling Terraform can handle. A client that sends nothing reads as supporting neither
// feature.
struct ClientCapabilities {
  bool deferral_allowed = false;
  bool write_only_attributes_allowed = false;
};

struct IdentityAttribute {
  std::string name;
  std::string type;  // cty type JSON
  bool required_for_import = false;
  bool optional_for_import = false;
  std::string description;
};

struct ResourceIdentitySchema {
  int64_t version = 0;
  std::vector<IdentityAttribute> identity_attributes;
};

// Requests and responses mostly hold this in an optional: unset means no identity was given, which
// differs from an identity whose data is an encoded null.
struct ResourceIdentityData {
  DynamicValue identity_data;
};

// --- RPC messages -------------------------------------------------------

struct GetMetadataRequest {};
// Names only, so that a client can learn which types exist without the cost of building every
// schema.
struct GetMetadataResponse {
  ServerCapabilities server_capabilities;
  Diagnostics diagnostics;
  std::vector<std::string> data_sources;  // type names
  std::vector<std::string> resources;     // type names
};

struct GetProviderSchemaRequest {};
struct GetProviderSchemaResponse {
  Schema provider;
  std::map<std::string, Schema> resource_schemas;
  std::map<std::string, Schema> data_source_schemas;
  Diagnostics diagnostics;
  // Unset when the provider defines no provider_meta schema, as opposed to a schema without
  // attributes.
  std::optional<Schema> provider_meta;
  ServerCapabilities server_capabilities;
};

struct GetResourceIdentitySchemasRequest {};
struct GetResourceIdentitySchemasResponse {
  std::map<std::string, ResourceIdentitySchema> identity_schemas;
  Diagnostics diagnostics;
};

struct ValidateProviderConfigRequest {
  DynamicValue config;
};
struct ValidateProviderConfigResponse {
  Diagnostics diagnostics;
};

struct ConfigureProviderRequest {
  std::string terraform_version;
  DynamicValue config;
  ClientCapabilities client_capabilities;
};
struct ConfigureProviderResponse {
  Diagnostics diagnostics;
};

struct StopProviderRequest {};
struct StopProviderResponse {
  // The one response that reports failure as a string rather than as diagnostics.
  std::string error;  // empty means OK
};

struct ValidateResourceConfigRequest {
  std::string type_name;
  DynamicValue config;
  ClientCapabilities client_capabilities;
};
struct ValidateResourceConfigResponse {
  Diagnostics diagnostics;
};

struct UpgradeResourceStateRequest {
  std::string type_name;
  // The schema version the raw state was saved under, not the current one. With a current version
  // of 2, a request carrying 0 must be brought forward past both changes.
  int64_t version = 0;
  RawState raw_state;
};
struct UpgradeResourceStateResponse {
  DynamicValue upgraded_state;
  Diagnostics diagnostics;
};

struct UpgradeResourceIdentityRequest {
  std::string type_name;
  int64_t version = 0;
  RawState raw_identity;
};
struct UpgradeResourceIdentityResponse {
  std::optional<ResourceIdentityData> upgraded_identity;
  Diagnostics diagnostics;
};

struct ReadResourceRequest {
  std::string type_name;
  DynamicValue current_state;
  std::string private_state;
  DynamicValue provider_meta;
  ClientCapabilities client_capabilities;
  std::optional<ResourceIdentityData> current_identity;
};
struct ReadResourceResponse {
  // An encoded null tells Terraform that the object no longer exists, and it then plans to create
  // it again.
  DynamicValue new_state;
  Diagnostics diagnostics;
  std::string private_state;
  std::optional<ResourceIdentityData> new_identity;
};

// Nulls tell the operations apart: a null prior_state is a create, a null proposed_new_state is a
// destroy, and with both present it is an update.
struct PlanResourceChangeRequest {
  std::string type_name;
  DynamicValue prior_state;
  DynamicValue proposed_new_state;
  DynamicValue config;
  std::string prior_private;
  DynamicValue provider_meta;
  ClientCapabilities client_capabilities;
  std::optional<ResourceIdentityData> prior_identity;
};
struct PlanResourceChangeResponse {
  DynamicValue planned_state;
  // Attributes whose change cannot be made in place. Terraform replaces the object if one of these
  // paths really differs.
  std::vector<AttributePath> requires_replace;
  std::string planned_private;
  Diagnostics diagnostics;
  std::optional<ResourceIdentityData> planned_identity;
};

struct ApplyResourceChangeRequest {
  std::string type_name;
  DynamicValue prior_state;
  // A null planned state means destroy. Otherwise each known value in it is binding: the new state
  // must repeat it, and only unknown values may be filled in.
  DynamicValue planned_state;
  DynamicValue config;
  std::string planned_private;
  DynamicValue provider_meta;
  std::optional<ResourceIdentityData> planned_identity;
};
struct ApplyResourceChangeResponse {
  // Matters even when diagnostics hold an error, because Terraform saves it. It must describe what
  // exists after a partly failed apply, or the object is lost from state.
  DynamicValue new_state;
  std::string private_state;
  Diagnostics diagnostics;
  std::optional<ResourceIdentityData> new_identity;
};

// The object is named either by `id` or by `identity`.
struct ImportResourceStateRequest {
  std::string type_name;
  std::string id;
  ClientCapabilities client_capabilities;
  std::optional<ResourceIdentityData> identity;
};
struct ImportedResource {
  std::string type_name;
  DynamicValue state;
  std::string private_state;
  std::optional<ResourceIdentityData> identity;
};
struct ImportResourceStateResponse {
  // A list because one import may yield several objects, each with its own type name.
  std::vector<ImportedResource> imported_resources;
  Diagnostics diagnostics;
};

// The source may belong to another provider, so its state arrives raw, with the address, type and
// schema version needed to interpret it.
struct MoveResourceStateRequest {
  std::string source_provider_address;
  std::string source_type_name;
  int64_t source_schema_version = 0;
  RawState source_state;
  std::string target_type_name;
  std::string source_private;
  std::optional<RawState> source_identity;
  // Also 0 when source_identity is unset, so test the optional and not this number.
  int64_t source_identity_schema_version = 0;
};
struct MoveResourceStateResponse {
  DynamicValue target_state;
  Diagnostics diagnostics;
  std::string target_private;
  std::optional<ResourceIdentityData> target_identity;
};

struct ValidateDataResourceConfigRequest {
  std::string type_name;
  DynamicValue config;
};
struct ValidateDataResourceConfigResponse {
  Diagnostics diagnostics;
};

struct ReadDataSourceRequest {
  std::string type_name;
  DynamicValue config;
  DynamicValue provider_meta;
  ClientCapabilities client_capabilities;
};
struct ReadDataSourceResponse {
  DynamicValue state;
  Diagnostics diagnostics;
};

struct GetFunctionsRequest {};
struct GetFunctionsResponse {
  Diagnostics diagnostics;  // this provider offers no functions
};

// What the gRPC layer serves. Every method is called concurrently from the
// server's threads; `ctx` ends when the call is cancelled or StopProvider runs.
// Failures travel as diagnostics in the response, never as exceptions.
class ProviderServer {
 public:
  // Virtual so that an implementation can be destroyed through a ProviderServer pointer.
  virtual ~ProviderServer() = default;

  // Called once on a thread of its own as soon as the handshake is out:
  // builds what the first calls need while Terraform connects.
  virtual void Prepare(const base::Context& ctx) {}

  virtual GetMetadataResponse GetMetadata(const base::Context& ctx, const GetMetadataRequest& req) = 0;
  virtual GetProviderSchemaResponse GetProviderSchema(const base::Context& ctx,
                                                      const GetProviderSchemaRequest& req) = 0;
  virtual GetResourceIdentitySchemasResponse GetResourceIdentitySchemas(
      const base::Context& ctx, const GetResourceIdentitySchemasRequest& req) = 0;
  virtual ValidateProviderConfigResponse ValidateProviderConfig(const base::Context& ctx,
                                                                const ValidateProviderConfigRequest& req) = 0;
  // Validation calls can arrive without this one ever being made, as under terraform validate, so
  // they must not need a configured client.
  virtual ConfigureProviderResponse ConfigureProvider(const base::Context& ctx,
                                                      const ConfigureProviderRequest& req) = 0;
  // Called by the gRPC layer after it cancelled every in-flight context.
  virtual StopProviderResponse StopProvider(const base::Context& ctx, const StopProviderRequest& req) = 0;

  virtual ValidateResourceConfigResponse ValidateResourceConfig(const base::Context& ctx,
                                                                const ValidateResourceConfigRequest& req) = 0;
  // Terraform calls this for stored state even when the version is already current, so that case
  // has to work too.
  virtual UpgradeResourceStateResponse UpgradeResourceState(const base::Context& ctx,
                                                            const UpgradeResourceStateRequest& req) = 0;
  virtual UpgradeResourceIdentityResponse UpgradeResourceIdentity(const base::Context& ctx,
                                                                  const UpgradeResourceIdentityRequest& req) = 0;
  virtual ReadResourceResponse ReadResource(const base::Context& ctx, const ReadResourceRequest& req) = 0;
  virtual PlanResourceChangeResponse PlanResourceChange(const base::Context& ctx,
                                                        const PlanResourceChangeRequest& req) = 0;
  // May run in a different process from the plan, as when a saved plan is applied. Whatever apply
  // needs from planning must travel in planned_private, not in members of the server.
  virtual ApplyResourceChangeResponse ApplyResourceChange(const base::Context& ctx,
                                                          const ApplyResourceChangeRequest& req) = 0;
  virtual ImportResourceStateResponse ImportResourceState(const base::Context& ctx,
                                                          const ImportResourceStateRequest& req) = 0;
  virtual MoveResourceStateResponse MoveResourceState(const base::Context& ctx,
                                                      const MoveResourceStateRequest& req) = 0;

  virtual ValidateDataResourceConfigResponse ValidateDataResourceConfig(
      const base::Context& ctx, const ValidateDataResourceConfigRequest& req) = 0;
  virtual ReadDataSourceResponse ReadDataSource(const base::Context& ctx, const ReadDataSourceRequest& req) = 0;

  virtual GetFunctionsResponse GetFunctions(const base::Context& ctx, const GetFunctionsRequest& req) = 0;
};

}  // namespace framework::tfprotov6
