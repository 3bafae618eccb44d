#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "framework/diag/diag.h"
#include "framework/path/path.h"
#include "framework/schema/schema.h"
#include "framework/tfsdk/tfsdk.h"

// The managed resource contract. The framework makes a new resource object
// for every RPC through its factory, calls Configure (when implemented) with
// the provider's data, then the one operation. Responses arrive pre-filled:
// State/Plan/Identity hold the request's values of the schema's types.
namespace framework::resource {

struct MetadataRequest {
  std::string ProviderTypeName{};
};
struct MetadataResponse {
  std::string TypeName{};
};

struct SchemaRequest {};
struct SchemaResponse {
  schema::Schema Schema{};
  diag::Diagnostics Diagnostics{};
};

struct ConfigureRequest {
  // What the provider's Configure handed out as ResourceData; empty before
  // the provider is configured (validation, and processes that never configure).
  std::any ProviderData{};
};
struct ConfigureResponse {
  diag::Diagnostics Diagnostics{};
};

struct CreateRequest {
  tfsdk::Config Config{};
  tfsdk::Plan Plan{};
  tfsdk::ResourceIdentity Identity{};  // the planned identity; typeless without an identity schema
};
struct CreateResponse {
  // Null until the resource sets it. Whatever was set goes back to Terraform
  // even with an error, so an object that exists is kept (tainted); values
  // still unknown after an error become null.
  tfsdk::State State{};
  tfsdk::ResourceIdentity Identity{};  // starts as the planned identity
  diag::Diagnostics Diagnostics{};
};

struct ReadRequest {
  tfsdk::State State{};
  tfsdk::ResourceIdentity Identity;  // null when Terraform sent none (before 1.12)
};
struct ReadResponse {
  tfsdk::State State;  // starts as the request's state; RemoveResource() when the object is gone
  tfsdk::ResourceIdentity Identity{};
  diag::Diagnostics Diagnostics{};
};

struct UpdateRequest {
  tfsdk::Config Config{};
  tfsdk::Plan Plan{};
  tfsdk::State State{};  // prior state
  tfsdk::ResourceIdentity Identity{};  // the planned identity
};
struct UpdateResponse {
  // Starts as the plan. After an error the framework hands back what the
  // resource wrote here, else the prior state (the Go framework hands back
  // the plan): write only what the service confirmed.
  tfsdk::State State{};
  tfsdk::ResourceIdentity Identity{};
  diag::Diagnostics Diagnostics{};
};

struct DeleteRequest {
  tfsdk::State State{};
  tfsdk::ResourceIdentity Identity{};
};
struct DeleteResponse {
  tfsdk::State State{};  // starts as the prior state, which an error hands back; the framework nulls it on success
  diag::Diagnostics Diagnostics{};
};

struct ImportStateRequest {
  std::string ID{};  // empty when importing by identity
  tfsdk::ResourceIdentity Identity{};
};
struct ImportStateResponse {
  tfsdk::State State{};  // null; set the attributes the following Read needs
  tfsdk::ResourceIdentity Identity{};
  diag::Diagnostics Diagnostics{};
};

struct ModifyPlanRequest {
  tfsdk::Config Config{};  // raw value null on destroy
  tfsdk::Plan Plan{};      // raw value null on destroy
  tfsdk::State State{};    // raw value null on create
  tfsdk::ResourceIdentity Identity{};  // prior identity
};
struct ModifyPlanResponse {
  tfsdk::Plan Plan{};
  tfsdk::ResourceIdentity Identity{};  // planned identity
  path::Paths RequiresReplace{};
  diag::Diagnostics Diagnostics{};
};

struct ValidateConfigRequest {
  tfsdk::Config Config{};  // may hold unknown values
};
struct ValidateConfigResponse {
  diag::Diagnostics Diagnostics{};
};

struct IdentitySchemaRequest {};
struct IdentitySchemaResponse {
  schema::IdentitySchema IdentitySchema{};
  diag::Diagnostics Diagnostics{};
};

class Resource {
 public:
  virtual ~Resource() = default;
  virtual void Metadata(const base::Context& ctx, const MetadataRequest& req, MetadataResponse& resp) = 0;
  virtual void Schema(const base::Context& ctx, const SchemaRequest& req, SchemaResponse& resp) = 0;
  virtual void Create(const base::Context& ctx, const CreateRequest& req, CreateResponse& resp) = 0;
  virtual void Read(const base::Context& ctx, const ReadRequest& req, ReadResponse& resp) = 0;
  virtual void Update(const base::Context& ctx, const UpdateRequest& req, UpdateResponse& resp) = 0;
  virtual void Delete(const base::Context& ctx, const DeleteRequest& req, DeleteResponse& resp) = 0;
};

// Optional contracts: a resource derives from the ones it implements.
class ResourceWithConfigure {
 public:
  virtual ~ResourceWithConfigure() = default;
  virtual void Configure(const base::Context& ctx, const ConfigureRequest& req, ConfigureResponse& resp) = 0;
};

class ResourceWithImportState {
 public:
  virtual ~ResourceWithImportState() = default;
  virtual void ImportState(const base::Context& ctx, const ImportStateRequest& req, ImportStateResponse& resp) = 0;
};

class ResourceWithModifyPlan {
 public:
  virtual ~ResourceWithModifyPlan() = default;
  virtual void ModifyPlan(const base::Context& ctx, const ModifyPlanRequest& req, ModifyPlanResponse& resp) = 0;
};

class ResourceWithIdentity {
 public:
  virtual ~ResourceWithIdentity() = default;
  virtual void IdentitySchema(const base::Context& ctx, const IdentitySchemaRequest& req,
                              IdentitySchemaResponse& resp) = 0;
};

class ResourceWithValidateConfig {
 public:
  virtual ~ResourceWithValidateConfig() = default;
  virtual void ValidateConfig(const base::Context& ctx, const ValidateConfigRequest& req,
                              ValidateConfigResponse& resp) = 0;
};

using Factory = std::function<std::unique_ptr<Resource>()>;

}  // namespace framework::resource
