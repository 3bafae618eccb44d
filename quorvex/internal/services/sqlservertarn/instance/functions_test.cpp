/*
 * Checks the conversions of functions.h with the generated models, schemas and API records. A
 * payload case edits one complete plan by dotted paths, lets the framework decode it into a model,
 * and compares the marshalled JSON or the error text character for character. In the reading
 * direction a record is parsed from JSON and mapped onto a model. Edits run in list order, so one
 * that reaches inside an object must follow the one that sets that object.
 */
#include "quorvex/internal/services/sqlservertarn/instance/functions.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/tfsdk/tfsdk.h"
#include "quorvex/internal/services/sqlservertarn/instance/datasource.h"
#include "quorvex/internal/services/sqlservertarnalpha/instance/datasources_gen/instance_data_source_gen.h"
#include "quorvex/internal/services/sqlservertarnalpha/instance/resources_gen/instance_resource_gen.h"
#include "quorvex/internal/services/sqlservertarnbeta/instance/resources_gen/instance_resource_gen.h"
#include "quorvex/internal/wait/sqlservertarnalpha/wait.h"
#include "quorvex/internal/wait/sqlservertarnbeta/wait.h"

namespace quorvex::internal::services::sqlservertarn::instance {
namespace {

namespace value = framework::value;
namespace types = framework::types;
using value::Type;
using value::Value;
using AlphaApi = wait::sqlservertarnalpha::Waits::Api;
using BetaApi = wait::sqlservertarnbeta::Waits::Api;
using AlphaModel = sqlservertarnalpha::instance::resources_gen::InstanceModel;
using BetaModel = sqlservertarnbeta::instance::resources_gen::InstanceModel;

// A change to the planned value at a dotted path.
struct Change {
  // Attribute names from the plan's root, joined by dots as in network.access_scope; a name the
  // type lacks makes an at() lookup in Apply throw.
  std::string path;
  // Receives the type found at the path, because a null or unknown value has to carry its
  // attribute's type; Str, Int and Is ignore it.
  std::function<Value(const Type&)> value;
};
Change Null(std::string path) { return {std::move(path), [](const Type& t) { return Value::Null(t); }}; }
Change Unknown(std::string path) { return {std::move(path), [](const Type& t) { return Value::Unknown(t); }}; }
Change Str(std::string path, std::string s) {
  return {std::move(path), [s](const Type&) { return Value::String(s); }};
}
Change Int(std::string path, int64_t n) { return {std::move(path), [n](const Type&) { return Value::Int(n); }}; }
Change Is(std::string path, Value v) { return {std::move(path), [v](const Type&) { return v; }}; }

// Builds an object from the members in set and fills the type's other attributes with typed nulls.
// The loop walks the type and not the set, so a name the type lacks is dropped silently.
Value Object(const Type& type, const std::map<std::string, Value>& set) {
  std::map<std::string, Value> attrs;
  for (const auto& [name, t] : type.Attributes()) {
    auto it = set.find(name);
    attrs.emplace(name, it == set.end() ? Value::Null(t) : it->second);
  }
  return Value::Object(type, std::move(attrs));
}

Value Apply(const Value& v, const std::string& path, const Change& c) {
  const auto dot = path.find('.');
  const std::string head = path.substr(0, dot);
  std::map<std::string, Value> attrs = v.Attributes();
  const Type& t = v.type().Attributes().at(head);
  attrs.at(head) = dot == std::string::npos ? c.value(t) : Apply(attrs.at(head), path.substr(dot + 1), c);
  return Value::Object(v.type(), std::move(attrs));
}

Value Acl(std::vector<std::string> cidrs) {
  std::vector<Value> elements;
  for (auto& c : cidrs) {
    elements.push_back(Value::String(c));
  }
  return Value::List(Type::String(), std::move(elements));
}

// A complete plan of the schema's type, then the changes.
template <typename Model, auto Schema>
Model Planned(const std::vector<Change>& changes) {
  const Type type = Schema(base::Context::Background()).Type();
  const auto& a = type.Attributes();
  // Attributes not listed here, encryption among them, come out null.
  Value plan = Object(type, {
      {"project_id", Value::String("p")},
      {"region", Value::String("eu01")},
      {"name", Value::String("orders")},
      {"backup_schedule", Value::String("0 3 * * *")},
      {"flavor_id", Value::String("4.16-single")},
      {"retention_days", Value::Int(32)},
      {"replicas", Value::Int(1)},
      {"version", Value::String("2022")},
      {"storage", Object(a.at("storage"), {{"class", Value::String("premium-perf12")}, {"size", Value::Int(50)}})},
      {"network", Object(a.at("network"), {{"access_scope", Value::String("PUBLIC")}, {"acl", Acl({"192.0.2.0/24"})}})},
  });
  for (const Change& c : changes) {
    plan = Apply(plan, c.path, c);
  }
  Model model;
  framework::diag::Diagnostics diags = framework::tfsdk::Plan(type, plan).Get(&model);
  // EXPECT, because a fatal ASSERT returns without a value and so compiles only in void functions.
  EXPECT_FALSE(diags.HasError());
  return model;
}

// Gives the body's JSON, or the error's message after a prefix, so one text in a table can hold
// either outcome. Api, G, Model and Schema must belong to the same generation; G alone selects the
// entries of kInstance.
template <typename Api, Generation G, typename Model, auto Schema>
std::string CreateBody(const std::vector<Change>& changes) {
  auto payload =
      toCreatePayload<typename Api::CreateInstanceRequestPayload, G>(base::Context::Background(),
                                                                     Planned<Model, Schema>(changes));
  if (!payload.ok()) {
    return "error: " + payload.error().Message();
  }
  return payload->MarshalJSON().value();
}

// The counterpart of CreateBody for updates. The caller's diags is passed on because
// toUpdatePayload reports a failed acl conversion there as well as in its result.
template <typename Api, typename Model, auto Schema>
std::string UpdateBody(const std::vector<Change>& changes, framework::diag::Diagnostics& diags) {
  auto payload = toUpdatePayload<typename Api::UpdateInstanceRequestPayload>(base::Context::Background(),
                                                                             Planned<Model, Schema>(changes), diags);
  if (!payload.ok()) {
    return "error: " + payload.error().Message();
  }
  return payload->MarshalJSON().value();
}

// The shared start of the expected bodies, in marshalled order. It is split in two because an
// encryption, when sent, stands between backupSchedule and flavorId.
const std::string kBackup = R"("backupSchedule":"0 3 * * *",)";
const std::string kRest = R"("flavorId":"4.16-single","name":"orders",)";
const std::string kCommon = kBackup + kRest;

Value Encryption(const Type& planType, std::map<std::string, Value> members) {
  return Object(planType.Attributes().at("encryption"), members);
}

// The two generations' wanted texts differ just where encryptionNeedsEveryMember or
// accessScopeAlwaysSent decides: an encryption with an empty member, and a null access scope in a
// known network.
TEST(CreatePayload, BothGenerations) {
  struct Case {
    const char* name;
    // A function and not a list, because an encryption value needs the object type of the
    // generation being planned.
    std::function<std::vector<Change>(const Type&)> changes;
    PerGeneration<std::string> want;
  };
  const std::string plain = "{" + kCommon +
                            R"("network":{"accessScope":"PUBLIC","acl":["192.0.2.0/24"]},"retentionDays":32,)"
                            R"("storage":{"class":"premium-perf12","size":50},"version":"2022"})";
  auto full = [](const Type& t) {
    return Encryption(t, {{"kek_key_id", Value::String("k")}, {"kek_key_ring_id", Value::String("r")},
                          {"kek_key_version", Value::String("1")}, {"service_account", Value::String("sa@example")}});
  };
  const std::string encrypted =
      R"({"kekKeyId":"k","kekKeyRingId":"r","kekKeyVersion":"1","serviceAccount":"sa@example"})";
  // A null network or unknown storage makes toCreatePayload skip that block, so the body shows the
  // payload's default members. With the network skipped, beta's rule for the access scope is not
  // reached either. The retention values 2147483648 and -2147483649 lie one step outside the int32
  // range on each side.
  const std::vector<Case> cases = {
      {"a complete plan", [](const Type&) { return std::vector<Change>{}; }, {plain, plain}},
      {"a network that is null sends neither access scope nor acl",
       [](const Type&) { return std::vector<Change>{Null("network")}; },
       {"{" + kCommon + R"("network":{"acl":null},"retentionDays":32,)"
                        R"("storage":{"class":"premium-perf12","size":50},"version":"2022"})",
        "{" + kCommon + R"("network":{"acl":null},"retentionDays":32,)"
                        R"("storage":{"class":"premium-perf12","size":50},"version":"2022"})"}},
      {"an unknown storage sends an empty class and size 0",
       [](const Type&) { return std::vector<Change>{Unknown("storage")}; },
       {"{" + kCommon + R"("network":{"accessScope":"PUBLIC","acl":["192.0.2.0/24"]},"retentionDays":32,)"
                        R"("storage":{"class":"","size":0},"version":"2022"})",
        "{" + kCommon + R"("network":{"accessScope":"PUBLIC","acl":["192.0.2.0/24"]},"retentionDays":32,)"
                        R"("storage":{"class":"","size":0},"version":"2022"})"}},
      {"a null access scope: alpha leaves it out, beta sends the empty text",
       [](const Type&) { return std::vector<Change>{Null("network.access_scope")}; },
       {"{" + kCommon + R"("network":{"acl":["192.0.2.0/24"]},"retentionDays":32,)"
                        R"("storage":{"class":"premium-perf12","size":50},"version":"2022"})",
        "{" + kCommon + R"("network":{"accessScope":"","acl":["192.0.2.0/24"]},"retentionDays":32,)"
                        R"("storage":{"class":"premium-perf12","size":50},"version":"2022"})"}},
      {"a complete encryption", [full](const Type& t) { return std::vector<Change>{Is("encryption", full(t))}; },
       {"{" + kBackup + R"("encryption":)" + encrypted + "," + kRest +
            R"("network":{"accessScope":"PUBLIC","acl":["192.0.2.0/24"]},"retentionDays":32,)"
            R"("storage":{"class":"premium-perf12","size":50},"version":"2022"})",
        "{" + kBackup + R"("encryption":)" + encrypted + "," + kRest +
            R"("network":{"accessScope":"PUBLIC","acl":["192.0.2.0/24"]},"retentionDays":32,)"
            R"("storage":{"class":"premium-perf12","size":50},"version":"2022"})"}},
      {"an encryption with an empty member: alpha sends none, beta sends it",
       [full](const Type& t) {
         // The base plan's encryption is null, so the full object goes in first and then one
         // member is emptied; in the other order the second change would overwrite the first.
         return std::vector<Change>{Is("encryption", full(t)), Str("encryption.service_account", "")};
       },
       {plain, "{" + kBackup +
                   R"("encryption":{"kekKeyId":"k","kekKeyRingId":"r","kekKeyVersion":"1","serviceAccount":""},)" +
                   kRest +
                   R"("network":{"accessScope":"PUBLIC","acl":["192.0.2.0/24"]},"retentionDays":32,)"
                   R"("storage":{"class":"premium-perf12","size":50},"version":"2022"})"}},
      {"an unknown acl is refused", [](const Type&) { return std::vector<Change>{Unknown("network.acl")}; },
       {"error: error converting network acl list", "error: error converting network acl list"}},
      {"an acl with a null element is refused",
       [](const Type&) {
         // The list itself is known; its null element is what cannot become a std::string.
         return std::vector<Change>{Is("network.acl", Value::List(Type::String(), {Value::Null(Type::String())}))};
       },
       {"error: error converting network acl list", "error: error converting network acl list"}},
      {"retention days beyond 32 bits are refused, not wrapped",
       [](const Type&) { return std::vector<Change>{Int("retention_days", 2147483648LL)}; },
       {"error: value is too large for int32", "error: value is too large for int32"}},
      {"negative retention days beyond 32 bits too",
       [](const Type&) { return std::vector<Change>{Int("retention_days", -2147483649LL)}; },
       {"error: value is too small for int32", "error: value is too small for int32"}},
  };
  const Type alphaType = sqlservertarnalpha::instance::resources_gen::InstanceResourceSchema(base::Context::Background()).Type();
  const Type betaType = sqlservertarnbeta::instance::resources_gen::InstanceResourceSchema(base::Context::Background()).Type();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The inner parentheses keep the commas between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((CreateBody<AlphaApi, Generation::kAlpha, AlphaModel,
                          &sqlservertarnalpha::instance::resources_gen::InstanceResourceSchema>(c.changes(alphaType))),
              c.want.alpha);
    EXPECT_EQ((CreateBody<BetaApi, Generation::kBeta, BetaModel,
                          &sqlservertarnbeta::instance::resources_gen::InstanceResourceSchema>(c.changes(betaType))),
              c.want.beta);
  }
}

// One wanted text serves both generations, as toUpdatePayload has no generation switch. It stops
// at the first failure, checking replicas, then the acl, then the retention days.
TEST(UpdatePayload, RangeChecksAndWhatItCarries) {
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::string want;  // the same in both generations
    // True where the acl conversion fails; a range error travels in the result alone and adds
    // nothing to the diagnostics.
    bool wantDiagnostics = false;
  };
  // What follows replicas in a body. Storage has only its size, since an update does not send the
  // class; cases that change the retention days or the size spell out their own ending.
  const std::string tail = R"("retentionDays":32,"storage":{"size":50},"version":"2022"})";
  // The two large replica counts stop at different checks. 4294967296 is one above the uint32
  // maximum and fails the first. 3000000000 passes that one but exceeds the int32 maximum of
  // 2147483647; a bare cast would turn it into -1294967296.
  const std::vector<Case> cases = {
      {"a complete plan carries no encryption, access scope or storage class", {},
       "{" + kCommon + R"("network":{"acl":["192.0.2.0/24"]},"replicas":1,)" + tail},
      {"replicas 3 passes", {Int("replicas", 3)}, "{" + kCommon + R"("network":{"acl":["192.0.2.0/24"]},"replicas":3,)" + tail},
      {"replicas above the unsigned 32-bit range", {Int("replicas", 4294967296LL)},
       "error: replicas value is too big for uint32"},
      {"replicas that pass the unsigned check would still wrap", {Int("replicas", 3000000000LL)},
       "error: replicas value is too big for int32"},
      {"retention days at the bound pass", {Int("retention_days", 2147483647LL)},
       "{" + kCommon + R"("network":{"acl":["192.0.2.0/24"]},"replicas":1,"retentionDays":2147483647,)"
                       R"("storage":{"size":50},"version":"2022"})"},
      {"retention days beyond the bound", {Int("retention_days", 2147483648LL)},
       "error: value is too large for int32"},
      {"the acl is checked before the retention days", {Int("retention_days", 2147483648LL), Unknown("network.acl")},
       "error: error converting model network acl value", true},
      {"a null storage size is left out", {Null("storage.size")},
       "{" + kCommon + R"("network":{"acl":["192.0.2.0/24"]},"replicas":1,"retentionDays":32,)"
                       R"("storage":{},"version":"2022"})"},
      {"a null network carries no acl", {Null("network")},
       "{" + kCommon + R"("network":{"acl":null},"replicas":1,)" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, and one for each generation, because toUpdatePayload appends and an
    // earlier error would be counted again.
    framework::diag::Diagnostics alphaDiags, betaDiags;
    EXPECT_EQ((UpdateBody<AlphaApi, AlphaModel, &sqlservertarnalpha::instance::resources_gen::InstanceResourceSchema>(
                  c.changes, alphaDiags)),
              c.want);
    EXPECT_EQ((UpdateBody<BetaApi, BetaModel, &sqlservertarnbeta::instance::resources_gen::InstanceResourceSchema>(
                  c.changes, betaDiags)),
              c.want);
    EXPECT_EQ(alphaDiags.HasError(), c.wantDiagnostics);
    EXPECT_EQ(betaDiags.HasError(), c.wantDiagnostics);
  }
}

// A record as the service sends it, without the optional members.
template <typename Api>
typename Api::GetInstanceResponse Record() {
  typename Api::GetInstanceResponse r;
  // The network and storage objects are present but empty, and encryption is missing altogether,
  // so the tests can see what each absence turns into.
  const std::string json =
      R"({"backupSchedule":"0 3 * * *","edition":"Standard","flavorId":"4.16-single","id":"i-1","isDeletable":true,)"
      R"("name":"orders","network":{},"replicas":1,"retentionDays":32,"status":"READY","storage":{},)"
      R"("version":"2022"})";
  EXPECT_FALSE(r.UnmarshalJSON(json));
  return r;
}

// Maps a record onto a planned resource model, maps it again with an empty acl, then maps it onto
// a data source model. The later steps reuse r, so their order matters.
TEST(MapResponseToModel, MembersOfResourceAndDataSource) {
  auto r = Record<AlphaApi>();
  AlphaModel model = Planned<AlphaModel, &sqlservertarnalpha::instance::resources_gen::InstanceResourceSchema>({});
  framework::diag::Diagnostics diags;
  ASSERT_FALSE(mapResponseToModel(base::Context::Background(), r, model, diags));
  // A failed conversion comes back as the returned error, so diags stays empty although it is
  // passed in.
  EXPECT_TRUE(diags.empty());
  // The mapping does not assign the project or the region, so both still hold the plan's values.
  EXPECT_EQ(model.ProjectId.ValueString(), "p");
  EXPECT_EQ(model.Region.ValueString(), "eu01");
  EXPECT_EQ(model.Id.ValueString(), "i-1");
  EXPECT_EQ(model.InstanceId.ValueString(), "i-1");
  EXPECT_EQ(model.Edition.ValueString(), "Standard");
  // Members the record leaves out read as known empty texts and 0, never null.
  EXPECT_EQ(model.Network.AccessScope, types::StringValue(""));
  EXPECT_EQ(model.Network.InstanceAddress, types::StringValue(""));
  // Unlike the absent texts, an absent acl does become null, because AclList keeps absent and
  // empty apart.
  EXPECT_TRUE(model.Network.Acl.IsNull());
  EXPECT_EQ(model.Storage.Class, types::StringValue(""));
  EXPECT_EQ(model.Storage.Size, types::Int64Value(0));
  EXPECT_TRUE(model.Encryption.IsNull());

  // Present but without elements, the acl must now read as a known empty list, replacing the null
  // one left by the first mapping.
  r.Network.Acl = std::vector<std::string>{};
  ASSERT_FALSE(mapResponseToModel(base::Context::Background(), r, model, diags));
  EXPECT_FALSE(model.Network.Acl.IsNull());
  EXPECT_TRUE(model.Network.Acl.Elements().empty());

  dataSourceModel<sqlservertarnalpha::instance::datasources_gen::InstanceModel> data;
  data.ProjectId = types::StringValue("p");
  ASSERT_FALSE(mapResponseToModel(base::Context::Background(), r, data, diags));
  EXPECT_EQ(data.Id.ValueString(), "i-1");
  EXPECT_EQ(data.InstanceId.ValueString(), "i-1");
  // No assignment in mapResponseToModel touches this member, while Id and InstanceId both take the
  // record's id.
  EXPECT_TRUE(data.TerraformID.IsNull());
  EXPECT_EQ(data.ProjectId.ValueString(), "p");
}

// Goes through the outcomes of handleEncryption: the model's own value, the record's, and null. An
// alpha model is paired with beta records, which works because the template relies on member names
// alone.
TEST(HandleEncryption, RecordModelOrNull) {
  using EncryptionValue = decltype(AlphaModel::Encryption);
  const EncryptionValue planned = EncryptionValue::Must(
      EncryptionValue::AttributeTypes(), {{"kek_key_id", Value::String("k")}, {"kek_key_ring_id", Value::String("r")},
                                          {"kek_key_version", Value::String("1")},
                                          {"service_account", Value::String("sa")}});
  // The texts differ from the planned ones, so a result shows which side it came from. One empty
  // member is enough to make the record's encryption count as missing.
  auto withEncryption = [](std::string serviceAccount) {
    auto r = Record<BetaApi>();
    r.Encryption.emplace();
    r.Encryption->KekKeyId = "k2";
    r.Encryption->KekKeyRingId = "r2";
    r.Encryption->KekKeyVersion = "2";
    r.Encryption->ServiceAccount = std::move(serviceAccount);
    return r;
  };
  AlphaModel model;
  model.Encryption = planned;
  EXPECT_EQ(handleEncryption(model, Record<BetaApi>()), planned) << "kept through a record without one";
  EXPECT_EQ(handleEncryption(model, withEncryption("")), planned) << "a record with an empty text has none";
  // With four non-empty texts the record wins over the model's known encryption.
  const EncryptionValue read = handleEncryption(model, withEncryption("sa2"));
  EXPECT_EQ(read.KekKeyId, types::StringValue("k2"));
  EXPECT_EQ(read.ServiceAccount, types::StringValue("sa2"));
  // An unknown encryption must not be kept like a known one: Terraform does not accept unknown
  // values in the state after an apply.
  model.Encryption = EncryptionValue::Unknown();
  EXPECT_TRUE(handleEncryption(model, Record<BetaApi>()).IsNull());
}

}  // namespace
}  // namespace quorvex::internal::services::sqlservertarn::instance
