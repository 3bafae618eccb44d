/*
 * Holds the shared steps behind schema setup, plan checks, address lookup and the texts shown when
 * a create, read, update or delete goes wrong. Functions that take a response or Diagnostics
 * report into it themselves; those that return a string only compose text, and the caller reports
 * it. The composing functions follow one path: classify the error through sdk::core::operation or
 * WasStopped, choose a hint, and attach it to the detail with Joined. Hints that end in a command
 * go through CommandLine, so the command stays the last line of the text. The functions keep no
 * state between calls; what they know of the object comes in through Target.
 */
#include "quorvex/internal/utils/steps.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "framework/path/path.h"
#include "framework/planmodifiers/planmodifiers.h"
#include "quorvex/internal/core/core.h"
#include "quorvex/internal/utils/planmodifiers.h"
#include "quorvex/internal/utils/utils.h"
#include "sdk/core/operation/operation.h"
#include "sdk/core/wait/wait.h"

namespace quorvex::internal::utils {

namespace value = framework::value;

// `generated` is taken by value and changed in place, so a failure half way leaves only this copy
// modified and resp.Schema unset.
void SchemaWithPlanModifiers(framework::schema::Schema generated, std::string_view document,
                             framework::resource::SchemaResponse& resp, std::initializer_list<std::string_view> sets) {
  for (std::string_view name : sets) {
    auto attribute = generated.Attributes.find(std::string(name));
    // A name missing from the schema and a name whose attribute is not a list both end as a null
    // pointer here, and so give the same error.
    auto* list = attribute == generated.Attributes.end()
                     ? nullptr
                     : attribute->second.MutableIf<framework::schema::ListAttribute>();
    if (list == nullptr) {
      resp.Diagnostics.AddError("error adding plan modifiers", fmt::format("no list attribute {}", name));
      return;
    }
    // Inserting at the front puts this ahead of modifiers the generated list already carries;
    // those of the document are added after the loop.
    list->PlanModifiers.insert(list->PlanModifiers.begin(), framework::planmodifiers::UseStateWhenReordered());
  }
  auto fields = ReadModifiersConfig(document);
  if (!fields.ok()) {
    resp.Diagnostics.AddError("error during read modifiers config file", fields.error().Message());
    return;
  }
  if (base::Error err = AddPlanModifiersToResourceSchema(&fields.value(), generated)) {
    resp.Diagnostics.AddError("error adding plan modifiers", err.Message());
    return;
  }
  // Reached only when each name in `sets` was found and the document was read and applied, so a
  // caller never gets a schema with part of its modifiers.
  resp.Schema = std::move(generated);
}

namespace {

// An identifier as the refusal shows it: in double quotes, a number too.
std::string IdentifierText(const value::Value& v) {
  // Any kind but a number is read as a string, so pass only strings and numbers, and only known,
  // non-null ones; RefuseForeignIdentifier returns early on null and unknown before it calls this.
  return base::Quote(v.type().kind() == value::Kind::kNumber ? v.AsNumber().ToString() : v.AsString());
}

}  // namespace

// A const at namespace scope has internal linkage by default. The extern declaration in the
// header, seen first, makes this one external; without it other files that use the hint would not
// link.
const char* const kPlanRefusalDestroyHint =
    "If terraform destroy fails on this too, remove the line or run terraform destroy "
    "-refresh=false.";

void RefuseForeignIdentifier(const framework::resource::ModifyPlanRequest& req,
                             framework::resource::ModifyPlanResponse& resp, std::string_view attribute,
                             std::string_view object) {
  // A null plan is a destroy, which has no planned identifier to judge. After an earlier error the
  // plan fails anyway, so nothing is added to it.
  if (resp.Diagnostics.HasError() || resp.Plan.Raw().IsNull()) {
    return;
  }
  const framework::path::Path at = framework::path::Root(std::string(attribute));
  // No prior state means a create. The configuration is read here, not the plan: in a create plan
  // a computed attribute left out of the configuration is unknown, which would look the same as a
  // configured unknown value.
  if (req.State.Raw().IsNull()) {
    value::Value configured;
    resp.Diagnostics.Append(req.Config.ValueAtPath(at, &configured));
    // An unknown value is refused too: judged only in the plan made again at
    // apply, it would fail after a replacement had deleted the object.
    if (resp.Diagnostics.HasError() || configured.IsNull()) {
      return;
    }
    resp.Diagnostics.AddAttributeError(
        at, fmt::format("{} is assigned by the service", attribute),
        fmt::format("{0} is assigned by the service when the {1} is created; remove it from the configuration to "
                    "create or replace this {1} (use import to manage an existing one). {2}",
                    attribute, object, kPlanRefusalDestroyHint));
    return;
  }
  value::Value planned;
  value::Value managed;
  resp.Diagnostics.Append(resp.Plan.ValueAtPath(at, &planned));
  resp.Diagnostics.Append(req.State.ValueAtPath(at, &managed));
  // Only two known values that differ are refused. With 7 in the state, a planned 7 or an unknown
  // passes, and a planned 9 goes on to the error.
  if (resp.Diagnostics.HasError() || planned.IsNull() || planned.IsUnknown() || managed.IsNull() ||
      managed.IsUnknown() || planned == managed) {
    return;
  }
  // With object "user", attribute "user_id", 7 in the state and 9 planned, the text says that the
  // resource manages the user "7", asks to revert the change to user_id, and offers an import for
  // the user "9".
  resp.Diagnostics.AddAttributeError(
      at, fmt::format("{} cannot change", attribute),
      fmt::format("This resource manages the {0} {1}, whose {2} the service assigned. Revert the change to "
                  "{2}: until then every plan of this resource fails, also the one before a destroy. To manage "
                  "the {0} {3}, import it into a resource of its own. {4}",
                  object, IdentifierText(managed), attribute, IdentifierText(planned), kPlanRefusalDestroyHint));
}

bool RequireClient(const base::Context& ctx, framework::diag::Diagnostics& diags, const std::string& summary,
                   bool configured) {
  // The error is added here, so a caller that gets false only has to return; adding its own would
  // report the same failure twice.
  if (configured) {
    return true;
  }
  core::LogAndAddError(ctx, diags, summary,
                       "The provider is not configured: no API client. Configure the provider and try again.");
  return false;
}

namespace {

// "instance "i1" of project "p1"", or "project "p1"" for an instance.
std::string Where(const Target& target) {
  if (target.instanceId.empty()) {
    return "project " + base::Quote(target.projectId);
  }
  return fmt::format("instance {} of project {}", base::Quote(target.instanceId), base::Quote(target.projectId));
}

// `lead`, then the command that takes the object in.
std::string ImportLine(std::string_view lead, const Target& target) {
  // The identifier has three parts for an instance (project, region, own) and four for an object
  // inside one (project, region, instance, own). An empty instanceId decides which, so a database
  // or user Target must have it filled.
  const std::string id =
      target.instanceId.empty()
          ? BuildInternalTerraformId(target.projectId, target.region, target.own)
          : BuildInternalTerraformId(target.projectId, target.region, target.instanceId, target.own);
  // The identifier may hold a placeholder such as <user_id>, whose angle brackets a shell would
  // take as redirections; ShellWord quotes it.
  return CommandLine(lead, fmt::format("terraform import {} {}", kAddressBlank, ShellWord(id)));
}

// A user imported has no password: the service shows it to the create only.
constexpr std::string_view kNoPassword = "(the service shows a user's password to its create only)";

// What to do with an object that may exist, the import line last.
std::string Choices(const Target& target) {
  if (target.kind == Target::Kind::kUser) {
    return ImportLine(fmt::format("delete it and apply again for a new user with its password, or import it "
                                  "without one {}",
                                  kNoPassword),
                      target);
  }
  return ImportLine("delete it or import it", target);
}

// The detail, a blank line, and the hint.
std::string Joined(std::string_view detail, const std::string& hint) {
  // Trailing newlines go first, so that exactly one blank line separates the two parts:
  // "failed\n\n" and "Look" give "failed\n\nLook". A detail that is empty or only newlines leaves
  // the hint alone.
  while (!detail.empty() && detail.back() == '\n') {
    detail.remove_suffix(1);
  }
  return detail.empty() ? hint : std::string(detail) + "\n\n" + hint;
}

// What happened, that the object may exist therefore, and what to do.
std::string MayExistHint(std::string_view happened, const Target& target) {
  // `happened` opens the sentence and must come without a stop, since ", so the" follows it.
  // Choices stands at the end because its last line is the import command.
  return fmt::format(
      "{}, so the {} {} may have been created in {} without Terraform tracking it. Look for it before applying "
      "again, then {}",
      happened, KindWord(target.kind), base::Quote(target.name), Where(target), Choices(target));
}

// The service refused the name: one of that name may be the object of an
// earlier create.
std::string NameTaken(const Target& target) {
  const char* article = target.kind == Target::Kind::kInstance ? "An" : "A";
  const std::string importIt = target.kind == Target::Kind::kUser
                                   ? fmt::format("import it without a password {}", kNoPassword)
                                   : "import it";
  // The lead ends without a stop, as CommandLine adds one. For a user it reads "..., or import it
  // without a password (...)", because an import cannot bring the password back.
  return ImportLine(fmt::format("{} {} named {} may already exist in {}, made by an earlier create whose answer was "
                                "lost or outside Terraform. Choose another name, or {}",
                                article, KindWord(target.kind), base::Quote(target.name), Where(target), importIt),
                    target);
}

// What an outcome that leaves the object's fate open says happened.
std::string Happened(sdk::core::operation::Outcome outcome, const Target& target) {
  return sdk::core::operation::Happened(outcome, KindWord(target.kind));
}

}  // namespace

std::string_view KindWord(Target::Kind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a Kind is added. Until it is handled, such a kind would leave an empty word in the texts.
  switch (kind) {
    case Target::Kind::kInstance:
      return "instance";
    case Target::Kind::kDatabase:
      return "database";
    case Target::Kind::kUser:
      return "user";
  }
  return "";
}

std::string CommandLine(std::string_view lead, std::string_view command) {
  return fmt::format("{}. Put the address on the \"with\" line above in place of <address>:\n {}", lead, command);
}

std::string ShellWord(std::string_view word) {
  constexpr std::string_view kPlain = "_@%+=:,./-";
  // An empty word is not plain: unquoted it would vanish from the command, while '' stays an
  // argument.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kPlain.find(c) != std::string_view::npos;
  });
  if (plain) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (char c : word) {
    // A single quote cannot be escaped inside single quotes, so the quoted part is closed, an
    // escaped quote added, and a new part opened: it's becomes 'it'\''s'.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

std::string CreateCallFailed(const base::Error& err, const Target& target) {
  using sdk::core::operation::Outcome;
  const std::string detail = "Calling API: " + err.Message();
  const Outcome outcome = sdk::core::operation::OutcomeOf(err);
  // Tested before MayExist so that a taken name gets its own advice, to choose another name or
  // import, and not the text for a create whose fate is open.
  if (outcome == Outcome::kNameTaken) {
    return Joined(detail, NameTaken(target));
  }
  if (!sdk::core::operation::MayExist(outcome)) {
    return detail;
  }
  return Joined(detail, MayExistHint(Happened(outcome, target), target));
}

std::string CreateWithoutId(std::string_view detail, const Target& target) {
  // There is no error to classify here, so the outcome is fixed as kNoRecord and the text matches
  // the one CreateCallFailed gives for that outcome.
  return Joined(detail, MayExistHint(Happened(sdk::core::operation::Outcome::kNoRecord, target), target));
}

std::string CreateWithoutIdMightExist(std::string_view detail, const Target& target) {
  return Joined(detail, fmt::format("Look for the {} {} in {} before applying again, then {}", KindWord(target.kind),
                                    base::Quote(target.name), Where(target), Choices(target)));
}

namespace {

// That the object is kept as tainted, after `lead` (a sentence that says why it may not be ready).
std::string Tainted(std::string_view detail, std::string_view lead) {
  // `lead` must run on into "Terraform keeps it", so callers end it with "and ": The instance
  // "pg-main" exists, and Terraform keeps it in the state as tainted.
  return Joined(detail,
                CommandLine(fmt::format("{}Terraform keeps it in the state as tainted: the next apply deletes it and "
                                        "creates it again. If it turns out ready, keep it instead",
                                        lead),
                            fmt::format("terraform untaint {}", kAddressBlank)));
}

// "the instance "pg-main"": the object as the texts name it.
std::string Named(const Target& target) {
  return fmt::format("the {} {}", KindWord(target.kind), base::Quote(target.name));
}

}  // namespace

std::string CreateLeftTainted(std::string_view detail, const Target& target) {
  return Tainted(detail, fmt::format("The {} {} exists, and ", KindWord(target.kind), base::Quote(target.name)));
}

std::string CreateWaitFailed(std::string_view lead, const base::Error& err, const Target& target) {
  const std::string detail = std::string(lead) + base::WithoutRetry(err);
  // The 404 is tested first because both later texts say that the object exists and offer an
  // untaint, which would be false for an object that is gone.
  if (sdk::core::operation::IsNotFound(err)) {
    return Joined(detail, fmt::format("The service no longer knows {} in {}: it was deleted, or its create was "
                                      "undone. The next apply creates it again.",
                                      Named(target), Where(target)));
  }
  if (WasStopped(err)) {
    return Tainted(detail, fmt::format("The service may still be making {}. It exists, and ", Named(target)));
  }
  return CreateLeftTainted(detail, target);
}

// CreateWaitFailed, ReadFailed and ChangeWaitFailed all ask this, so a change to what counts as
// stopped alters the three texts together.
bool WasStopped(const base::Error& err) { return base::As<base::CanceledError>(err) != nullptr; }

void SayRodeOut(framework::diag::Diagnostics& diags, std::string_view during, const Target& target,
                const sdk::core::wait::Outage& outage) {
  // A zero duration means that no outage took place, so callers can call this after a wait without
  // checking first.
  if (outage.lasted <= std::chrono::nanoseconds(0)) {
    return;
  }
  // A warning and not an error: the wait went on to its end, and HasError must not turn true
  // because of the outage.
  diags.AddWarning("The wait rode out an outage",
                   fmt::format("During the {} of {} in {}, polls had no answer of the service for {}: {}. The wait "
                               "rode it out.",
                               during, Named(target), Where(target), sdk::core::wait::DurationText(outage.lasted),
                               sdk::core::wait::CulpritsText(outage)));
}

std::string ReadFailed(std::string detail, const base::Error& err) {
  // Asked before NoAnswer, so that a cancelled read is told it was stopped even if its error would
  // also count as unanswered, and is not blamed on the service.
  if (WasStopped(err)) {
    return Joined(detail, "The read was stopped (Ctrl-C or Terraform's stop), so nothing was changed: the state is "
                          "as it was.");
  }
  if (!sdk::core::operation::NoAnswer(err)) {
    return detail;
  }
  return Joined(detail,
                "The service did not answer the read, so nothing was changed: the state is as it was. Run the plan "
                "again once the service answers.");
}

std::string ChangeWaitFailed(std::string detail, const base::Error& err, Change change, std::string_view kind) {
  const bool stopped = WasStopped(err);
  // Only a stop or a timeout leaves the change possibly still running. With any other error the
  // detail stands alone, as nothing here can say what the service is doing.
  if (!stopped && base::IsA<sdk::core::wait::TimedOutError>(err) == nullptr) {
    return detail;
  }
  if (change == Change::kUpdate) {
    const char* lead =
        stopped ? "The service may still be making the change" : "The update may still finish at the service";
    return Joined(detail,
                  fmt::format("{}: the next plan reads the {} again and shows what is still to change.", lead, kind));
  }
  // Both leads must fit before "stays in the state": "The service may still be deleting the
  // instance, which stays..." when stopped, "The instance stays..." after a timeout.
  const std::string lead =
      stopped ? fmt::format("The service may still be deleting the {}, which", kind) : fmt::format("The {}", kind);
  return Joined(detail, fmt::format("{} stays in the state: the next terraform destroy deletes it again, and ends at "
                                    "once if it is gone by then.",
                                    lead));
}

// Call this before reporting the error: true means that the failure is dealt with, with a log line
// and no diagnostic, and a caller that still added an error would fail a finished delete.
bool GoneAlready(const base::Context& ctx, const base::Error& err, framework::tfsdk::State& state) {
  if (!sdk::core::operation::IsNotFound(err)) {
    return false;
  }
  framework::log::Warn(ctx, "the service no longer knows the object, removing it from the state");
  state.RemoveResource();
  return true;
}

std::optional<std::string> KnownString(const framework::types::String& v) {
  // Unlike Content, this keeps a known empty string apart from a missing one: "" comes back as a
  // value holding "", null and unknown as nullopt.
  if (v.IsNull() || v.IsUnknown()) {
    return std::nullopt;
  }
  return v.ValueString();
}

std::optional<int64_t> KnownInt64(const framework::types::Int64& v) {
  if (v.IsNull() || v.IsUnknown()) {
    return std::nullopt;
  }
  return v.ValueInt64();
}

std::string QuoteNumber(int64_t v) { return base::Quote(std::to_string(v)); }

// Each part is picked on its own, so one address can mix sources, such as the number from `first`
// and the region from `fallback`. The first missing part ends the lookup, and only its error is
// returned.
base::Result<Address> ExtractAddress(const core::ProviderData& providerData, const AddressValues& first,
                                     const AddressValues& fallback, std::string_view numberAttribute) {
  namespace types = framework::types;
  Address address;
  // The test is whether a value is present, not whether it is nonzero: a known 0 in `first` is
  // taken and `fallback` is not asked.
  if (auto n = KnownInt64(first.number)) {
    address.number = *n;
  } else if (auto other = KnownInt64(fallback.number)) {
    address.number = *other;
  } else {
    return base::New(fmt::format("{} not found in config", numberAttribute));
  }
  // Returns an empty error on success, which tests as false in the ifs below. A known empty string
  // counts as found, so `out` can be "" without an error.
  auto pick = [](const types::String& a, const types::String& b, std::string_view name,
                 std::string& out) -> base::Error {
    if (auto v = KnownString(a)) {
      out = *v;
    } else if (auto other = KnownString(b)) {
      out = *other;
    } else {
      return base::New(fmt::format("{} not found in config", name));
    }
    return {};
  };
  if (base::Error err = pick(first.projectId, fallback.projectId, "project_id", address.projectId)) {
    return err;
  }
  if (base::Error err = pick(first.region, fallback.region, "region", address.region)) {
    return err;
  }
  // The picked region is passed on as the override, and the provider data's answer replaces it, so
  // the address carries the settled region and not the raw value.
  address.region = providerData.GetRegionWithOverride(types::StringValue(address.region));
  if (base::Error err = pick(first.instanceId, fallback.instanceId, "instance_id", address.instanceId)) {
    return err;
  }
  return address;
}

std::string IdentifierFrom(const framework::types::String& identity, const framework::types::String& state) {
  // Null, unknown and empty identities all become "" here and fall through to the state: identity
  // null and state "i1" give "i1". If the state has no text either, the result is "", which the
  // caller has to expect.
  std::string fromIdentity = Content(identity);
  return fromIdentity.empty() ? Content(state) : fromIdentity;
}

}  // namespace quorvex::internal::utils
