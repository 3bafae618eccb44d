#pragma once

// Between the service's instance records and the Terraform models, for both
// generations and for the resource and the data source alike: the models of
// the four generated packages have the same members, and the records of the
// two API packages too. Nothing here logs or calls the service; a failure is
// an error with a fixed text for the caller's diagnostic.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "framework/diag/diag.h"
#include "framework/types/types.h"
#include "framework/value/value.h"
#include "quorvex/internal/services/sqlservertarn/instance/differences.h"
#include "quorvex/internal/utils/steps.h"

namespace quorvex::internal::services::sqlservertarn::instance {

namespace detail {

namespace types = framework::types;
namespace value = framework::value;

inline value::Value Text(std::string s) { return value::Value::String(std::move(s)); }

// The texts of a planned list: none for a null list; an unknown list, or a
// null or unknown element, is an error among the diagnostics.
std::optional<std::vector<std::string>> AclTexts(const types::List& acl, framework::diag::Diagnostics& diags);

// The record's acl as a list value: null when the record has none.
base::Result<types::List> AclList(const std::optional<std::vector<std::string>>& acl);

// The 32-bit checks of the update payload, the first failure's text or none.
std::optional<std::string> CheckReplicas(int64_t replicas);
std::optional<std::string> CheckRetentionDays(int64_t retentionDays);

}  // namespace detail

// The model's encryption after reading a record: the record's when it reports
// one with four non-empty texts; else the model's own when known (a planned or
// stored encryption survives a record without one); else null.
template <typename Model, typename Record>
auto handleEncryption(const Model& model, const Record& resp) -> decltype(model.Encryption) {
  using EncryptionValue = decltype(model.Encryption);
  if (resp.Encryption.has_value()) {
    const auto& e = *resp.Encryption;
    if (!e.KekKeyId.empty() && !e.KekKeyRingId.empty() && !e.KekKeyVersion.empty() && !e.ServiceAccount.empty()) {
      return EncryptionValue::Must(EncryptionValue::AttributeTypes(),
                                   {{"kek_key_id", detail::Text(e.KekKeyId)},
                                    {"kek_key_ring_id", detail::Text(e.KekKeyRingId)},
                                    {"kek_key_version", detail::Text(e.KekKeyVersion)},
                                    {"service_account", detail::Text(e.ServiceAccount)}});
    }
  }
  if (!model.Encryption.IsNull() && !model.Encryption.IsUnknown()) {
    return model.Encryption;
  }
  return EncryptionValue();
}

// Fills every member but project_id, region (and the data source's own id)
// from the record; the resource model and the data source model alike. The
// conversion diagnostics are only looked at: `diags` receives nothing.
template <typename Model, typename Record>
base::Error mapResponseToModel(const base::Context& ctx, const Record& resp, Model& model,
                               framework::diag::Diagnostics& diags) {
  namespace types = framework::types;
  using NetworkValue = decltype(model.Network);
  using StorageValue = decltype(model.Storage);
  model.BackupSchedule = types::StringValue(resp.BackupSchedule);
  model.Edition = types::StringValue(resp.Edition.value());
  model.Encryption = handleEncryption(model, resp);
  model.FlavorId = types::StringValue(resp.FlavorId);
  model.Id = types::StringValue(resp.Id);
  model.InstanceId = types::StringValue(resp.Id);
  model.IsDeletable = types::BoolValue(resp.IsDeletable);
  model.Name = types::StringValue(resp.Name);
  base::Result<types::List> acl = detail::AclList(resp.Network.Acl);
  if (!acl.ok()) {
    return acl.error();
  }
  const auto& network = resp.Network;
  auto [networkValue, networkDiags] = NetworkValue::New(
      NetworkValue::AttributeTypes(),
      {{"access_scope", detail::Text(network.AccessScope.has_value() ? network.AccessScope->value() : "")},
       {"acl", acl->ToValue()},
       {"instance_address", detail::Text(network.InstanceAddress.value_or(""))},
       {"router_address", detail::Text(network.RouterAddress.value_or(""))}});
  if (networkDiags.HasError()) {
    return base::New("error converting network response value");
  }
  model.Network = networkValue;
  model.Replicas = types::Int64Value(resp.Replicas.value());
  model.RetentionDays = types::Int64Value(resp.RetentionDays);
  model.Status = types::StringValue(resp.Status.value());
  auto [storageValue, storageDiags] =
      StorageValue::New(StorageValue::AttributeTypes(), {{"class", detail::Text(resp.Storage.Class.value_or(""))},
                                                         {"size", framework::value::Value::Int(resp.Storage.Size.value_or(0))}});
  if (storageDiags.HasError()) {
    return base::New("error converting storage response value");
  }
  model.Storage = storageValue;
  model.Version = types::StringValue(resp.Version.value());
  return {};
}

// The create request's body from the planned model.
template <typename Payload, Generation G, typename Model>
base::Result<Payload> toCreatePayload(const base::Context& ctx, const Model& model) {
  using quorvex::internal::utils::Content;
  Payload payload;
  const auto& storage = model.Storage;
  if (!storage.IsNull() && !storage.IsUnknown()) {
    payload.Storage.Class = Content(storage.Class);
    payload.Storage.Size = Content(storage.Size);
  }
  const auto& encryption = model.Encryption;
  if (!encryption.IsNull() && !encryption.IsUnknown()) {
    const framework::types::String* members[] = {&encryption.KekKeyId, &encryption.KekKeyRingId,
                                                 &encryption.KekKeyVersion, &encryption.ServiceAccount};
    bool complete = true;
    for (const auto* m : members) {
      complete = complete && !Content(*m).empty();
    }
    if (complete || !kInstance.encryptionNeedsEveryMember[G]) {
      auto& e = payload.Encryption.emplace();
      e.KekKeyId = Content(encryption.KekKeyId);
      e.KekKeyRingId = Content(encryption.KekKeyRingId);
      e.KekKeyVersion = Content(encryption.KekKeyVersion);
      e.ServiceAccount = Content(encryption.ServiceAccount);
    }
  }
  const auto& network = model.Network;
  if (!network.IsNull() && !network.IsUnknown()) {
    if (!network.AccessScope.IsNull() || kInstance.accessScopeAlwaysSent[G]) {
      payload.Network.AccessScope.emplace(Content(network.AccessScope));
    }
    framework::diag::Diagnostics aclDiags;
    payload.Network.Acl = detail::AclTexts(network.Acl, aclDiags);
    if (aclDiags.HasError()) {
      return base::New("error converting network acl list");
    }
  }
  payload.BackupSchedule = Content(model.BackupSchedule);
  payload.FlavorId = Content(model.FlavorId);
  payload.Name = Content(model.Name);
  payload.Version = decltype(payload.Version)(Content(model.Version));
  if (auto rangeError = detail::CheckRetentionDays(Content(model.RetentionDays))) {
    return base::New(*rangeError);
  }
  payload.RetentionDays = static_cast<int32_t>(Content(model.RetentionDays));
  return payload;
}

// The update request's body from the planned model; the acl conversion's
// diagnostics join `diags`. An update carries no encryption, access scope or
// storage class: those attributes require a replacement.
template <typename Payload, typename Model>
base::Result<Payload> toUpdatePayload(const base::Context& ctx, const Model& model,
                                      framework::diag::Diagnostics& diags) {
  using quorvex::internal::utils::Content;
  if (auto rangeError = detail::CheckReplicas(Content(model.Replicas))) {
    return base::New(*rangeError);
  }
  framework::diag::Diagnostics aclDiags;
  std::optional<std::vector<std::string>> acl = detail::AclTexts(model.Network.Acl, aclDiags);
  diags.Append(aclDiags);
  if (aclDiags.HasError()) {
    return base::New("error converting model network acl value");
  }
  if (auto rangeError = detail::CheckRetentionDays(Content(model.RetentionDays))) {
    return base::New(*rangeError);
  }
  Payload payload;
  payload.BackupSchedule = Content(model.BackupSchedule);
  payload.FlavorId = Content(model.FlavorId);
  payload.Name = Content(model.Name);
  payload.Network.Acl = std::move(acl);
  payload.Replicas = decltype(payload.Replicas)(static_cast<int32_t>(Content(model.Replicas)));
  payload.RetentionDays = static_cast<int32_t>(Content(model.RetentionDays));
  if (!model.Storage.Size.IsNull()) {
    payload.Storage.Size = Content(model.Storage.Size);
  }
  payload.Version = decltype(payload.Version)(Content(model.Version));
  return payload;
}

}  // namespace quorvex::internal::services::sqlservertarn::instance
