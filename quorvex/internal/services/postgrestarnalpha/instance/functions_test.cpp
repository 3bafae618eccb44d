/*
 * Tests the mapping of instance records to both models, the 32-bit range check, the create payload
 * and the checks ahead of a request. Record supplies a nearly full reply and PlannedModel a model
 * as it stands before the instance exists; most tests change a detail of one or both and look at
 * what comes out. Gaps in a reply and range limits are run as tables of cases. No test executes a
 * request against the service.
 */
#include "quorvex/internal/services/postgrestarnalpha/instance/functions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvex/internal/utils/steps.h"
#include "sdk/core/config/configuration.h"
#include "sdk/core/runtime/http.h"

namespace quorvex::internal::services::postgrestarnalpha::instance {
namespace {

namespace types = framework::types;
namespace value = framework::value;

// Encryption is the member left unset, so a test that needs it adds it, and the others see a reply
// without one.
api::GetInstanceResponse Record() {
  api::GetInstanceResponse r;
  r.Id = "i-1";
  r.BackupSchedule = "0 2 * * *";
  r.ConnectionInfo.Write.Host = "db.example";
  r.ConnectionInfo.Write.Port = 5432;
  r.FlavorId = "c2m4-single";
  r.IsDeletable = true;
  r.Name = "orders";
  r.Network.AccessScope = api::InstanceNetworkAccessScope("PUBLIC");
  r.Network.Acl = std::vector<std::string>{"192.0.2.0/24"};
  r.Network.InstanceAddress = "10.0.0.10";
  r.Network.RouterAddress = "10.0.0.1";
  r.Replicas = api::Replicas(3u);
  r.RetentionDays = 32;
  r.Status = api::Status("READY");
  r.Storage.PerformanceClass = "premium-perf2";
  r.Storage.Size = 10;
  r.Version = "16";
  return r;
}

// Project and region come from the configuration and are known, while both ids stay unknown until
// the service has answered. The remaining fields keep their defaults and so offer no prior values
// to fall back on.
resources_gen::InstanceModel PlannedModel() {
  resources_gen::InstanceModel m;
  m.ProjectId = types::StringValue("p-1");
  m.Region = types::StringValue("eu01");
  m.Id = types::StringUnknown();
  m.InstanceId = types::StringUnknown();
  return m;
}

TEST(MapGetInstanceResponseToModel, FillsEveryAttribute) {
  auto m = PlannedModel();
  // The mapping returns an error object that tests true on failure, so ASSERT_FALSE demands
  // success.
  ASSERT_FALSE(mapGetInstanceResponseToModel(base::Context::Background(), m, Record()));

  // Project and region come from the planned model, and only the last part comes from the record.
  EXPECT_EQ(m.Id.ValueString(), "p-1,eu01,i-1");
  EXPECT_EQ(m.InstanceId.ValueString(), "i-1");
  EXPECT_EQ(m.Replicas.ValueInt64(), 3);
  EXPECT_EQ(m.Network.AccessScope.ValueString(), "PUBLIC");
  EXPECT_EQ(m.Storage.Size.ValueInt64(), 10);
  EXPECT_TRUE(m.Encryption.IsNull());
  EXPECT_FALSE(m.ConnectionInfo.IsNull());
  // The list is held at the top level and in the network, and the two must not drift apart.
  EXPECT_TRUE(m.Acl.Equal(m.Network.Acl));
  ASSERT_EQ(m.Acl.Elements().size(), 1u);
  EXPECT_EQ(m.Acl.Elements()[0], value::Value::String("192.0.2.0/24"));
}

// One gap in a reply: change alters a full record, and check inspects the model mapped from it.
// Plain function pointers are enough, because the lambdas in the table capture nothing.
struct AbsenceCase {
  std::string name;
  void (*change)(api::GetInstanceResponse&);
  void (*check)(const resources_gen::InstanceModel&);
};

class RecordGaps : public ::testing::TestWithParam<AbsenceCase> {};

TEST_P(RecordGaps, MapAsTheServiceMeantThem) {
  // Record and model are built anew for each case, so a change made by one cannot leak into the
  // next.
  auto record = Record();
  GetParam().change(record);
  auto m = PlannedModel();
  ASSERT_FALSE(mapGetInstanceResponseToModel(base::Context::Background(), m, record));
  GetParam().check(m);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordGaps,
    ::testing::Values(
        AbsenceCase{"PortZeroMeansNoConnectionInfo", [](auto& r) { r.ConnectionInfo.Write.Port = 0; },
                    [](const auto& m) { EXPECT_TRUE(m.ConnectionInfo.IsNull()); }},
        AbsenceCase{"EmptyHostMeansNoConnectionInfo", [](auto& r) { r.ConnectionInfo.Write.Host = ""; },
                    [](const auto& m) { EXPECT_TRUE(m.ConnectionInfo.IsNull()); }},
        AbsenceCase{"AbsentAddressesAreEmptyTexts",
                    [](auto& r) {
                      // The optional members of network and storage are all removed at once, since
                      // they follow the same fallback rule.
                      r.Network.InstanceAddress.reset();
                      r.Network.RouterAddress.reset();
                      r.Network.AccessScope.reset();
                      r.Storage.PerformanceClass.reset();
                      r.Storage.Size.reset();
                    },
                    [](const auto& m) {
                      // The planned model has no earlier values, so the fallback ends at the empty
                      // text and at 0. These are known values, not nulls.
                      EXPECT_EQ(m.Network.InstanceAddress, types::StringValue(""));
                      EXPECT_EQ(m.Network.RouterAddress, types::StringValue(""));
                      EXPECT_EQ(m.Network.AccessScope, types::StringValue(""));
                      EXPECT_EQ(m.Storage.PerformanceClass, types::StringValue(""));
                      EXPECT_EQ(m.Storage.Size, types::Int64Value(0));
                    }},
        AbsenceCase{"EncryptionWhenTheServiceHasOne",
                    [](auto& r) {
                      // A filled optional is enough for the object to appear, even though only one
                      // of its members has a text.
                      r.Encryption = api::InstanceEncryption{};
                      r.Encryption->KekKeyId = "k";
                    },
                    [](const auto& m) {
                      ASSERT_FALSE(m.Encryption.IsNull());
                      EXPECT_EQ(m.Encryption.KekKeyId.ValueString(), "k");
                    }}),
    [](const auto& info) { return info.param.name; });

// A refresh whose reply leaves out optional members keeps what the state
// holds: the empty texts would plan replacing the instance.
TEST(MapGetInstanceResponseToModel, MembersTheReplyLeavesOutKeepTheirPriorValues) {
  // The first mapping fills the model from a complete reply. The second runs on that same model
  // with six optional members taken out of the record, so anything still present must come from
  // the prior values.
  auto record = Record();
  record.Encryption = api::InstanceEncryption{};
  record.Encryption->KekKeyId = "k";
  auto m = PlannedModel();
  ASSERT_FALSE(mapGetInstanceResponseToModel(base::Context::Background(), m, record));
  // The copy is taken between the two mappings. Comparing whole objects with it at the end also
  // covers what is not checked singly, such as the access list inside the network.
  const resources_gen::InstanceModel before = m;

  record.Encryption.reset();
  record.Network.AccessScope.reset();
  record.Network.InstanceAddress.reset();
  record.Network.RouterAddress.reset();
  record.Storage.PerformanceClass.reset();
  record.Storage.Size.reset();
  ASSERT_FALSE(mapGetInstanceResponseToModel(base::Context::Background(), m, record));
  EXPECT_EQ(m.Network.AccessScope, types::StringValue("PUBLIC"));
  EXPECT_EQ(m.Network.InstanceAddress, types::StringValue("10.0.0.10"));
  EXPECT_EQ(m.Network.RouterAddress, types::StringValue("10.0.0.1"));
  EXPECT_EQ(m.Storage.PerformanceClass, types::StringValue("premium-perf2"));
  EXPECT_EQ(m.Storage.Size, types::Int64Value(10));
  EXPECT_EQ(m.Encryption.KekKeyId, types::StringValue("k"));
  EXPECT_TRUE(m.Network.Equal(before.Network));
  EXPECT_TRUE(m.Storage.Equal(before.Storage));
  EXPECT_TRUE(m.Encryption.Equal(before.Encryption));
}

TEST(MapGetInstanceResponseToModel, KeepsAKnownIdAndDropsAnUnknownEncryption) {
  auto m = PlannedModel();
  m.Id = types::StringValue("p-1,eu01,i-1");
  // The record has no encryption, so this unknown value is all the mapping has to go on. It must
  // end as null, since Terraform does not accept an unknown value after an apply.
  m.Encryption = resources_gen::NewEncryptionValueUnknown();
  ASSERT_FALSE(mapGetInstanceResponseToModel(base::Context::Background(), m, Record()));
  EXPECT_EQ(m.Id.ValueString(), "p-1,eu01,i-1");
  EXPECT_TRUE(m.Encryption.IsNull());
}

TEST(MapGetDataInstanceResponseToModel, ComposesTheIdentifierAndShowsEncryption) {
  dataSourceModel m;
  m.ProjectId = types::StringValue("p-1");
  m.Region = types::StringValue("eu01");
  // Unlike in a planned resource, the instance id is known from the start, because the user names
  // the instance to read.
  m.InstanceId = types::StringValue("i-1");
  auto record = Record();
  record.Encryption = api::InstanceEncryption{};
  record.Encryption->ServiceAccount = "sa";
  ASSERT_FALSE(mapGetDataInstanceResponseToModel(base::Context::Background(), m, record));
  EXPECT_EQ(m.Id.ValueString(), "p-1,eu01,i-1");
  // The mapping fills the generated model's Id and leaves TerraformID and the top-level Acl as
  // they were. The access list appears only inside the network.
  EXPECT_TRUE(m.TerraformID.IsNull());
  EXPECT_TRUE(m.Acl.IsNull());
  EXPECT_EQ(m.Encryption.ServiceAccount.ValueString(), "sa");
  EXPECT_EQ(m.Network.Acl.Elements().size(), 1u);
}

// One set of settings with the expected outcome: no text when all three fit, otherwise the exact
// message.
struct RangeCase {
  std::string name;
  int64_t replicas, retention, size;
  std::optional<std::string> want;
};

class Int32Ranges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Int32Ranges, RefuseWhatTheServiceCannotHold) {
  const auto& c = GetParam();
  resources_gen::InstanceModel m;
  m.Replicas = types::Int64Value(c.replicas);
  m.RetentionDays = types::Int64Value(c.retention);
  // The size sits inside the storage object, so a whole object has to be built. The performance
  // class plays no part in the check.
  m.Storage = resources_gen::NewStorageValueMust(resources_gen::StorageValue::AttributeTypes(),
                                                 {{"performance_class", value::Value::String("x")},
                                                  {"size", value::Value::Int(c.size)}});
  EXPECT_EQ(checkInt32Ranges(m), c.want);
}

// The values sit right at the limits: 2147483647 passes, 2147483648 is one too many, and
// -2147483649 is one below the smallest int32. Replicas already fail at -1. A failing case has
// just one bad value, so the order of the checks does not affect the expected message.
INSTANTIATE_TEST_SUITE_P(
    Cases, Int32Ranges,
    ::testing::Values(RangeCase{"LargestFit", 3, 2147483647LL, 2147483647LL, std::nullopt},
                      RangeCase{"RetentionTooLarge", 3, 2147483648LL, 1, "retention_days value too large for int32"},
                      RangeCase{"SizeTooLarge", 3, 32, 2147483648LL, "storage.size value too large for int32"},
                      RangeCase{"ReplicasTooLarge", 2147483648LL, 32, 1, "replicas value too large for int32"},
                      RangeCase{"ReplicasNegative", -1, 32, 1, "replicas value must not be negative"},
                      RangeCase{"SizeTooSmall", 1, 32, -2147483649LL, "storage.size value too small for int32"}),
    [](const auto& info) { return info.param.name; });

TEST(ModelToCreateInstancePayload, LeavesOutWhatIsNotSet) {
  auto m = PlannedModel();
  // A default encryption would be null, so unknown is set explicitly to cover the other way of
  // being unset.
  m.Encryption = resources_gen::NewEncryptionValueUnknown();
  auto payload = modelToCreateInstancePayload({"192.0.2.0/24"}, types::Int64Value(1), m);
  EXPECT_FALSE(payload.Encryption.has_value());
  // The network was never filled, so its access scope is null and must not be sent.
  EXPECT_FALSE(payload.Network.AccessScope.has_value());
  auto json = payload.MarshalJSON();
  ASSERT_TRUE(json.ok()) << json.error().Message();
  // The JSON is searched as well, because a member that is unset in the payload could still be
  // written out as a null.
  EXPECT_EQ(json->find("encryption"), std::string::npos);
  EXPECT_EQ(json->find("accessScope"), std::string::npos);
}

TEST(PrepareInstanceRequest, RefusesWhatCannotBeAddressed) {
  // The endpoint only serves to build a client that is not null; nothing is sent to it.
  auto client = api::NewAPIClient({sdk::core::config::WithCustomAuth(sdk::core::runtime::DefaultTransport()),
                                   sdk::core::config::WithEndpoint("http://127.0.0.1:1")});
  ASSERT_TRUE(client.ok());
  struct Case {
    std::string name;
    const api::APIClient* client;
    std::string project, region;
    std::optional<std::string> instance;
    std::string wantDetail;  // empty: ready to send
  };
  // The second and third rows mark the difference that matters: an instance id that is not given
  // passes, an empty one is refused.
  const std::vector<Case> cases = {
      {"all identifiers", client->get(), "p", "eu01", "i", ""},
      {"create has no instance yet", client->get(), "p", "eu01", std::nullopt, ""},
      {"empty instance id", client->get(), "p", "eu01", "", "instance_id is empty, so the instance cannot be addressed"},
      {"empty project id", client->get(), "", "eu01", "i", "project_id is empty, so the instance cannot be addressed"},
      {"no client", nullptr, "p", "eu01", "i", "The provider is not configured"},
  };
  for (const Case& c : cases) {
    // Context and diagnostics are new for each case, so the count checked below covers that case
    // alone.
    base::Context ctx = base::Context::Background();
    framework::diag::Diagnostics diags;
    bool ready = PrepareInstanceRequest(ctx, diags, "read instance failed", c.client, c.project, c.region, c.instance);
    EXPECT_EQ(ready, c.wantDetail.empty()) << c.name;
    if (!c.wantDetail.empty()) {
      // This has to be an ASSERT, because the lines below index the first diagnostic.
      ASSERT_EQ(diags.size(), 1u) << c.name;
      EXPECT_EQ(diags[0].summary, "read instance failed") << c.name;
      // Searching backwards from position 0 can only match at the very start, so this tests for a
      // prefix and lets the detail go on after the wanted text.
      EXPECT_EQ(diags[0].detail.rfind(c.wantDetail, 0), 0u) << c.name << ": " << diags[0].detail;
    }
  }
}

}  // namespace
}  // namespace quorvex::internal::services::postgrestarnalpha::instance
