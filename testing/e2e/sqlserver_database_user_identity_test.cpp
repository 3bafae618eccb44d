// The SQL Server database and user identities over the plugin protocol, the
// way Terraform 1.12 and later use them (the installed terraform sends none):
// identity after create, import by identity alone and the read after it, and
// the v3beta1 database, which plans its identity, planning a replacement
// under the prior identity. Drives the scaled-clock provider against the
// stand-in.

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/e2e/protocol_support.h"
#include "testing/protoclient/protoclient.h"

namespace {

using namespace e2e;

constexpr char kProject[] = "3c9e1f4a-7d2b-4e8c-b5a6-0f1d2c3b4a59";
constexpr char kToken[] = "sqlserver-identity-test-token";

// One test parameter: a resource type, the API generation used in its paths, and whether it is a
// database or a user.
struct Kind {
  const char* typeName;
  const char* generation;  // the path's first element
  bool database;
};
// gtest finds this by argument lookup and prints the type name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.typeName; }

// Runs against an instance and an owner user created straight through the service's API, so the
// provider under test handles only the database or user itself.
class SqlServerIdentityTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(api.url().empty());
    auto started = StartConfigured({{"sqlservertarn_custom_endpoint", Value::String(api.url() + "/sqlserver")},
                                    {"service_account_token", Value::String(kToken)}});
    // StartConfigured has already recorded the reason; this stops SetUp before the null pointer is
    // used.
    ASSERT_NE(started.provider, nullptr);
    provider = std::move(started.provider);
    // The resource type comes from the schemas the provider reported, so one fixture serves all
    // the kinds.
    type = BlockType(started.schemas.resource_schemas().at(GetParam().typeName).block());

    prefix = std::string("/sqlserver/") + GetParam().generation + "/projects/" + kProject + "/regions/eu01";
    nlohmann::json created =
        api.Post(prefix + "/instances",
                 {{"backupSchedule", "0 2 * * *"}, {"flavorId", "c4m16"}, {"name", "identity"},
                  {"network", {{"acl", nlohmann::json::array({"192.0.2.0/24"})}}}, {"retentionDays", 14},
                  {"storage", {{"class", "premium-perf2"}, {"size", 50}}}, {"version", "2022"}});
    // A reply without an id yields an empty string, which the next line reports along with the
    // whole reply.
    instance = created.value("id", "");
    ASSERT_FALSE(instance.empty()) << created.dump();
    // The owner of the databases below.
    nlohmann::json owner = api.Post(prefix + "/instances/" + instance + "/users",
                                    {{"username", "app"}, {"roles", nlohmann::json::array({"owner"})}});
    ASSERT_TRUE(owner.contains("id")) << owner.dump();
    const bool database = GetParam().database;
    // Databases are identified by name and users by a numeric id, so the last attribute differs in
    // both name and type.
    identityType = Type::Object({{"project_id", Type::String()},
                                 {"region", Type::String()},
                                 {"instance_id", Type::String()},
                                 {database ? "database_name" : "user_id", database ? Type::String() : Type::Number()}});
  }

  void TearDown() override {
    if (provider) {
      (void)provider->Shutdown();
    }
  }

  // The owner "app" is the user made in SetUp. Attributes not set here, among them the region,
  // stay null for the provider to fill.
  Value Config(const std::string& name) const {
    std::map<std::string, Value> set{{"project_id", Value::String(kProject)},
                                     {"instance_id", Value::String(instance)}};
    if (GetParam().database) {
      set.emplace("name", Value::String(name));
      set.emplace("owner", Value::String("app"));
    } else {
      set.emplace("username", Value::String(name));
      set.emplace("roles", Value::List(Type::String(), {Value::String("reader"), Value::String("login")}));
    }
    return With(type, set);
  }

  // Takes the expected values from the state, as a user's id is not known beforehand. The key has
  // the same name in the state and in the identity, so one lookup serves both.
  Value Identity(const Value& state) const {
    const auto& a = state.Attributes();
    const char* key = GetParam().database ? "database_name" : "user_id";
    return Value::Object(identityType, {{"project_id", a.at("project_id")},
                                        {"region", a.at("region")},
                                        {"instance_id", a.at("instance_id")},
                                        {key, a.at(key)}});
  }

  tfplugin6::PlanResourceChange::Response Plan(const Value& prior, const Value& config,
                                               const Value* priorIdentity) {
    grpc::ClientContext ctx;
    tfplugin6::PlanResourceChange::Request req;
    req.set_type_name(GetParam().typeName);
    *req.mutable_prior_state() = Packed(prior);
    *req.mutable_config() = Packed(config);
    // Terraform proposes the configuration over the prior state's computed values.
    std::map<std::string, Value> proposed = config.Attributes();
    // For a create the prior is null and has no attributes to walk, so the configuration is
    // proposed as it is.
    if (!prior.IsNull()) {
      for (const auto& [name, v] : prior.Attributes()) {
        // `at` relies on the config having each attribute of the prior, which holds because both
        // are built on `type`.
        if (proposed.at(name).IsNull()) {
          proposed[name] = v;
        }
      }
    }
    *req.mutable_proposed_new_state() = Packed(Value::Object(type, proposed));
    // A null pointer leaves the field out of the request altogether, which is not the same as
    // sending an empty identity.
    if (priorIdentity != nullptr) {
      *req.mutable_prior_identity()->mutable_identity_data() = Packed(*priorIdentity);
    }
    tfplugin6::PlanResourceChange::Response resp;
    EXPECT_TRUE(provider->provider().PlanResourceChange(&ctx, req, &resp).ok());
    return resp;
  }

  // Comes before `provider` so that it is destroyed after it.
  StandinProcess api{kToken};
  std::unique_ptr<protoclient::Provider> provider;
  std::string prefix;
  std::string instance;
  Type type;
  Type identityType;
};

// The identity returned by the create is the only thing the import receives, and the imported
// state is the only thing the read receives. A matching identity at the end therefore shows that
// it is enough to find the object again.
TEST_P(SqlServerIdentityTest, CreateThenImportByIdentityAndRead) {
  const Kind& kind = GetParam();
  const Value config = Config("identity");
  auto presp = Plan(Value::Null(type), config, nullptr);
  ASSERT_EQ(presp.diagnostics_size(), 0) << Problems(presp);

  grpc::ClientContext actx;
  tfplugin6::ApplyResourceChange::Request areq;
  areq.set_type_name(kind.typeName);
  *areq.mutable_prior_state() = Packed(Value::Null(type));
  *areq.mutable_planned_state() = presp.planned_state();
  *areq.mutable_config() = Packed(config);
  // Not every resource plans an identity, so it is passed on only when the plan carried one.
  if (presp.has_planned_identity()) {
    *areq.mutable_planned_identity() = presp.planned_identity();
  }
  tfplugin6::ApplyResourceChange::Response aresp;
  ASSERT_TRUE(provider->provider().ApplyResourceChange(&actx, areq, &aresp).ok());
  ASSERT_EQ(aresp.diagnostics_size(), 0) << Problems(aresp);
  const Value created = Unpacked(aresp.new_state(), type);
  const Value identity = Unpacked(aresp.new_identity().identity_data(), identityType);
  // Compares two answers from the same reply: the identity, and the one derived from the new
  // state.
  EXPECT_EQ(identity, Identity(created));

  grpc::ClientContext ictx;
  tfplugin6::ImportResourceState::Request ireq;
  ireq.set_type_name(kind.typeName);
  *ireq.mutable_identity()->mutable_identity_data() = Packed(identity);
  tfplugin6::ImportResourceState::Response iresp;
  ASSERT_TRUE(provider->provider().ImportResourceState(&ictx, ireq, &iresp).ok());
  // Checked before element 0 is used for the read below.
  ASSERT_EQ(iresp.imported_resources_size(), 1) << Problems(iresp);

  grpc::ClientContext rctx;
  tfplugin6::ReadResource::Request rreq;
  rreq.set_type_name(kind.typeName);
  *rreq.mutable_current_state() = iresp.imported_resources(0).state();
  tfplugin6::ReadResource::Response rresp;
  ASSERT_TRUE(provider->provider().ReadResource(&rctx, rreq, &rresp).ok());
  ASSERT_EQ(rresp.diagnostics_size(), 0) << Problems(rresp);
  const Value read = Unpacked(rresp.new_state(), type);
  // The name is absent from the identity of a user, so there it can only have come from the
  // service through the read.
  EXPECT_EQ(read.Attributes().at(kind.database ? "name" : "username"), Value::String("identity"));
  EXPECT_EQ(Unpacked(rresp.new_identity().identity_data(), identityType), identity);

  // A changed name plans a replacement under the prior identity (Terraform
  // refuses any other), then the create's plan names the new database.
  if (kind.database) {
    auto replace = Plan(created, Config("renamed"), &identity);
    ASSERT_EQ(replace.diagnostics_size(), 0) << Problems(replace);
    // Looks for a path with the single step "name"; a longer path through a nested attribute would
    // not count. Other attributes may be listed as well.
    bool byName = false;
    for (const auto& p : replace.requires_replace()) {
      byName = byName || (p.steps_size() == 1 && p.steps(0).attribute_name() == "name");
    }
    EXPECT_TRUE(byName);
    // A planned identity is optional here, but if there is one it must still carry the old name,
    // "identity", and not "renamed".
    if (replace.has_planned_identity()) {
      EXPECT_EQ(Unpacked(replace.planned_identity().identity_data(), identityType), identity);
    }
    // The second half of a replacement is a create: null prior state and no prior identity, so the
    // new name may now appear.
    auto fresh = Plan(Value::Null(type), Config("renamed"), nullptr);
    ASSERT_EQ(fresh.diagnostics_size(), 0) << Problems(fresh);
    // Only the v3beta1 database is required to name the new database already in its plan.
    if (std::string(kind.generation) == "v3beta1") {
      EXPECT_EQ(Unpacked(fresh.planned_identity().identity_data(), identityType).Attributes().at("database_name"),
                Value::String("renamed"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SqlServerIdentityTest,
    ::testing::Values(Kind{"quorvexprivatepreview_sqlservertarnalpha_database", "v3alpha1", true},
                      Kind{"quorvexprivatepreview_sqlservertarnbeta_database", "v3beta1", true},
                      Kind{"quorvexprivatepreview_sqlservertarnalpha_user", "v3alpha1", false},
                      Kind{"quorvexprivatepreview_sqlservertarnbeta_user", "v3beta1", false}),
    [](const ::testing::TestParamInfo<Kind>& info) {
      // Drops everything up to the first underscore, so a type ending in "_sqlservertarnbeta_user"
      // gives "sqlservertarnbeta_user". gtest needs these names to be unique and made of letters,
      // digits and underscores.
      std::string name = info.param.typeName;
      return name.substr(name.find('_') + 1);
    });

}  // namespace
