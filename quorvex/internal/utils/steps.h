#pragma once

#include <chrono>

// The steps that the resources and data sources of every service take the
// same way, apart from their own texts, models and clients.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "framework/diag/diag.h"
#include "framework/log/log.h"
#include "framework/resource/resource.h"
#include "framework/schema/schema.h"
#include "framework/tfsdk/tfsdk.h"
#include "framework/types/types.h"
#include "framework/value/value.h"
#include "quorvex/internal/conversion/conversion.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/utils/region.h"
#include "sdk/core/operation/operation.h"
#include "sdk/core/wait/wait.h"

namespace quorvex::internal::utils {

// Configure of a resource or data source: the provider data is kept even when
// it is missing or of another type; the client only when `build` made one
// (`build` reports its own failure and returns no client then):
//
//   internal::utils::Configure(ctx, req, resp, providerData, client, [&](const core::ProviderData& data) {
//     return utils::ConfigureClient(ctx, data, resp.Diagnostics);
//   }, "Postgres Tarn instance client configured");
template <typename Request, typename Response, typename Client, typename Build>
void Configure(const base::Context& ctx, const Request& req, Response& resp, core::ProviderData& providerData,
               std::shared_ptr<Client>& client, const Build& build, std::string_view configuredLine) {
  auto [data, ok] = conversion::ParseProviderData(ctx, req.ProviderData, resp.Diagnostics);
  providerData = std::move(data);
  if (!ok) {
    return;
  }
  std::shared_ptr<Client> built = build(providerData);
  if (built == nullptr || resp.Diagnostics.HasError()) {
    return;
  }
  client = std::move(built);
  framework::log::Info(ctx, configuredLine);
}

// The generated schema with the resource's compiled-in plan-modifier document
// applied; on failure one error diagnostic and no schema. `sets` names the
// lists that the service keeps as sets: their order is no change. That check
// comes first, so that a RequiresReplace of the document sees the prior order.
void SchemaWithPlanModifiers(framework::schema::Schema generated, std::string_view document,
                             framework::resource::SchemaResponse& resp,
                             std::initializer_list<std::string_view> sets = {});

// ModifyPlan: settles the planned region; nothing on destroy.
template <typename Model>
void ModifyPlanRegion(const base::Context& ctx, const framework::resource::ModifyPlanRequest& req,
                      framework::resource::ModifyPlanResponse& resp, const core::ProviderData& providerData) {
  if (req.Config.Raw().IsNull() || req.Plan.Raw().IsNull()) {
    return;
  }
  Model configModel;
  resp.Diagnostics.Append(req.Config.Get(&configModel));
  if (resp.Diagnostics.HasError()) {
    return;
  }
  Model planModel;
  resp.Diagnostics.Append(req.Plan.Get(&planModel));
  if (resp.Diagnostics.HasError()) {
    return;
  }
  AdaptRegion(ctx, configModel.Region, planModel.Region, providerData.GetRegion(), resp);
  if (resp.Diagnostics.HasError()) {
    return;
  }
  resp.Diagnostics.Append(resp.Plan.Set(planModel));
}

// The way past a plan-time refusal when a destroy meets it too: the plan
// Terraform makes before a destroy (a tainted or force-replaced object's
// create plan, or a kept object's plan with the refused edit). It ends the
// detail of every refusal made in ModifyPlan.
extern const char* const kPlanRefusalDestroyHint;

// ModifyPlan: refuses an `attribute` (top level, string or number) that the
// service assigns to the `object` ("instance") and that the configuration may
// only repeat. A plan that creates the object (new, replaced, tainted: no prior
// state) refuses any configured value, known or not, which the new object
// could never take; Terraform plans a replacement's create before it deletes
// anything. A plan that keeps the object refuses a value naming another object
// than the prior state's; there an unknown value is judged once it is known,
// in the plan that Terraform makes again before it applies, which changes
// nothing before. Terraform also plans before a destroy, so either refusal
// holds until the configuration changes.
void RefuseForeignIdentifier(const framework::resource::ModifyPlanRequest& req,
                             framework::resource::ModifyPlanResponse& resp, std::string_view attribute,
                             std::string_view object);

// Without a configured client (the provider's configure step did not run, or
// failed) nothing can be sent: an error diagnostic with the summary, and false.
bool RequireClient(const base::Context& ctx, framework::diag::Diagnostics& diags, const std::string& summary,
                   bool configured);

// Read and Delete: whether the failed request met an object already gone,
// the service's 404 (operation::IsNotFound) for it or for the instance it
// lived in. The object then leaves the state (a read's next plan creates it
// again; a delete is done, with nothing to wait for); any other failure is
// the caller's to report, and the state stays.
bool GoneAlready(const base::Context& ctx, const base::Error& err, framework::tfsdk::State& state);

// The object a step acts on, as its texts name it: its kind, configured
// name, where it lives, and its own part of the identifier `terraform import`
// takes: the service's identifier, or for a create a name or a placeholder
// for what only the service knows ("<user_id>").
struct Target {
  enum class Kind { kInstance, kDatabase, kUser };
  Kind kind;
  std::string name;
  std::string projectId;
  std::string region;
  std::string instanceId;  // the instance it lives in; empty for an instance
  std::string own;
};

// The kind as the texts name it: "instance", "database", "user".
std::string_view KindWord(Target::Kind kind);

// The create call failed: "Calling API: <its error>", then what that error
// says of the object (sdk::core::operation::OutcomeOf). Where the object may
// exist although Terraform got no word of it, what happened and how to take
// it in or remove it; where the service refused its name as taken, how to
// take that object in. Nothing where the service refused it otherwise.
std::string CreateCallFailed(const base::Error& err, const Target& target);

// The create was answered without the object's id, and `detail` (the
// resource's own text) says only that: then what that means, and what to do.
std::string CreateWithoutId(std::string_view detail, const Target& target);
// The same where `detail` says already that the object might have been
// created: then only what to do.
std::string CreateWithoutIdMightExist(std::string_view detail, const Target& target);

// A create failed after the object was made and written to the state (its
// wait failed, timed out or was stopped, or what came after it): `detail`,
// then that the object is kept as tainted, what the next apply does with it
// and how to keep it instead.
std::string CreateLeftTainted(std::string_view detail, const Target& target);

// The create's wait failed with `err` (`lead` names the step: "Instance
// creation waiting: "), whose text leaves out any "try again later": the
// untaint line is the advice here. Where the service answered 404, the
// object is gone (deleted, or its create undone): that, and that the next
// apply creates it again; where the wait was stopped, that the service may
// still be making it; then CreateLeftTainted.
std::string CreateWaitFailed(std::string_view lead, const base::Error& err, const Target& target);

// Whether the operation that failed so was stopped (Ctrl-C, or Terraform's
// stop): its request or its wait ended with the call's cancellation.
bool WasStopped(const base::Error& err);

// After a wait that rode out polls without the service's answer (none:
// nothing), a warning on the resource, so that a user who reads no log sees
// the outage, who failed it and on what object, which a destroy's warning
// names nowhere else: "During the destroy of the instance "pg-main" in
// project "p1", polls had no answer of the service for 2m36s: the token
// endpoint gave no token. The wait rode it out." `during`: "create",
// "update", "destroy".
void SayRodeOut(framework::diag::Diagnostics& diags, std::string_view during, const Target& target,
                const sdk::core::wait::Outage& outage);

// A read's request (a refresh's, a data source's) failed with `err`:
// `detail`, then, where it was stopped or got no answer at all
// (operation::NoAnswer), which, that nothing was changed, and for no answer
// to run the plan again.
std::string ReadFailed(std::string detail, const base::Error& err);

// An update's or delete's wait failed with `err`: `detail`, then, where it ran
// out of time or was stopped, what the service may still be doing and what
// the next plan (an update's) or the next destroy (a delete's) does with the
// object `kind` names ("instance").
enum class Change { kUpdate, kDelete };
std::string ChangeWaitFailed(std::string detail, const base::Error& err, Change change, std::string_view kind);

// Where a printed command takes the resource's address, which Terraform
// does not send: quoted, so that pasted unfilled it is one word the shell
// leaves alone, and filled it holds a module path or an instance key
// (`module.m.x.this["app"]`) as it stands.
inline constexpr std::string_view kAddressBlank = "'<address>'";

// A command for the user to run, as the last line of a text: `lead` (a
// sentence without its stop), what fills kAddressBlank, then "\n" and a
// blank before the command. Terraform prints a line that begins with a blank
// as it stands, unwrapped, so the command can be copied whole; a trace id
// that core::LogAndAddError adds comes on the line after it.
std::string CommandLine(std::string_view lead, std::string_view command);

// The word as a POSIX shell reads it back: as it stands when it holds only
// letters, digits and `_@%+=:,./-`, else in single quotes.
std::string ShellWord(std::string_view word);

// The field table of a model that extends a generated one by inheritance:
// the generated attributes as its own, plus those of `extra`.
template <typename Derived, typename Base>
class ExtendedFieldTable : public framework::types::FieldTableBase {
 public:
  explicit ExtendedFieldTable(const framework::types::FieldTable<Derived>& extra) {
    for (Field f : Base::Fields().fields()) {
      auto get = f.get;
      auto set = f.set;
      f.get = [get](const void* r, const framework::value::Type& t) {
        return get(static_cast<const Base*>(static_cast<const Derived*>(r)), t);
      };
      f.set = [set](void* r, const framework::value::Value& v) {
        return set(static_cast<Base*>(static_cast<Derived*>(r)), v);
      };
      fields_.push_back(std::move(f));
    }
    for (const Field& f : extra.fields()) {
      fields_.push_back(f);
    }
    Sort();
  }
};

// Whether the service can hold the number in its 32 bits; anything else
// would wrap to another value once narrowed.
constexpr bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The text of a string value; empty when it is null or unknown.
inline std::string Content(const framework::types::String& v) {
  return v.IsNull() || v.IsUnknown() ? std::string() : v.ValueString();
}
// The number of an integer value; 0 when it is null or unknown.
inline int64_t Content(const framework::types::Int64& v) { return v.IsNull() || v.IsUnknown() ? 0 : v.ValueInt64(); }

// The text or number of a value when it is known and not null.
std::optional<std::string> KnownString(const framework::types::String& v);
std::optional<int64_t> KnownInt64(const framework::types::Int64& v);

// The number as a quoted text: "42" in double quotes, never a rune.
std::string QuoteNumber(int64_t v);

// Where an object numbered inside an instance lives, and the values it is taken from.
struct AddressValues {
  framework::types::String projectId;
  framework::types::String region;
  framework::types::String instanceId;
  framework::types::Int64 number;
};
struct Address {
  std::string projectId;
  std::string region;
  std::string instanceId;
  int64_t number = 0;
};
// Each part from `first` when known, else from `fallback`, else the error
// "<attribute> not found in config"; checked number first. Never give it the
// plan: its identifiers are configurable and may name another object.
base::Result<Address> ExtractAddress(const core::ProviderData& providerData, const AddressValues& first,
                                     const AddressValues& fallback, std::string_view numberAttribute);

// An identifier of a managed object: the identity's when it is known and not
// empty, else the prior state's. Terraform before 1.12 sends no identity, and
// older states have none.
std::string IdentifierFrom(const framework::types::String& identity, const framework::types::String& state);

}  // namespace quorvex::internal::utils
