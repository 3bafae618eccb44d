// The fwtest provider driven over gRPC the way Terraform 1.12 and later drive
// identity, in a process that never served GetProviderSchema.

#include <gtest/gtest.h>

#include "framework/types/primitive.h"
#include "framework/value/msgpack.h"
#include "fwtest.h"
#include "testing/protoclient/protoclient.h"

namespace fwtest {
namespace {

using namespace framework;

// Built from the schema on the first call and kept for the life of the process, so callers can
// hold the reference and loop over its attributes.
const value::Type& ItemType() {
  static const value::Type t = ItemSchema().Type();
  return t;
}
// Every identity payload in these tests is encoded and decoded against this type, so it must match
// the single required string `id` that IdentitySchemasAndTheirUpgrade expects the provider to
// report.
const value::Type kIdentity = value::Type::Object({{"id", value::Type::String()}});

// The value is encoded against its own type, so an absent object is passed as a typed null such as
// `Value::Null(ItemType())`, not as an empty message.
tfplugin6::DynamicValue DV(const value::Value& v) {
  tfplugin6::DynamicValue dv;
  dv.set_msgpack(*value::EncodeMsgpack(v, v.type()));
  return dv;
}

// A failed decode is recorded without stopping the test and comes back as a typed null. A caller
// that goes on to read attributes should first assert that the result is not null, as the create
// step does.
value::Value Decode(const tfplugin6::DynamicValue& dv, const value::Type& type) {
  auto v = value::DecodeMsgpack(dv.msgpack(), type);
  EXPECT_TRUE(v.ok()) << v.error().Message();
  return v.ok() ? *v : value::Value::Null(type);
}

// The wire form of an identity for use in requests; IdentityOf builds the same object as a plain
// value for comparing with decoded responses.
tfplugin6::ResourceIdentityData Identity(const std::string& id) {
  tfplugin6::ResourceIdentityData d;
  *d.mutable_identity_data() = DV(value::Value::Object(kIdentity, {{"id", value::Value::String(id)}}));
  return d;
}

value::Value IdentityOf(const std::string& id) {
  return value::Value::Object(kIdentity, {{"id", value::Value::String(id)}});
}

// An item object: the named attributes set, all others null.
value::Value Item(std::map<std::string, value::Value> set) {
  // The loop runs over the type's attributes and not over `set`, so the result has exactly the
  // members the type needs. A misspelt name in `set` is dropped without an error.
  std::map<std::string, value::Value> attrs;
  for (const auto& [name, t] : ItemType().Attributes()) {
    auto it = set.find(name);
    attrs.emplace(name, it != set.end() ? it->second : value::Value::Null(t));
  }
  return value::Value::Object(ItemType(), std::move(attrs));
}

// Joins the diagnostics as one "summary: detail" line each, so a failed size check shows what the
// provider reported; no diagnostics give an empty string.
std::string Errors(const google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>& diags) {
  std::string out;
  for (const auto& d : diags) {
    out += d.summary() + ": " + d.detail() + "\n";
  }
  return out;
}

// Starts a provider before each test and shuts it down afterwards, so objects and configuration
// made in one test do not reach the next. Plan and Apply wrap the two RPCs that the lifecycle test
// repeats and fail the test on a transport error or a diagnostic.
class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    protoclient::Options opts;
    opts.binary = FWTEST_PROVIDER;
    auto p = protoclient::Provider::Start(opts);
    // A fatal failure here makes googletest skip the test body but still run TearDown, which is
    // why TearDown checks `provider_` for null.
    ASSERT_TRUE(p.ok()) << p.error().Message();
    provider_ = std::move(p).value();
  }
  void TearDown() override {
    if (provider_) {
      (void)provider_->Shutdown();
    }
  }
  tfplugin6::Provider::Stub& stub() { return provider_->provider(); }

  // `prior_identity` is null on create, and the request field then stays unset instead of carrying
  // a null identity.
  tfplugin6::PlanResourceChange::Response Plan(const value::Value& prior, const value::Value& proposed,
                                               const value::Value& config,
                                               const std::string* prior_identity) {
    // gRPC allows a ClientContext to serve one RPC only, so each call in these tests makes its
    // own.
    grpc::ClientContext ctx;
    tfplugin6::PlanResourceChange::Request req;
    req.set_type_name("fwtest_item");
    *req.mutable_prior_state() = DV(prior);
    *req.mutable_proposed_new_state() = DV(proposed);
    *req.mutable_config() = DV(config);
    if (prior_identity) {
      *req.mutable_prior_identity() = Identity(*prior_identity);
    }
    tfplugin6::PlanResourceChange::Response resp;
    EXPECT_TRUE(stub().PlanResourceChange(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.diagnostics_size(), 0) << Errors(resp.diagnostics());
    return resp;
  }

  // Sends back the planned state and planned identity just as the provider returned them. `plan`
  // must come from a Plan call with the same `prior` and `config`, or the request would describe a
  // change that was never planned.
  tfplugin6::ApplyResourceChange::Response Apply(const value::Value& prior, const value::Value& config,
                                                 const tfplugin6::PlanResourceChange::Response& plan) {
    grpc::ClientContext ctx;
    tfplugin6::ApplyResourceChange::Request req;
    req.set_type_name("fwtest_item");
    *req.mutable_prior_state() = DV(prior);
    *req.mutable_planned_state() = plan.planned_state();
    *req.mutable_config() = DV(config);
    *req.mutable_planned_identity() = plan.planned_identity();
    tfplugin6::ApplyResourceChange::Response resp;
    EXPECT_TRUE(stub().ApplyResourceChange(&ctx, req, &resp).ok());
    EXPECT_EQ(resp.diagnostics_size(), 0) << Errors(resp.diagnostics());
    return resp;
  }
  std::unique_ptr<protoclient::Provider> provider_;
};

// Follows one object through configure, create, update, import and read. Each step uses the output
// of the one before: the id from the create is the identity expected everywhere later, and the
// name set by the update is what the final read must find.
TEST_F(IdentityTest, PlannedAndNewIdentitiesThroughALifecycleAndImportByIdentity) {
  {
    // The label has to be configured before the create, because it comes back in the object's
    // `created` attribute as "proto:" followed by the id.
    grpc::ClientContext ctx;
    tfplugin6::ConfigureProvider::Request req;
    *req.mutable_config() = DV(value::Value::Object(value::Type::Object({{"label", value::Type::String()}}),
                                                    {{"label", value::Value::String("proto")}}));
    tfplugin6::ConfigureProvider::Response resp;
    ASSERT_TRUE(stub().ConfigureProvider(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 0) << Errors(resp.diagnostics());
  }

  // Create: the planned identity is null, the new one names the object.
  value::Value config = Item({{"name", value::Value::String("p")}});
  // With no prior state there are no computed values to carry over, so the configuration also
  // serves as the proposed state.
  tfplugin6::PlanResourceChange::Response plan = Plan(value::Value::Null(ItemType()), config, config, nullptr);
  // The identity message must be present although its content is null: "not known yet" is encoded
  // inside the payload, not shown by leaving the field out.
  ASSERT_TRUE(plan.has_planned_identity());
  EXPECT_TRUE(Decode(plan.planned_identity().identity_data(), kIdentity).IsNull());
  tfplugin6::ApplyResourceChange::Response applied = Apply(value::Value::Null(ItemType()), config, plan);
  value::Value created = Decode(applied.new_state(), ItemType());
  ASSERT_FALSE(created.IsNull());
  std::string id = created.Attributes().at("id").AsString();
  EXPECT_EQ(created.Attributes().at("created").AsString(), "proto:" + id);
  ASSERT_TRUE(applied.has_new_identity());
  EXPECT_EQ(Decode(applied.new_identity().identity_data(), kIdentity), IdentityOf(id));

  // Update: the prior identity is planned and kept.
  value::Value renamed = Item({{"name", value::Value::String("q")}});
  // Starting from the created state keeps the computed values in the proposal, as Terraform does;
  // only `name` moves from "p" to "q".
  std::map<std::string, value::Value> proposed = created.Attributes();
  proposed["name"] = value::Value::String("q");
  plan = Plan(created, value::Value::Object(ItemType(), proposed), renamed, &id);
  EXPECT_EQ(Decode(plan.planned_identity().identity_data(), kIdentity), IdentityOf(id));
  value::Value planned = Decode(plan.planned_state(), ItemType());
  // `status` is computed again by the update and so is unknown in the plan, while `created` keeps
  // its prior value.
  EXPECT_TRUE(planned.Attributes().at("status").IsUnknown());
  EXPECT_EQ(planned.Attributes().at("created"), created.Attributes().at("created"));
  applied = Apply(created, renamed, plan);
  EXPECT_EQ(Decode(applied.new_identity().identity_data(), kIdentity), IdentityOf(id));
  EXPECT_EQ(Decode(applied.new_state(), ItemType()).Attributes().at("status").AsString(), "ready");

  // Import by identity alone, then the read that follows fills the state.
  value::Value imported;
  {
    grpc::ClientContext ctx;
    tfplugin6::ImportResourceState::Request req;
    req.set_type_name("fwtest_item");
    *req.mutable_identity() = Identity(id);
    tfplugin6::ImportResourceState::Response resp;
    ASSERT_TRUE(stub().ImportResourceState(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 0) << Errors(resp.diagnostics());
    ASSERT_EQ(resp.imported_resources_size(), 1);
    imported = Decode(resp.imported_resources(0).state(), ItemType());
    // The import returns nothing but the id. `name` is still null here, so the "q" found after
    // ReadResource can't be an echo of the state sent in.
    EXPECT_EQ(imported, Item({{"id", value::Value::String(id)}}));
    EXPECT_EQ(Decode(resp.imported_resources(0).identity().identity_data(), kIdentity), IdentityOf(id));
  }
  {
    grpc::ClientContext ctx;
    tfplugin6::ReadResource::Request req;
    req.set_type_name("fwtest_item");
    *req.mutable_current_state() = DV(imported);
    *req.mutable_current_identity() = Identity(id);
    tfplugin6::ReadResource::Response resp;
    ASSERT_TRUE(stub().ReadResource(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 0) << Errors(resp.diagnostics());
    EXPECT_EQ(Decode(resp.new_state(), ItemType()).Attributes().at("name").AsString(), "q");
    EXPECT_EQ(Decode(resp.new_identity().identity_data(), kIdentity), IdentityOf(id));
  }
}

TEST_F(IdentityTest, IdentitySchemasAndTheirUpgrade) {
  {
    grpc::ClientContext ctx;
    tfplugin6::GetResourceIdentitySchemas::Response resp;
    ASSERT_TRUE(stub().GetResourceIdentitySchemas(&ctx, {}, &resp).ok());
    ASSERT_EQ(resp.identity_schemas().count("fwtest_item"), 1u);
    const auto& attrs = resp.identity_schemas().at("fwtest_item").identity_attributes();
    ASSERT_EQ(attrs.size(), 1);
    EXPECT_EQ(attrs[0].name(), "id");
    // The protocol carries types as JSON, so the quotation marks are part of the expected value.
    EXPECT_EQ(attrs[0].type(), "\"string\"");
    EXPECT_TRUE(attrs[0].required_for_import());
  }
  grpc::ClientContext ctx;
  tfplugin6::UpgradeResourceIdentity::Request req;
  req.set_type_name("fwtest_item");
  // The stored identity goes in as JSON text, line breaks included, and comes back as msgpack that
  // decodes to the same id, "it-7".
  req.mutable_raw_identity()->set_json("{\n  \"id\": \"it-7\"\n}");
  tfplugin6::UpgradeResourceIdentity::Response resp;
  ASSERT_TRUE(stub().UpgradeResourceIdentity(&ctx, req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 0) << Errors(resp.diagnostics());
  EXPECT_EQ(Decode(resp.upgraded_identity().identity_data(), kIdentity), IdentityOf("it-7"));
}

// A corrupted state file, or a deep value in a request, is an error
// diagnostic; the process serves on.
using HostileInputTest = IdentityTest;

// Both deep inputs must yield a successful RPC with one error diagnostic. The alias gives this
// test a suite name of its own while it runs on the IdentityTest fixture.
TEST_F(HostileInputTest, DeepNestingIsADiagnosticNotACrash) {
  // One million levels is a hundred times the limit of 10000 named in the expected message. The
  // brackets balance, so depth is the only thing wrong with the text, and its 2,000,000 bytes stay
  // under gRPC's default 4 MB receive limit.
  const std::string deep_json = std::string(1000000, '[') + std::string(1000000, ']');
  {
    grpc::ClientContext ctx;
    tfplugin6::UpgradeResourceState::Request req;
    req.set_type_name("fwtest_item");
    req.mutable_raw_state()->set_json(deep_json);
    tfplugin6::UpgradeResourceState::Response resp;
    ASSERT_TRUE(stub().UpgradeResourceState(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 1);
    EXPECT_EQ(resp.diagnostics(0).summary(), "Unable to Read Previously Saved State for UpgradeResourceState");
    EXPECT_NE(resp.diagnostics(0).detail().find("invalid JSON: nesting exceeds 10000 levels"), std::string::npos)
        << resp.diagnostics(0).detail();
  }
  {
    grpc::ClientContext ctx;
    tfplugin6::ValidateResourceConfig::Request req;
    req.set_type_name("fwtest_item");
    // In msgpack 0x91 opens an array of one element and 0xc0 is nil, so this is a well-formed
    // value: a million arrays, each inside the last, around one nil.
    req.mutable_config()->set_msgpack(std::string(1000000, '\x91') + "\xc0");
    tfplugin6::ValidateResourceConfig::Response resp;
    ASSERT_TRUE(stub().ValidateResourceConfig(&ctx, req, &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 1);
    EXPECT_NE(resp.diagnostics(0).detail().find("invalid msgpack: nesting exceeds 10000 levels"), std::string::npos)
        << resp.diagnostics(0).detail();
  }
  // A further RPC on the same process shows that it outlived both inputs.
  grpc::ClientContext ctx;
  tfplugin6::GetProviderSchema::Response schema;
  EXPECT_TRUE(stub().GetProviderSchema(&ctx, {}, &schema).ok());
}

}  // namespace
}  // namespace fwtest
