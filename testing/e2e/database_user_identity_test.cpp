// The database and user identities over the plugin protocol, the way
// Terraform 1.12 and later use them (the installed terraform sends none):
// identity after create, import by identity alone and the read after it, and
// a destroy that finds its object through the identity when the state lacks
// the number. Drives the scaled-clock provider against the stand-in.

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/e2e/protocol_support.h"
#include "testing/protoclient/protoclient.h"

namespace {

using namespace e2e;

// The instance is created under this project through the HTTP path, and the config and each
// identity repeat it, so all three uses must agree.
constexpr char kProject[] = "3c9e1f4a-7d2b-4e8c-b5a6-0f1d2c3b4a59";
constexpr char kToken[] = "identity-test-token";

// One resource kind as a test parameter. The test body is shared, so what differs between the
// kinds has to fit in these three strings.
struct Kind {
  const char* typeName;
  const char* number;  // the identity's number attribute
  const char* collection;  // the stand-in's objects key
};
// GoogleTest finds this by argument-dependent lookup and prints the type name for a parameter,
// rather than the raw bytes of three pointers.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.typeName; }

class NumberedIdentityTest : public ::testing::TestWithParam<Kind> {
 protected:
  // A failed ASSERT returns from here at once. GoogleTest then skips the test body but still runs
  // TearDown, so later members may be unset there.
  void SetUp() override {
    ASSERT_FALSE(api.url().empty());
    auto started = StartConfigured({{"postgrestarn_custom_endpoint", Value::String(api.url())},
                                    {"service_account_token", Value::String(kToken)}});
    ASSERT_NE(started.provider, nullptr);
    provider = std::move(started.provider);
    // Taken from the schema the provider itself reports, so the states packed and unpacked below
    // have the attributes it expects.
    type = BlockType(started.schemas.resource_schemas().at(GetParam().typeName).block());

    // The parent instance is made directly over HTTP, not through the provider, because only the
    // database or user inside it is under test.
    nlohmann::json created = api.Post(std::string("/v3alpha1/projects/") + kProject + "/regions/eu01/instances",
                        {{"backupSchedule", "0 2 * * *"}, {"flavorId", "c2m4-single"}, {"name", "identity"},
                         {"network", {{"acl", nlohmann::json::array({"192.0.2.0/24"})}}}, {"replicas", 1}, {"retentionDays", 32},
                         {"storage", {{"performanceClass", "premium-perf2"}, {"size", 10}}}, {"version", "16"}});
    // A reply without an id yields an empty string, and the next check then stops with the whole
    // reply in its message.
    instance = created.value("id", "");
    ASSERT_FALSE(instance.empty()) << api.url() << " " << created.dump();
    identityType = Type::Object({{"project_id", Type::String()},
                                 {"region", Type::String()},
                                 {"instance_id", Type::String()},
                                 {GetParam().number, Type::Number()}});
  }

  // The provider is still null when SetUp stopped before storing it.
  void TearDown() override {
    if (provider) {
      (void)provider->Shutdown();
    }
  }

  Value Identity(int64_t number) const {
    return Value::Object(identityType, {{"project_id", Value::String(kProject)},
                                        {"region", Value::String("eu01")},
                                        {"instance_id", Value::String(instance)},
                                        {GetParam().number, Value::Int(number)}});
  }

  StandinProcess api{kToken};
  std::unique_ptr<protoclient::Provider> provider;
  std::string instance;
  Type type;
  Type identityType;
};

TEST_P(NumberedIdentityTest, CreateImportReadAndDestroyByIdentity) {
  const Kind& kind = GetParam();
  const Value config = With(type, {{"project_id", Value::String(kProject)},
                                   {"instance_id", Value::String(instance)},
                                   {"name", Value::String("identity")}});

  // A gRPC client context serves a single call, hence a new one for each request in this test.
  grpc::ClientContext pctx;
  tfplugin6::PlanResourceChange::Request preq;
  // A null prior state makes this a create. With nothing to merge in, the config also serves as
  // the proposed state.
  preq.set_type_name(kind.typeName);
  *preq.mutable_prior_state() = Packed(Value::Null(type));
  *preq.mutable_config() = Packed(config);
  *preq.mutable_proposed_new_state() = Packed(config);
  tfplugin6::PlanResourceChange::Response presp;
  // The gRPC status covers only the call itself. Provider errors arrive as diagnostics in a
  // successful reply, so both are checked after each call.
  ASSERT_TRUE(provider->provider().PlanResourceChange(&pctx, preq, &presp).ok());
  ASSERT_EQ(presp.diagnostics_size(), 0) << Problems(presp);

  grpc::ClientContext actx;
  tfplugin6::ApplyResourceChange::Request areq;
  areq.set_type_name(kind.typeName);
  *areq.mutable_prior_state() = Packed(Value::Null(type));
  *areq.mutable_planned_state() = presp.planned_state();
  *areq.mutable_config() = Packed(config);
  tfplugin6::ApplyResourceChange::Response aresp;
  ASSERT_TRUE(provider->provider().ApplyResourceChange(&actx, areq, &aresp).ok());
  ASSERT_EQ(aresp.diagnostics_size(), 0) << Problems(aresp);
  Value created = Unpacked(aresp.new_state(), type);
  // The number is known only after the apply. The import, the read and the destroy below all
  // depend on it.
  const int64_t number = *created.Attributes().at(kind.number).AsNumber().AsInt64();
  EXPECT_EQ(Unpacked(aresp.new_identity().identity_data(), identityType), Identity(number));

  grpc::ClientContext ictx;
  tfplugin6::ImportResourceState::Request ireq;
  // Only the identity is set and the request's id string stays empty, so the number and instance
  // must come from the identity.
  ireq.set_type_name(kind.typeName);
  *ireq.mutable_identity()->mutable_identity_data() = Packed(Identity(number));
  tfplugin6::ImportResourceState::Response iresp;
  ASSERT_TRUE(provider->provider().ImportResourceState(&ictx, ireq, &iresp).ok());
  ASSERT_EQ(iresp.diagnostics_size(), 0) << Problems(iresp);
  ASSERT_EQ(iresp.imported_resources_size(), 1);
  Value imported = Unpacked(iresp.imported_resources(0).state(), type);
  EXPECT_EQ(imported.Attributes().at(kind.number), Value::Int(number));
  EXPECT_EQ(imported.Attributes().at("instance_id"), Value::String(instance));
  // The name is not part of the identity. Null here shows that import copied the identity's
  // attributes only; the read that follows has to fill in the rest.
  EXPECT_TRUE(imported.Attributes().at("name").IsNull());

  grpc::ClientContext rctx;
  tfplugin6::ReadResource::Request rreq;
  // The imported state is passed on unchanged and no current identity is sent, yet the reply must
  // carry the full identity.
  rreq.set_type_name(kind.typeName);
  *rreq.mutable_current_state() = iresp.imported_resources(0).state();
  tfplugin6::ReadResource::Response rresp;
  ASSERT_TRUE(provider->provider().ReadResource(&rctx, rreq, &rresp).ok());
  ASSERT_EQ(rresp.diagnostics_size(), 0) << Problems(rresp);
  EXPECT_EQ(Unpacked(rresp.new_state(), type).Attributes().at("name"), Value::String("identity"));
  EXPECT_EQ(Unpacked(rresp.new_identity().identity_data(), identityType), Identity(number));

  // The prior state without its number: the identity still names the object.
  std::map<std::string, Value> prior = created.Attributes();
  // Only the number is cleared; project, instance and name stay as created.
  prior[kind.number] = Value::Null(Type::Number());
  grpc::ClientContext dctx;
  tfplugin6::ApplyResourceChange::Request dreq;
  // A null planned state makes this apply a destroy. The number now appears only in the planned
  // identity.
  dreq.set_type_name(kind.typeName);
  *dreq.mutable_prior_state() = Packed(Value::Object(type, prior));
  *dreq.mutable_planned_state() = Packed(Value::Null(type));
  *dreq.mutable_config() = Packed(Value::Null(type));
  *dreq.mutable_planned_identity()->mutable_identity_data() = Packed(Identity(number));
  tfplugin6::ApplyResourceChange::Response dresp;
  ASSERT_TRUE(provider->provider().ApplyResourceChange(&dctx, dreq, &dresp).ok());
  EXPECT_EQ(dresp.diagnostics_size(), 0) << Problems(dresp);
  EXPECT_TRUE(api.Admin("objects")[kind.collection].empty());
}

// The lambda names each case by its collection, giving for example
// Kinds/NumberedIdentityTest.CreateImportReadAndDestroyByIdentity/users. Such suffixes must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NumberedIdentityTest,
    ::testing::Values(Kind{"quorvexprivatepreview_postgrestarnalpha_database", "database_id", "databases"},
                      Kind{"quorvexprivatepreview_postgrestarnalpha_user", "user_id", "users"}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.collection); });

}  // namespace
