// The SQL Server instance identity over the plugin protocol, both generations,
// the way Terraform 1.12 and later use it and the way older ones do not (the
// installed terraform sends no identity): identity after create and read,
// import by identity, an update and a delete without identity, an update that
// never follows an edited instance_id. Drives the scaled-clock provider
// against the stand-in.

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "quorvex/internal/services/sqlservertarnalpha/instance/resources_gen/instance_resource_gen.h"
#include "quorvex/internal/services/sqlservertarnbeta/instance/resources_gen/instance_resource_gen.h"
#include "testing/e2e/protocol_support.h"

namespace {

using namespace e2e;

constexpr char kProject[] = "7a1c3e5f-9b2d-4f6a-8c0e-1d3f5b7a9c24";
constexpr char kToken[] = "sqlserver-identity-test-token";

// What differs between the generations: word goes into the resource type name and the test name,
// version into the expected request paths and the object lookup, and schema yields the type that
// states are packed with.
struct Generation {
  const char* word;     // sqlservertarnalpha
  const char* version;  // v3alpha1
  framework::schema::Schema (*schema)(const base::Context&);
};
// GoogleTest finds this by argument-dependent lookup and prints the word where it would otherwise
// dump the bytes of the struct.
void PrintTo(const Generation& g, std::ostream* os) { *os << g.word; }

class SqlServerInstanceIdentity : public ::testing::TestWithParam<Generation> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(api.url().empty());
    // For the first generation this gives quorvexprivatepreview_sqlservertarnalpha_instance.
    typeName = std::string("quorvexprivatepreview_") + GetParam().word + "_instance";
    // The /sqlserver suffix comes back as the first segment of every path InstancePath builds; the
    // two must change together.
    auto started = StartConfigured({{"sqlservertarn_custom_endpoint", Value::String(api.url() + "/sqlserver")},
                                    {"service_account_token", Value::String(kToken)}},
                                   {{"TF_LOG_PROVIDER", "trace"}});
    ASSERT_NE(started.provider, nullptr);
    ASSERT_TRUE(started.schemas.resource_schemas().contains(typeName));
    provider = std::move(started.provider);
    type = GetParam().schema(base::Context::Background()).Type();
  }

  // Runs even when an assertion in SetUp failed, in which case provider may still be null.
  void TearDown() override {
    if (provider) {
      (void)provider->Shutdown();
    }
  }

  // Sets neither region nor instance_id, so the values seen for them later come from the provider.
  // Two configurations made here differ only in name, which makes the update a plain rename.
  Value Config(const std::string& name) const {
    const auto& a = type.Attributes();
    return With(type, {
        {"project_id", Value::String(kProject)},
        {"name", Value::String(name)},
        {"backup_schedule", Value::String("0 3 * * *")},
        {"flavor_id", Value::String("4.16-single")},
        {"retention_days", Value::Int(32)},
        {"version", Value::String("2022")},
        {"storage", With(a.at("storage"), {{"class", Value::String("premium-perf12")}, {"size", Value::Int(50)}})},
        {"network", With(a.at("network"), {{"acl", Value::List(Type::String(), {Value::String("192.0.2.0/24")})}})},
    });
  }

  Value Identity(const std::string& iid) const {
    return Value::Object(identityType, {{"project_id", Value::String(kProject)},
                                        {"region", Value::String("eu01")},
                                        {"instance_id", Value::String(iid)}});
  }

  // Plans a change from `prior` (null to create) to `config`, without identity.
  tfplugin6::PlanResourceChange::Response Plan(const Value& prior, const Value& config) {
    // A gRPC client context serves a single call, so every request here makes a new one.
    grpc::ClientContext pctx;
    tfplugin6::PlanResourceChange::Request preq;
    preq.set_type_name(typeName);
    *preq.mutable_prior_state() = Packed(prior);
    *preq.mutable_config() = Packed(config);
    *preq.mutable_proposed_new_state() = Packed(ProposedNewState(prior, config));
    tfplugin6::PlanResourceChange::Response presp;
    // Checks only that the call itself went through. Diagnostics stay in the response for the
    // caller, because one plan in the test is expected to be refused.
    EXPECT_TRUE(provider->provider().PlanResourceChange(&pctx, preq, &presp).ok());
    return presp;
  }

  // Plans and applies a change from `prior` (null to create) to `config`, without identity.
  tfplugin6::ApplyResourceChange::Response Apply(const Value& prior, const Value& config) {
    auto presp = Plan(prior, config);
    // Not fatal: the apply below is still sent, and the caller sees its diagnostics too.
    EXPECT_EQ(presp.diagnostics_size(), 0) << Problems(presp);
    return ApplyPlanned(prior, presp.planned_state(), config);
  }

  // Takes the planned state apart from the configuration, so that a test can send a plan other
  // than the one the provider just returned.
  tfplugin6::ApplyResourceChange::Response ApplyPlanned(const Value& prior, const tfplugin6::DynamicValue& planned,
                                                        const Value& config) {
    grpc::ClientContext actx;
    tfplugin6::ApplyResourceChange::Request areq;
    areq.set_type_name(typeName);
    *areq.mutable_prior_state() = Packed(prior);
    *areq.mutable_planned_state() = planned;
    *areq.mutable_config() = Packed(config);
    tfplugin6::ApplyResourceChange::Response aresp;
    EXPECT_TRUE(provider->provider().ApplyResourceChange(&actx, areq, &aresp).ok());
    return aresp;
  }

  tfplugin6::ReadResource::Response Read(const tfplugin6::DynamicValue& state, const Value* identity) {
    grpc::ClientContext rctx;
    tfplugin6::ReadResource::Request rreq;
    rreq.set_type_name(typeName);
    *rreq.mutable_current_state() = state;
    // A null identity leaves the field unset in the request, which is how a client that knows no
    // identity sends it.
    if (identity != nullptr) {
      *rreq.mutable_current_identity()->mutable_identity_data() = Packed(*identity);
    }
    tfplugin6::ReadResource::Response rresp;
    EXPECT_TRUE(provider->provider().ReadResource(&rctx, rreq, &rresp).ok());
    return rresp;
  }

  // Paths of the recorded requests with this method, in the order of the log. They cover the whole
  // test so far, not just the last step.
  std::vector<std::string> Paths(const std::string& method) {
    std::vector<std::string> out;
    const nlohmann::json log = api.Admin("requests");
    for (const auto& r : log["requests"]) {
      if (r["method"] == method) {
        out.push_back(r["path"]);
      }
    }
    return out;
  }

  // For v3beta1 and instance x: /sqlserver/v3beta1/projects/<kProject>/regions/eu01/instances/x.
  std::string InstancePath(const std::string& iid) const {
    return std::string("/sqlserver/") + GetParam().version + "/projects/" + kProject + "/regions/eu01/instances/" +
           iid;
  }

  // Declared before provider, so it is destroyed after it and the API outlives its client.
  StandinProcess api{kToken};
  std::string typeName;
  std::unique_ptr<protoclient::Provider> provider;
  Type type;
  // Must match the identity schema of the provider, as identity data is packed and unpacked with
  // it.
  const Type identityType =
      Type::Object({{"project_id", Type::String()}, {"region", Type::String()}, {"instance_id", Type::String()}});
};

TEST_P(SqlServerInstanceIdentity, CreateReadImportUpdateAndDelete) {
  auto created = Apply(Value::Null(type), Config("ledger"));
  ASSERT_EQ(created.diagnostics_size(), 0) << Problems(created);
  const Value state = Unpacked(created.new_state(), type);
  const std::string iid = state.Attributes().at("instance_id").AsString();
  // The configuration named no region, yet the identity must hold eu01 along with the new
  // instance_id.
  EXPECT_EQ(Unpacked(created.new_identity().identity_data(), identityType), Identity(iid));

  // A read without identity (Terraform before 1.12, older states) and one with it.
  for (bool withIdentity : {false, true}) {
    SCOPED_TRACE(withIdentity ? "read with identity" : "read without identity");
    const Value identity = Identity(iid);
    auto read = Read(created.new_state(), withIdentity ? &identity : nullptr);
    ASSERT_EQ(read.diagnostics_size(), 0) << Problems(read);
    EXPECT_EQ(Unpacked(read.new_state(), type).Attributes().at("name"), Value::String("ledger"));
    EXPECT_EQ(Unpacked(read.new_identity().identity_data(), identityType), Identity(iid));
  }

  // Import by identity alone; the read after it fills the state.
  grpc::ClientContext ictx;
  tfplugin6::ImportResourceState::Request ireq;
  ireq.set_type_name(typeName);
  *ireq.mutable_identity()->mutable_identity_data() = Packed(Identity(iid));
  tfplugin6::ImportResourceState::Response iresp;
  ASSERT_TRUE(provider->provider().ImportResourceState(&ictx, ireq, &iresp).ok());
  ASSERT_EQ(iresp.diagnostics_size(), 0) << Problems(iresp);
  // Fatal, because the lines below index the first imported resource.
  ASSERT_EQ(iresp.imported_resources_size(), 1);
  Value imported = Unpacked(iresp.imported_resources(0).state(), type);
  EXPECT_EQ(imported.Attributes().at("instance_id"), Value::String(iid));
  EXPECT_EQ(imported.Attributes().at("project_id"), Value::String(kProject));
  EXPECT_EQ(imported.Attributes().at("region"), Value::String("eu01"));
  auto afterImport = Read(iresp.imported_resources(0).state(), nullptr);
  ASSERT_EQ(afterImport.diagnostics_size(), 0) << Problems(afterImport);
  // The id is the bare instance_id, not a joined key with project and region.
  EXPECT_EQ(Unpacked(afterImport.new_state(), type).Attributes().at("id"), Value::String(iid));

  // A configuration that points instance_id at another instance is refused
  // when planned; a plan that holds it all the same (stored before the
  // refusal existed) updates the managed instance, without identity too.
  const Value other = Value::String("00000000-0000-0000-0000-000000000000");
  std::map<std::string, Value> edited = Config("ledger-2").Attributes();
  edited["instance_id"] = other;
  auto refused = Plan(state, Value::Object(type, edited));
  ASSERT_EQ(refused.diagnostics_size(), 1);
  EXPECT_EQ(refused.diagnostics(0).summary(), "instance_id cannot change");
  // A valid plan for the rename, used as the base for the altered one below.
  auto renamed = Plan(state, Config("ledger-2"));
  ASSERT_EQ(renamed.diagnostics_size(), 0) << Problems(renamed);
  std::map<std::string, Value> planned = Unpacked(renamed.planned_state(), type).Attributes();
  planned["instance_id"] = other;
  // Plan and configuration both carry the other id; only the prior state still names the managed
  // instance, and the PUT must go there.
  auto updated = ApplyPlanned(state, Packed(Value::Object(type, planned)), Value::Object(type, edited));
  const std::vector<std::string> puts = Paths("PUT");
  ASSERT_EQ(puts.size(), 1u) << Problems(updated);
  EXPECT_EQ(puts[0], InstancePath(iid));
  EXPECT_EQ(Unpacked(updated.new_identity().identity_data(), identityType), Identity(iid));

  // A delete without identity: the prior state names the instance.
  grpc::ClientContext dctx;
  // Built by hand, since Apply always plans first. A null planned state is what asks for the
  // deletion. The prior state dates from before the rename, but its instance_id is the same.
  tfplugin6::ApplyResourceChange::Request dreq;
  dreq.set_type_name(typeName);
  *dreq.mutable_prior_state() = created.new_state();
  *dreq.mutable_planned_state() = Packed(Value::Null(type));
  *dreq.mutable_config() = Packed(Value::Null(type));
  tfplugin6::ApplyResourceChange::Response dresp;
  ASSERT_TRUE(provider->provider().ApplyResourceChange(&dctx, dreq, &dresp).ok());
  EXPECT_EQ(dresp.diagnostics_size(), 0) << Problems(dresp);
  // Comparing the whole list also proves that exactly one DELETE was sent.
  EXPECT_EQ(Paths("DELETE"), std::vector<std::string>{InstancePath(iid)});
  const nlohmann::json objects = api.Admin("objects")["sqlserver"][GetParam().version]["instances"];
  EXPECT_TRUE(objects.empty()) << objects.dump();

  // No secret of the provider block reaches the provider log, at trace level.
  EXPECT_EQ(provider->Stderr().find(kToken), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Generations, SqlServerInstanceIdentity,
                         ::testing::Values(
                             Generation{"sqlservertarnalpha", "v3alpha1",
                                        &quorvex::internal::services::sqlservertarnalpha::instance::resources_gen::
                                            InstanceResourceSchema},
                             Generation{"sqlservertarnbeta", "v3beta1",
                                        &quorvex::internal::services::sqlservertarnbeta::instance::resources_gen::
                                            InstanceResourceSchema}),
                         [](const ::testing::TestParamInfo<Generation>& info) {
                           // GoogleTest allows only letters, digits and underscores in this
                           // suffix, and it must be unique within the suite.
                           return std::string(info.param.word);
                         });

}  // namespace
