/*
 * Converts between the service's instance records and two Terraform models, one for the resource
 * and one for the data source. Both mappings share templates for the nested objects, which fill
 * gaps in a reply from a prior value. The resource mapping passes the model's current values as
 * that prior, the data source mapping passes fresh ones, so only the resource keeps what it knew.
 * In the other direction, checkInt32Ranges has to pass before the payload builders narrow the
 * 64-bit settings. PrepareInstanceRequest belongs ahead of a request and refuses a missing client
 * or an empty identifier.
 */
#include "quorvex/internal/services/postgrestarnalpha/instance/functions.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "quorvex/internal/core/core.h"
#include "quorvex/internal/utils/steps.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::postgrestarnalpha::instance {

namespace types = framework::types;
namespace value = framework::value;

namespace {

// Required lists of the records are held as optional ones; absent reads as no list.
template <typename L>
const std::vector<std::string>* ListOf(const L& list) {
  // The choice between an optional and a plain list is made at compile time. The pointer refers
  // into the record, so it must not outlive it, and null means an absent list, not an empty one.
  if constexpr (requires { list.has_value(); }) {
    return list.has_value() ? &*list : nullptr;
  } else {
    return &list;
  }
}

value::Value Text(const std::string& s) { return value::Value::String(s); }
value::Value Number(int64_t n) { return value::Value::Int(n); }

// The two models come from two generated packages with the same pairs; the
// mapping of the nested objects is shared and takes the package as Pkg.

template <typename ConnectionInfoValue, typename WriteValue>
ConnectionInfoValue ConnectionInfoFrom(const api::GetInstanceResponse& resp) {
  const auto& write = resp.ConnectionInfo.Write;
  // Host and port are only useful together, so a gap in either makes the whole object null:
  // "db.example" with port 0 gives null, not an object holding a zero port.
  if (write.Host.empty() || write.Port == 0) {
    return ConnectionInfoValue();
  }
  value::Value inner = value::Value::Object(WriteValue::ObjectType(), {{"host", Text(write.Host)},
                                                                        {"port", Number(write.Port)}});
  // Must returns no diagnostics. That fits here because the attribute names and types are fixed in
  // the code and do not depend on the reply.
  return ConnectionInfoValue::Must(ConnectionInfoValue::AttributeTypes(), {{"write", inner}});
}

std::pair<types::List, base::Error> AclFrom(const api::GetInstanceResponse& resp) {
  const std::vector<std::string>* acl = ListOf(resp.Network.Acl);
  if (acl == nullptr) {
    // An absent list becomes a null that still has the string element type, while an empty list
    // goes on to the conversion below.
    return {types::ListNull(value::Type::String()), {}};
  }
  auto [list, diags] = types::ListValueFrom(value::Type::String(), *acl);
  if (diags.HasError()) {
    return {list, base::New("failed converting network acl from response")};
  }
  return {list, {}};
}

// An optional member the reply leaves out is no change: the prior value
// stays where there is one (a new or imported object has none).
value::Value TextOr(const std::optional<std::string>& reply, const types::String& prior) {
  // A reported text wins, even an empty one. Without it a known prior is kept, so prior "PUBLIC"
  // stays "PUBLIC". A null or unknown prior gives the empty text, so the result is a known value
  // in either case.
  if (reply.has_value()) {
    return Text(*reply);
  }
  return Text(prior.IsNull() || prior.IsUnknown() ? std::string() : prior.ValueString());
}

value::Value NumberOr(const std::optional<int32_t>& reply, const types::Int64& prior) {
  // The same rule as TextOr, with 0 as the last resort: no reply and prior 10 gives 10, no reply
  // and an unknown prior gives 0.
  if (reply.has_value()) {
    return Number(*reply);
  }
  return Number(prior.IsNull() || prior.IsUnknown() ? 0 : prior.ValueInt64());
}

template <typename NetworkValue>
std::pair<NetworkValue, base::Error> NetworkFrom(const api::GetInstanceResponse& resp, const types::List& acl,
                                                 const NetworkValue& prior) {
  const auto& network = resp.Network;
  std::optional<std::string> scope;
  // The scope is wrapped in a type of its own, so it is unpacked into the optional text that
  // TextOr takes.
  if (network.AccessScope.has_value()) {
    scope = network.AccessScope->value();
  }
  // The access list arrives already converted, which lets the resource mapping use one list in two
  // places. It has no fallback to the prior, unlike the three texts around it.
  auto [v, diags] = NetworkValue::New(
      NetworkValue::AttributeTypes(),
      {{"access_scope", TextOr(scope, prior.AccessScope)},
       {"acl", acl.ToValue()},
       {"instance_address", TextOr(network.InstanceAddress, prior.InstanceAddress)},
       {"router_address", TextOr(network.RouterAddress, prior.RouterAddress)}});
  if (diags.HasError()) {
    return {v, base::New("failed converting network from response")};
  }
  return {v, {}};
}

template <typename StorageValue>
std::pair<StorageValue, base::Error> StorageFrom(const api::GetInstanceResponse& resp, const StorageValue& prior) {
  // Each member falls back by itself: a reply with size 20 and no class gives 20 together with the
  // prior class.
  auto [v, diags] = StorageValue::New(StorageValue::AttributeTypes(),
                                      {{"performance_class", TextOr(resp.Storage.PerformanceClass, prior.PerformanceClass)},
                                       {"size", NumberOr(resp.Storage.Size, prior.Size)}});
  if (diags.HasError()) {
    return {v, base::New("failed converting storage from response")};
  }
  return {v, {}};
}

template <typename EncryptionValue>
EncryptionValue EncryptionFrom(const api::GetInstanceResponse& resp, const EncryptionValue& prior) {
  // With no encryption in the reply the prior object stays, null included. An unknown prior is
  // turned into null, because Terraform accepts no unknown values in the state once an apply is
  // done.
  if (!resp.Encryption.has_value()) {
    return prior.IsUnknown() ? EncryptionValue() : prior;
  }
  const auto& e = *resp.Encryption;
  // A reported encryption replaces the prior as a whole. Its members are not merged, so an empty
  // key id in the reply overwrites a known one.
  return EncryptionValue::Must(EncryptionValue::AttributeTypes(), {{"kek_key_id", Text(e.KekKeyId)},
                                                                   {"kek_key_ring_id", Text(e.KekKeyRingId)},
                                                                   {"kek_key_version", Text(e.KekKeyVersion)},
                                                                   {"service_account", Text(e.ServiceAccount)}});
}

// Both bounds are inclusive, and min also selects the wording. With min 0, the value -1 "must not
// be negative"; with the int32 minimum, -2147483649 is "too small for int32". The value 2147483647
// still passes.
std::optional<std::string> OutOfRange(std::string_view name, const types::Int64& v, int64_t min) {
  if (v.ValueInt64() > std::numeric_limits<int32_t>::max()) {
    return std::string(name) + " value too large for int32";
  }
  if (v.ValueInt64() < min) {
    return min == 0 ? std::string(name) + " value must not be negative"
                    : std::string(name) + " value too small for int32";
  }
  return std::nullopt;
}

}  // namespace

// The model is both input and output: its project, region and prior values are read while the
// fields are being replaced. An error returns midway and leaves the model partly updated, so a
// caller should not store it then.
base::Error mapGetInstanceResponseToModel(const base::Context& ctx, resources_gen::InstanceModel& model,
                                          const api::GetInstanceResponse& resp) {
  namespace gen = resources_gen;
  model.BackupSchedule = types::StringValue(resp.BackupSchedule);
  model.Encryption = EncryptionFrom(resp, model.Encryption);
  model.ConnectionInfo = ConnectionInfoFrom<gen::ConnectionInfoValue, gen::WriteValue>(resp);
  model.FlavorId = types::StringValue(resp.FlavorId);
  // A known identifier is kept as it is. Otherwise it is composed from the model's project and
  // region and the reply's id, so "p-1", "eu01" and "i-1" give "p-1,eu01,i-1".
  if (model.Id.IsNull() || model.Id.IsUnknown()) {
    model.Id = types::StringValue(
        internal::utils::BuildInternalTerraformId(model.ProjectId.ValueString(), model.Region.ValueString(), resp.Id));
  }
  model.InstanceId = types::StringValue(resp.Id);
  model.IsDeletable = types::BoolValue(resp.IsDeletable);
  auto [acl, aclErr] = AclFrom(resp);
  if (aclErr) {
    return aclErr;
  }
  // The resource model holds the access list at the top level and again inside the network. Both
  // come from this one conversion, so they agree.
  model.Acl = acl;
  // At this point model.Network is still the prior value. It is replaced only once the new object
  // has been built without an error.
  auto [network, networkErr] = NetworkFrom(resp, acl, model.Network);
  if (networkErr) {
    return networkErr;
  }
  model.Network = network;
  model.Replicas = types::Int64Value(static_cast<int64_t>(resp.Replicas.value()));
  model.RetentionDays = types::Int64Value(resp.RetentionDays);
  model.Name = types::StringValue(resp.Name);
  model.Status = types::StringValue(resp.Status.value());
  auto [storage, storageErr] = StorageFrom(resp, model.Storage);
  if (storageErr) {
    return storageErr;
  }
  model.Storage = storage;
  model.Version = types::StringValue(resp.Version);
  return {};
}

// With a default value as the prior, a reply without encryption gives null, whatever the model
// held before.
void handleEncryption(dataSourceModel& model, const api::GetInstanceResponse& resp) {
  // Shown whenever the service reports one, so the data source does not hide it.
  model.Encryption = EncryptionFrom(resp, datasources_gen::EncryptionValue());
}

void handleConnectionInfo(const base::Context& ctx, dataSourceModel& model, const api::GetInstanceResponse& resp) {
  model.ConnectionInfo = ConnectionInfoFrom<datasources_gen::ConnectionInfoValue, datasources_gen::WriteValue>(resp);
}

base::Error handleNetwork(const base::Context& ctx, dataSourceModel& model, const api::GetInstanceResponse& resp) {
  auto [acl, aclErr] = AclFrom(resp);
  if (aclErr) {
    return aclErr;
  }
  // The fresh prior has no known members, so an address that is missing from the reply becomes an
  // empty text here.
  auto [network, err] = NetworkFrom(resp, acl, datasources_gen::NetworkValue());
  if (err) {
    return err;
  }
  model.Network = network;
  return {};
}

// Differs from the resource mapping in three ways: it uses no prior values, composes Id on every
// call, and puts the access list only into the network, leaving the model's own Acl untouched. An
// error likewise leaves the model partly filled.
base::Error mapGetDataInstanceResponseToModel(const base::Context& ctx, dataSourceModel& model,
                                              const api::GetInstanceResponse& resp) {
  model.BackupSchedule = types::StringValue(resp.BackupSchedule);
  handleEncryption(model, resp);
  handleConnectionInfo(ctx, model, resp);
  model.FlavorId = types::StringValue(resp.FlavorId);
  // Composed from the identifiers the model already holds. The InstanceId used here is the one
  // from before the next statement, which takes over the id in the reply.
  model.Id = types::StringValue(internal::utils::BuildInternalTerraformId(
      model.ProjectId.ValueString(), model.Region.ValueString(), model.InstanceId.ValueString()));
  model.InstanceId = types::StringValue(resp.Id);
  model.IsDeletable = types::BoolValue(resp.IsDeletable);
  model.Name = types::StringValue(resp.Name);
  if (base::Error err = handleNetwork(ctx, model, resp)) {
    return err;
  }
  model.Replicas = types::Int64Value(static_cast<int64_t>(resp.Replicas.value()));
  model.RetentionDays = types::Int64Value(resp.RetentionDays);
  model.Status = types::StringValue(resp.Status.value());
  auto [storage, storageErr] = StorageFrom(resp, datasources_gen::StorageValue());
  if (storageErr) {
    return storageErr;
  }
  model.Storage = storage;
  model.Version = types::StringValue(resp.Version);
  return {};
}

std::optional<std::string> checkInt32Ranges(const resources_gen::InstanceModel& model) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  // Replicas have the stricter floor because the payloads cast them to an unsigned type, where -1
  // would become 4294967295. The other two end up in signed 32-bit members. The first failure is
  // returned, so several bad settings still give one message.
  if (auto msg = OutOfRange("replicas", model.Replicas, 0)) {
    return msg;
  }
  if (auto msg = OutOfRange("retention_days", model.RetentionDays, kMin)) {
    return msg;
  }
  return OutOfRange("storage.size", model.Storage.Size, kMin);
}

// The replica count comes from the parameter, and model.Replicas is not read. Since
// checkInt32Ranges looks at the model, a caller that passes a different count has to keep it
// within range itself.
api::CreateInstanceRequestPayload modelToCreateInstancePayload(const std::vector<std::string>& acl,
                                                               const types::Int64& replicas,
                                                               const resources_gen::InstanceModel& model) {
  api::CreateInstanceRequestPayload payload;
  payload.BackupSchedule = model.BackupSchedule.ValueString();
  // Unknown counts as unset, just like null. Without this test an object of empty key ids would be
  // sent.
  if (!model.Encryption.IsNull() && !model.Encryption.IsUnknown()) {
    api::InstanceEncryption encryption;
    encryption.KekKeyId = model.Encryption.KekKeyId.ValueString();
    encryption.KekKeyRingId = model.Encryption.KekKeyRingId.ValueString();
    encryption.KekKeyVersion = model.Encryption.KekKeyVersion.ValueString();
    encryption.ServiceAccount = model.Encryption.ServiceAccount.ValueString();
    payload.Encryption = encryption;
  }
  payload.FlavorId = model.FlavorId.ValueString();
  payload.Name = model.Name.ValueString();
  // A null scope is left out of the request instead of being sent as an empty text.
  if (!model.Network.AccessScope.IsNull()) {
    payload.Network.AccessScope = api::InstanceNetworkAccessScope(model.Network.AccessScope.ValueString());
  }
  payload.Network.Acl = acl;
  payload.Replicas = api::Replicas(static_cast<uint32_t>(replicas.ValueInt64()));
  payload.RetentionDays = static_cast<int32_t>(model.RetentionDays.ValueInt64());
  payload.Storage.PerformanceClass = model.Storage.PerformanceClass.ValueString();
  // The cast does not check its input: 2147483648 would silently turn into -2147483648.
  payload.Storage.Size = static_cast<int32_t>(model.Storage.Size.ValueInt64());
  payload.Version = model.Version.ValueString();
  return payload;
}

// Sets no encryption, access scope or performance class, so a change to one of these does not
// reach the service through an update. Replicas come from the model here, not from a parameter as
// in the create payload.
api::UpdateInstanceRequestPayload modelToUpdateInstancePayload(const std::vector<std::string>& acl,
                                                               const resources_gen::InstanceModel& model) {
  api::UpdateInstanceRequestPayload payload;
  payload.BackupSchedule = model.BackupSchedule.ValueString();
  payload.FlavorId = model.FlavorId.ValueString();
  payload.Name = model.Name.ValueString();
  payload.Network.Acl = acl;
  payload.Replicas = api::Replicas(static_cast<uint32_t>(model.Replicas.ValueInt64()));
  payload.RetentionDays = static_cast<int32_t>(model.RetentionDays.ValueInt64());
  payload.Storage.Size = static_cast<int32_t>(model.Storage.Size.ValueInt64());
  payload.Version = model.Version.ValueString();
  return payload;
}

bool PrepareInstanceRequest(base::Context& ctx, framework::diag::Diagnostics& diags, const std::string& summary,
                            const api::APIClient* client, const std::string& projectId, const std::string& region,
                            const std::optional<std::string>& instanceId) {
  // The caller's own context is replaced, so the fields also appear in whatever it logs after this
  // returns. They are added ahead of the checks so that a refusal is logged with them too.
  ctx = ctx.WithField("project_id", projectId);
  if (instanceId) {
    ctx = ctx.WithField("instance_id", *instanceId);
  }
  ctx = ctx.WithField("region", region);
  if (!internal::utils::RequireClient(ctx, diags, summary, client)) {
    return false;
  }
  // The table holds pointers to the caller's strings. Null stands for an id that was not given and
  // is skipped, while an id that was given but is empty is refused: std::nullopt passes, "" does
  // not.
  const std::pair<const char*, const std::string*> identifiers[] = {
      {"project_id", &projectId}, {"region", &region}, {"instance_id", instanceId ? &*instanceId : nullptr}};
  for (const auto& [name, id] : identifiers) {
    if (id != nullptr && id->empty()) {
      core::LogAndAddError(ctx, diags, summary, std::string(name) + " is empty, so the instance cannot be addressed");
      // Stopping at the first empty identifier keeps it to one diagnostic per refused request.
      return false;
    }
  }
  return true;
}

const types::FieldTableBase& dataSourceModel::Fields() {
  // The generated fields do not include TerraformID, so it gets a table of its own that is then
  // joined with theirs. Both tables are static: they are built once, on the first call, and own
  // lives as long as the table built from it. The name has to match the "id" attribute that the
  // data source adds to its schema.
  static const types::FieldTable<dataSourceModel> own{{"id", &dataSourceModel::TerraformID}};
  static const internal::utils::ExtendedFieldTable<dataSourceModel, datasources_gen::InstanceModel> table(own);
  return table;
}

}  // namespace quorvex::internal::services::postgrestarnalpha::instance
