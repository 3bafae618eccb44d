// The instance resource's identity over the plugin protocol, the way Terraform
// 1.12 and later use it (the installed terraform sends none): identity after
// create and read, import by identity, and an update that never follows an
// edited instance_id. Drives the scaled-clock provider against the stand-in.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "framework/value/msgpack.h"
#include "framework/value/type_json.h"
#include "framework/value/value.h"
#include "quorvex/internal/services/postgrestarnalpha/instance/resources_gen/instance_resource_gen.h"
#include "testing/e2e/protocol_support.h"
#include "testing/protoclient/protoclient.h"

namespace {

namespace value = framework::value;
using value::Type;
using value::Value;

constexpr char kType[] = "quorvexprivatepreview_postgrestarnalpha_instance";
constexpr char kProject[] = "8f1c6a2e-5b0d-4c7e-9a3f-2d4b6e8a0c11";
constexpr char kToken[] = "identity-test-token";

// The stand-in as a child process on 127.0.0.1.
class Standin {
 public:
  // Blocks until the child prints its first line or closes its output. On every failure path (no
  // pipe, no fork, no script) `url_` simply stays empty, and SetUp asserts on that.
  Standin() {
    int out[2];
    if (pipe(out) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // The copy on stdout survives the exec, so both original descriptors can be closed.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl("/usr/bin/python3", "python3", STANDIN_PY, "--token", kToken, static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and stdio buffers inherited
      // from the test process, which must not run or be flushed twice.
      _exit(127);
    }
    // The parent has to drop its write end, or fgets would never see end of file when the child
    // dies without printing.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[256] = {};
    if (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
      url_ = std::string(line);
      url_.erase(url_.find_last_not_of("\r\n") + 1);
    }
    // Closing the stream also closes the read end of the pipe under it.
    if (f != nullptr) {
      fclose(f);
    }
  }
  ~Standin() {
    // The guard matters because `pid_` is -1 when nothing was forked, and kill(-1, ...) would
    // signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child, so no zombie outlives the fixture.
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& url() const { return url_; }
  // Any method other than "GET" is sent as a POST, and a GET ignores `body`. The default body is a
  // JSON null, which goes out as "{}". A failed call or an empty reply comes back as a JSON null.
  nlohmann::json Admin(const std::string& method, const std::string& route, const nlohmann::json& body = {}) {
    httplib::Client c(url_);
    auto r = method == "GET" ? c.Get("/__admin/" + route)
                             : c.Post("/__admin/" + route, body.is_null() ? "{}" : body.dump(), "application/json");
    return r && !r->body.empty() ? nlohmann::json::parse(r->body) : nlohmann::json();
  }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

// An object of `type` with every attribute null but the given ones.
Value ObjectOf(const Type& type, std::map<std::string, Value> set) {
  std::map<std::string, Value> attrs;
  // Walks the type's attributes rather than `set`, so the object has exactly the attributes the
  // type declares. A name in `set` that the type lacks is dropped without an error, so a misspelt
  // key shows up only as a null.
  for (const auto& [name, t] : type.Attributes()) {
    auto it = set.find(name);
    attrs.emplace(name, it != set.end() ? it->second : Value::Null(t));
  }
  return Value::Object(type, std::move(attrs));
}

std::string Pack(const Value& v, const Type& t) {
  auto packed = value::EncodeMsgpack(v, t);
  // EXPECT marks the test as failed but carries on, since ASSERT cannot be used in a function that
  // returns a value. The streamed error is evaluated only on failure.
  EXPECT_TRUE(packed.ok()) << packed.error().Message();
  return packed.ok() ? *packed : std::string();
}

// Decodes against `t`, which must be the type the bytes were encoded with. On failure the test is
// marked as failed and the caller gets a null of that type.
Value Unpack(const std::string& data, const Type& t) {
  auto v = value::DecodeMsgpack(data, t);
  EXPECT_TRUE(v.ok()) << v.error().Message();
  return v.ok() ? *v : Value::Null(t);
}

std::string Diags(const google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>& diags) {
  std::string out;
  for (const auto& d : diags) {
    out += d.summary() + ": " + d.detail() + "\n";
  }
  return out;
}

class InstanceIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(api.url().empty());
    protoclient::Options opts;
    opts.binary = PROVIDER_BINARY;
    // Trace is the level at which the test's closing search of the log for the token has to hold.
    opts.env = {{"TF_LOG_PROVIDER", "trace"}};
    auto p = protoclient::Provider::Start(opts);
    ASSERT_TRUE(p.ok()) << p.error().Message();
    provider = std::move(p).value();

    // Each call gets its own ClientContext, as gRPC does not allow one to be reused for a second
    // call.
    grpc::ClientContext sctx;
    tfplugin6::GetProviderSchema::Response schema;
    ASSERT_TRUE(provider->provider().GetProviderSchema(&sctx, {}, &schema).ok());
    // The type of the provider block is built from the schema the provider itself reports, so the
    // config object carries each declared attribute, null except for the two set below.
    std::map<std::string, Type> providerAttrs;
    for (const auto& a : schema.provider().block().attributes()) {
      auto t = value::ParseTypeJSON(a.type());
      ASSERT_TRUE(t.ok()) << a.name();
      providerAttrs.emplace(a.name(), *t);
    }
    Type providerType = Type::Object(providerAttrs);
    grpc::ClientContext cctx;
    tfplugin6::ConfigureProvider::Request creq;
    creq.set_terraform_version("1.12.0");
    creq.mutable_config()->set_msgpack(Pack(ObjectOf(providerType, {{"postgrestarn_custom_endpoint", Value::String(api.url())},
                                                                     {"service_account_token", Value::String(kToken)}}),
                                            providerType));
    tfplugin6::ConfigureProvider::Response cresp;
    ASSERT_TRUE(provider->provider().ConfigureProvider(&cctx, creq, &cresp).ok());
    ASSERT_EQ(cresp.diagnostics_size(), 0) << Diags(cresp.diagnostics());
  }

  void TearDown() override {
    // Null when SetUp failed before the provider started, or when the test has already shut it
    // down and reset it.
    if (provider) {
      (void)provider->Shutdown();
    }
  }

  // Leaves instance_id, region and id null, as a user would who lets the provider fill them in.
  Value Config(const std::string& name) const {
    const auto& a = type.Attributes();
    // The nested types are taken from the schema, so ObjectOf can fill any attribute not named
    // here with a null of the right type.
    Type storage = a.at("storage"), network = a.at("network");
    return ObjectOf(type, {
        {"project_id", Value::String(kProject)},
        {"name", Value::String(name)},
        {"backup_schedule", Value::String("0 2 * * *")},
        {"flavor_id", Value::String("c2m4-single")},
        {"replicas", Value::Int(1)},
        {"retention_days", Value::Int(32)},
        {"version", Value::String("16")},
        {"storage", ObjectOf(storage, {{"performance_class", Value::String("premium-perf2")}, {"size", Value::Int(10)}})},
        {"network", ObjectOf(network, {{"acl", Value::List(Type::String(), {Value::String("192.0.2.0/24")})}})},
    });
  }

  // Config leaves the region null, so a match with this value also shows that the provider settled
  // on eu01.
  Value Identity(const std::string& iid) const {
    return ObjectOf(identityType, {{"project_id", Value::String(kProject)},
                                   {"region", Value::String("eu01")},
                                   {"instance_id", Value::String(iid)}});
  }

  // Plans a change from `prior` (null to create) to `config`.
  tfplugin6::PlanResourceChange::Response Plan(const Value& prior, const Value& config) {
    grpc::ClientContext pctx;
    tfplugin6::PlanResourceChange::Request preq;
    preq.set_type_name(kType);
    preq.mutable_prior_state()->set_msgpack(Pack(prior, type));
    preq.mutable_config()->set_msgpack(Pack(config, type));
    // Where the config is null the prior value is proposed: an update planned from Config, whose
    // instance_id is null, proposes the id of the existing instance.
    preq.mutable_proposed_new_state()->set_msgpack(Pack(e2e::ProposedNewState(prior, config), type));
    tfplugin6::PlanResourceChange::Response presp;
    // Checks only the status of the call. A refusal by the provider arrives as a diagnostic in a
    // successful call, so callers must look at the diagnostics themselves.
    EXPECT_TRUE(provider->provider().PlanResourceChange(&pctx, preq, &presp).ok());
    return presp;
  }

  // Plans and applies a change from `prior` (null to create) to `config`.
  tfplugin6::ApplyResourceChange::Response Apply(const Value& prior, const Value& config) {
    auto presp = Plan(prior, config);
    EXPECT_EQ(presp.diagnostics_size(), 0) << Diags(presp.diagnostics());
    return ApplyPlanned(prior, presp.planned_state(), config);
  }

  // Takes the planned state as its own argument so that a test can apply a plan that differs from
  // what Plan returned. No planned identity is sent.
  tfplugin6::ApplyResourceChange::Response ApplyPlanned(const Value& prior, const tfplugin6::DynamicValue& planned,
                                                        const Value& config) {
    grpc::ClientContext actx;
    tfplugin6::ApplyResourceChange::Request areq;
    areq.set_type_name(kType);
    areq.mutable_prior_state()->set_msgpack(Pack(prior, type));
    *areq.mutable_planned_state() = planned;
    areq.mutable_config()->set_msgpack(Pack(config, type));
    tfplugin6::ApplyResourceChange::Response aresp;
    EXPECT_TRUE(provider->provider().ApplyResourceChange(&actx, areq, &aresp).ok());
    return aresp;
  }

  Standin api;
  std::unique_ptr<protoclient::Provider> provider;
  const Type type = quorvex::internal::services::postgrestarnalpha::instance::resources_gen::InstanceResourceSchema(
                        base::Context::Background())
                        .Type();
  const Type identityType = Type::Object(
      {{"project_id", Type::String()}, {"region", Type::String()}, {"instance_id", Type::String()}});
};

// One instance runs through all the steps. `state`, the result of the create, is the prior state
// of both the update and the destroy, and `iid` is what each later step is checked against.
TEST_F(InstanceIdentity, WrittenOnCreateAndReadImportedByIdentityAndFollowedOnUpdate) {
  // Create: the identity names the new instance.
  auto created = Apply(Value::Null(type), Config("orders"));
  ASSERT_EQ(created.diagnostics_size(), 0) << Diags(created.diagnostics());
  Value state = Unpack(created.new_state().msgpack(), type);
  const std::string iid = state.Attributes().at("instance_id").AsString();
  EXPECT_EQ(Unpack(created.new_identity().identity_data().msgpack(), identityType), Identity(iid));

  // Import by identity alone, then the read fills the state and the identity.
  grpc::ClientContext ictx;
  tfplugin6::ImportResourceState::Request ireq;
  ireq.set_type_name(kType);
  ireq.mutable_identity()->mutable_identity_data()->set_msgpack(Pack(Identity(iid), identityType));
  tfplugin6::ImportResourceState::Response iresp;
  ASSERT_TRUE(provider->provider().ImportResourceState(&ictx, ireq, &iresp).ok());
  ASSERT_EQ(iresp.diagnostics_size(), 0) << Diags(iresp.diagnostics());
  ASSERT_EQ(iresp.imported_resources_size(), 1);
  Value imported = Unpack(iresp.imported_resources(0).state().msgpack(), type);
  EXPECT_EQ(imported.Attributes().at("instance_id"), Value::String(iid));
  EXPECT_EQ(imported.Attributes().at("region"), Value::String("eu01"));

  // The imported state is handed on as raw bytes, without decoding and packing it again, so the
  // read sees exactly what the import returned.
  grpc::ClientContext rctx;
  tfplugin6::ReadResource::Request rreq;
  rreq.set_type_name(kType);
  *rreq.mutable_current_state() = iresp.imported_resources(0).state();
  tfplugin6::ReadResource::Response rresp;
  ASSERT_TRUE(provider->provider().ReadResource(&rctx, rreq, &rresp).ok());
  ASSERT_EQ(rresp.diagnostics_size(), 0) << Diags(rresp.diagnostics());
  Value read = Unpack(rresp.new_state().msgpack(), type);
  EXPECT_EQ(read.Attributes().at("name"), Value::String("orders"));
  // The id joins project, region and instance with commas, as in "<project>,eu01,<iid>".
  EXPECT_EQ(read.Attributes().at("id"), Value::String(std::string(kProject) + ",eu01," + iid));
  EXPECT_EQ(Unpack(rresp.new_identity().identity_data().msgpack(), identityType), Identity(iid));

  // A configuration that points instance_id at another instance is refused
  // when planned; a plan that holds it all the same (stored before the
  // refusal existed) updates the managed instance, without identity too.
  const Value other = Value::String("00000000-0000-0000-0000-000000000000");
  std::map<std::string, Value> edited = Config("orders-renamed").Attributes();
  // A value set in the config wins over the prior one in the proposed state, so this id reaches
  // the planner.
  edited["instance_id"] = other;
  auto refused = Plan(state, Value::Object(type, edited));
  ASSERT_EQ(refused.diagnostics_size(), 1);
  EXPECT_EQ(refused.diagnostics(0).summary(), "instance_id cannot change");
  auto renamed = Plan(state, Config("orders-renamed"));
  ASSERT_EQ(renamed.diagnostics_size(), 0) << Diags(renamed.diagnostics());
  // Starts from a plan the provider accepted and swaps one attribute, so the stale plan differs
  // from a valid one in instance_id alone.
  std::map<std::string, Value> planned = Unpack(renamed.planned_state().msgpack(), type).Attributes();
  planned["instance_id"] = other;
  tfplugin6::DynamicValue stale;
  stale.set_msgpack(Pack(Value::Object(type, planned), type));
  auto updated = ApplyPlanned(state, stale, Value::Object(type, edited));
  // Both the stale plan and the config name the other instance. Exactly one PUT must be logged,
  // and its path must end in `iid`, which only the prior state still holds.
  nlohmann::json puts = nlohmann::json::array();
  const nlohmann::json log = api.Admin("GET", "requests");
  for (const auto& r : log["requests"]) {
    if (r["method"] == "PUT") {
      puts.push_back(r["path"]);
    }
  }
  ASSERT_EQ(puts.size(), 1u) << Diags(updated.diagnostics());
  EXPECT_EQ(puts[0], std::string("/v3alpha1/projects/") + kProject + "/regions/eu01/instances/" + iid);

  // Destroy: nothing is left behind.
  grpc::ClientContext dctx;
  // A null planned state is how the protocol asks for a destroy. The request is applied directly,
  // without a plan call before it.
  tfplugin6::ApplyResourceChange::Request dreq;
  dreq.set_type_name(kType);
  dreq.mutable_prior_state()->set_msgpack(Pack(state, type));
  dreq.mutable_planned_state()->set_msgpack(Pack(Value::Null(type), type));
  dreq.mutable_config()->set_msgpack(Pack(Value::Null(type), type));
  tfplugin6::ApplyResourceChange::Response dresp;
  ASSERT_TRUE(provider->provider().ApplyResourceChange(&dctx, dreq, &dresp).ok());
  EXPECT_EQ(dresp.diagnostics_size(), 0) << Diags(dresp.diagnostics());
  const nlohmann::json objects = api.Admin("GET", "objects");
  EXPECT_TRUE(objects["instances"].empty()) << objects.dump();

  // No secret of the provider block reaches the provider log, at trace level;
  // the log is whole only once the provider has exited.
  ASSERT_EQ(provider->Shutdown().value(), 0);
  EXPECT_EQ(provider->Stderr().find(kToken), std::string::npos);
  // Leaves `provider` null so that TearDown does not shut it down a second time.
  provider.reset();
}

}  // namespace
