// The other RPCs against fake providers and resources: apply dispatch and
// the safety nets, read, import, upgrade, validation, provider configuration.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/secrets.h"
#include "framework/planmodifiers/planmodifiers.h"
#include "framework/server/server_test_support.h"
#include "framework/types/types.h"
#include "framework/validators/validators.h"

namespace framework::server {
namespace {

using nlohmann::json;
using testing::DV;
using testing::Summaries;
using testing::Val;

// The model the fake operations use to read a plan and write a state. The names in the table must
// match the attributes of ItemSchema, since they tie each member to its attribute.
struct ItemModel {
  types::String Id;
  types::String Name;
  types::String Status;
  static const types::FieldTable<ItemModel>& Fields() {
    // A function-local static is built on the first call and lives until the program ends, so the
    // returned reference stays valid.
    static const types::FieldTable<ItemModel> table{
        {"id", &ItemModel::Id},
        {"name", &ItemModel::Name},
        {"status", &ItemModel::Status},
    };
    return table;
  }
};

// A default-constructed IdentityModel has a null Id; one apply case relies on this to write an
// identity that exists but holds nothing.
struct IdentityModel {
  types::String Id;
  static const types::FieldTable<IdentityModel>& Fields() {
    static const types::FieldTable<IdentityModel> table{{"id", &IdentityModel::Id}};
    return table;
  }
};

schema::Schema ItemSchema() {
  // Three kinds of attribute in one small schema: id is computed and carries a plan modifier, name
  // is required and limited to three values, status is computed without a modifier. Cases that
  // want a clean validation must therefore use "a", "b" or "partial" as the name.
  return schema::Schema{.Attributes = {
      {"id", schema::StringAttribute{.Computed = true, .PlanModifiers = {planmodifiers::UseStateForUnknown()}}},
      {"name", schema::StringAttribute{.Required = true,
                                       .Validators = {validators::StringOneOf({"a", "b", "partial"})}}},
      {"status", schema::StringAttribute{.Computed = true}},
  }};
}

const value::Type& ItemType() {
  // Derived from the schema, so a change to ItemSchema reaches every encoded request and expected
  // value in these tests without a second edit.
  static const value::Type t = ItemSchema().Type();
  return t;
}
const value::Type& IdType() {
  // Written out by hand, so it must keep the same shape as the identity schema that ItemServer
  // gives its resource.
  static const value::Type t = value::Type::Object({{"id", value::Type::String()}});
  return t;
}

// A resource with an identity whose operations the test fills in.
std::unique_ptr<tfprotov6::ProviderServer> ItemServer(std::function<void(testing::FakeResourceWithIdentity&)> setup,
                                                      bool identity = true) {
  // Both lambdas capture by copy, so the resource factory holds its own setup and identity flag
  // and does not depend on ItemServer's parameters still existing. What setup itself captured by
  // reference must still outlive the server.
  return testing::NewServer([=](testing::FakeProvider& p) {
    p.resources = {[=]() -> std::unique_ptr<resource::Resource> {
      std::unique_ptr<testing::FakeResource> r;
      if (identity) {
        auto with = std::make_unique<testing::FakeResourceWithIdentity>();
        // The id is marked as required for import, which the identity schema test at the end reads
        // back.
        with->identity_schema = schema::IdentitySchema{.Attributes = {{"id", {.RequiredForImport = true}}}};
        setup(*with);
        r = std::move(with);
      } else {
        // Setup functions expect the type with an identity, so they run on a temporary one and its
        // FakeResource part is copied out. The copy keeps the hooks but is no longer a resource
        // with an identity, which is what identity = false asks for.
        testing::FakeResourceWithIdentity tmp;
        setup(tmp);
        r = std::make_unique<testing::FakeResource>(static_cast<testing::FakeResource&>(tmp));
      }
      // Set after setup has run, so the type name and schema are the same whatever a test fills
      // in. Requests address this resource as "fake_item".
      r->type_suffix = "_item";
      r->schema = [](resource::SchemaResponse& resp) { resp.Schema = ItemSchema(); };
      return r;
    }};
  });
}

// Wraps the JSON as an encoded value of IdType, the form in which requests carry an identity.
tfprotov6::ResourceIdentityData Identity(const json& j) { return {DV(Val(IdType(), j))}; }

// --- ApplyResourceChange ---------------------------------------------------------

struct ApplyCase {
  std::string name;
  bool identity = true;
  // A default json is null, so a case that leaves prior out is a create.
  json prior{};
  // Null here makes the case a delete; with both prior and planned given, it is an update.
  json planned{};
  // Left empty, the request carries no planned identity at all, which differs from sending a null
  // one.
  std::optional<json> planned_identity{};
  std::function<void(testing::FakeResourceWithIdentity&)> setup{};
  json want_state{};
  // Three outcomes are told apart: empty expects no identity in the response, json() expects one
  // that is present but null, and an object expects exactly those values.
  std::optional<json> want_identity{};
  // Compared as a whole list, so an extra diagnostic fails a case just as a missing one does. The
  // default expects none.
  std::vector<std::string> want_diags{};
};

// Plays the part of a well-behaved create: it reads the plan into the model, fills in what the
// plan left unknown and writes the result. Callers pass with_identity = false when they want to
// write a faulty identity themselves.
void WriteState(tfsdk::State& state, tfsdk::ResourceIdentity& identity, const tfsdk::Plan& plan,
                diag::Diagnostics& diags, bool with_identity = true) {
  ItemModel m;
  // The plan's id and status are unknown at this point. Both are overwritten just below, so of the
  // planned values only the name survives into the state.
  diags.Append(plan.Get(&m));
  m.Id = types::StringValue("i-1");
  m.Status = types::StringValue("ready");
  diags.Append(state.Set(m));
  if (with_identity) {
    diags.Append(identity.Set(IdentityModel{types::StringValue("i-1")}));
  }
}

std::vector<ApplyCase> ApplyCases() {
  // The text "(unknown)" stands for an unknown value in the JSON of these tests; Val turns it into
  // one. A create plan thus knows the name but neither id nor status.
  json planned = {{"id", "(unknown)"}, {"name", "a"}, {"status", "(unknown)"}};
  // What WriteState makes of that plan: the name "a" is kept, id becomes "i-1" and status "ready".
  // It also serves as the prior state of the update and delete cases.
  json created = {{"id", "i-1"}, {"name", "a"}, {"status", "ready"}};
  return {
      {.name = "create writes state and identity",
       .planned = planned,
       .setup = [](auto& r) {
         r.create = [](const auto& req, auto& resp) { WriteState(resp.State, resp.Identity, req.Plan, resp.Diagnostics); };
       },
       .want_state = created,
       .want_identity = json{{"id", "i-1"}}},
      {.name = "a create without error that left no state is an error",
       .planned = planned,
       .setup = [](auto& r) { r.create = [](const auto&, auto&) {}; },
       .want_state = nullptr,
       .want_diags = {"Error: Missing Resource State After Create"}},
      {.name = "a failed create returns the partial state it wrote, so the object is kept",
       .planned = planned,
       .setup = [](auto& r) {
         r.create = [](const auto& req, auto& resp) {
           WriteState(resp.State, resp.Identity, req.Plan, resp.Diagnostics);
           // The error is added after the state was written, so the response must carry both. If
           // the state were dropped here, Terraform would lose track of an object that already
           // exists.
           resp.Diagnostics.AddError("Error creating item", "wait failed");
         };
       },
       .want_state = created,
       .want_identity = json{{"id", "i-1"}},
       .want_diags = {"Error: Error creating item"}},
      {.name = "an all-null identity after create is an error",
       .planned = planned,
       .setup = [](auto& r) {
         r.create = [](const auto& req, auto& resp) {
           WriteState(resp.State, resp.Identity, req.Plan, resp.Diagnostics, false);
           // The identity is an object whose id is null, not a null value. It still counts as
           // missing, yet the response returns it as it was written, with the null id.
           resp.Diagnostics.Append(resp.Identity.Set(IdentityModel{}));
         };
       },
       .want_state = created,
       .want_identity = json{{"id", nullptr}},
       .want_diags = {"Error: Missing Resource Identity After Create"}},
      {.name = "an identity without an identity schema is an error",
       .identity = false,
       .planned = planned,
       .setup = [](auto& r) {
         r.create = [](const auto& req, auto& resp) {
           WriteState(resp.State, resp.Identity, req.Plan, resp.Diagnostics, false);
           // The raw value is set directly, since this case's resource has no identity schema. The
           // expected response has the error and the state but no identity.
           resp.Identity.SetRaw(Val(IdType(), {{"id", "i-1"}}));
         };
       },
       .want_state = created,
       .want_diags = {"Error: Unexpected Create Response"}},
      {.name = "unknown values left after apply are an error and become null",
       .planned = planned,
       .setup = [](auto& r) {
         r.create = [](const auto& req, auto& resp) {
           // Copies the plan with both of its unknowns; id is then filled in and status is not.
           // Exactly one error is expected, on status, and the returned state holds null there
           // because a state may not contain unknowns.
           resp.State.SetRaw(req.Plan.Raw());
           resp.Diagnostics.Append(resp.State.SetAttribute(path::Root("id"), "i-1"));
           resp.Diagnostics.Append(resp.Identity.Set(IdentityModel{types::StringValue("i-1")}));
         };
       },
       .want_state = {{"id", "i-1"}, {"name", "a"}, {"status", nullptr}},
       .want_identity = json{{"id", "i-1"}},
       .want_diags = {"Error: Unknown Value After Apply @status"}},
      {.name = "update starts from the plan and keeps the planned identity",
       .prior = created,
       .planned = {{"id", "i-1"}, {"name", "b"}, {"status", "(unknown)"}},
       .planned_identity = json{{"id", "i-1"}},
       .setup = [](auto& r) {
         r.update = [](const auto&, auto& resp) {
           // Only status is written, yet the expected state has the planned name "b" instead of
           // the prior "a". That pins the update response to start from the plan, and its identity
           // to start from the planned identity.
           resp.Diagnostics.Append(resp.State.SetAttribute(path::Root("status"), "ready"));
         };
       },
       .want_state = {{"id", "i-1"}, {"name", "b"}, {"status", "ready"}},
       .want_identity = json{{"id", "i-1"}}},
      {.name = "update without any identity from Terraform before 1.12 is no error",
       .prior = created,
       .planned = {{"id", "i-1"}, {"name", "b"}, {"status", "ready"}},
       .setup = [](auto& r) { r.update = [](const auto&, auto&) {}; },
       .want_state = {{"id", "i-1"}, {"name", "b"}, {"status", "ready"}},
       .want_identity = json()},
      {.name = "an update that changes the planned identity is an error",
       .prior = created,
       .planned = created,
       .planned_identity = json{{"id", "i-1"}},
       .setup = [](auto& r) {
         r.update = [](const auto&, auto& resp) {
           // The planned identity is "i-1" and the update writes "i-2". The error does not undo
           // the write: the response is expected to show "i-2".
           resp.Diagnostics.Append(resp.Identity.Set(IdentityModel{types::StringValue("i-2")}));
         };
       },
       .want_state = created,
       .want_identity = json{{"id", "i-2"}},
       .want_diags = {"Error: Unexpected Identity Change"}},
      {.name = "a failed update that wrote nothing hands back the prior state, not the plan",
       .prior = created,
       .planned = {{"id", "i-1"}, {"name", "b"}, {"status", "(unknown)"}},
       .planned_identity = json{{"id", "i-1"}},
       .setup = [](auto& r) {
         // The update response starts from the plan, so returning it untouched would record the
         // name "b" although nothing was changed. The expected state is the prior one, with the
         // name "a".
         r.update = [](const auto&, auto& resp) { resp.Diagnostics.AddError("Error updating item", "refused"); };
       },
       .want_state = created,
       .want_identity = json{{"id", "i-1"}},
       .want_diags = {"Error: Error updating item"}},
      {.name = "a failed update hands back the state it wrote, unknowns null without a report",
       .prior = created,
       .planned = {{"id", "i-1"}, {"name", "b"}, {"status", "(unknown)"}},
       .planned_identity = json{{"id", "i-1"}},
       .setup = [](auto& r) {
         r.update = [](const auto&, auto& resp) {
           // Writes "b", the same value the plan holds, and this must still count as a write: the
           // expected name is "b", not the prior "a". The status left unknown becomes null, with
           // no second error beside the update's own.
           resp.Diagnostics.Append(resp.State.SetAttribute(path::Root("name"), "b"));
           resp.Diagnostics.AddError("Error updating item", "wait failed");
         };
       },
       .want_state = {{"id", "i-1"}, {"name", "b"}, {"status", nullptr}},
       .want_identity = json{{"id", "i-1"}},
       .want_diags = {"Error: Error updating item"}},
      {.name = "an update that removed the state is an error",
       .prior = created,
       .planned = created,
       .setup = [](auto& r) { r.update = [](const auto&, auto& resp) { resp.State.RemoveResource(); }; },
       .want_state = nullptr,
       .want_diags = {"Error: Missing Resource State After Update"}},
      {.name = "delete ends with a null state",
       .prior = created,
       .planned = nullptr,
       .setup = [](auto& r) { r.del = [](const auto&, auto&) {}; },
       .want_state = nullptr},
      {.name = "a failed delete keeps the prior state",
       .prior = created,
       .planned = nullptr,
       .setup = [](auto& r) {
         // After the error the object is taken to exist still, so the prior state comes back
         // instead of null. No identity was sent, so the one in the response is present but null.
         r.del = [](const auto&, auto& resp) { resp.Diagnostics.AddError("Error deleting item", "busy"); };
       },
       .want_state = created,
       .want_identity = json(),
       .want_diags = {"Error: Error deleting item"}},
  };
}

class ApplyTest : public ::testing::TestWithParam<ApplyCase> {};

// One body serves create, update and delete, because the server picks the operation from which of
// prior and planned state is null. The case supplies the hook, the states and the whole expected
// response.
TEST_P(ApplyTest, DispatchesAndChecks) {
  const ApplyCase& c = GetParam();
  auto server = ItemServer(c.setup, c.identity);
  tfprotov6::ApplyResourceChangeRequest req;
  req.type_name = "fake_item";
  // A null JSON becomes a null value of the item type, so the field is encoded even for a create.
  req.prior_state = DV(Val(ItemType(), c.prior));
  req.planned_state = DV(Val(ItemType(), c.planned));
  // The configuration holds just the name, as the other two attributes are computed. Reading a
  // missing key from a const json is undefined, so every non-null plan in the cases must contain
  // "name". A delete has a null configuration.
  req.config = DV(Val(ItemType(), c.planned.is_null() ? json() : json{{"name", c.planned["name"]}}));
  // An arbitrary marker; the last check expects it back in every case, failed operations included.
  req.planned_private = "opaque";
  if (c.planned_identity) {
    req.planned_identity = Identity(*c.planned_identity);
  }
  auto resp = server->ApplyResourceChange(base::Context::Background(), req);

  value::Value state = testing::Decode(resp.new_state, ItemType());
  EXPECT_EQ(state, Val(ItemType(), c.want_state)) << types::ValueString(state);
  // This has to stop the test on a mismatch, because the block below dereferences the identity.
  ASSERT_EQ(resp.new_identity.has_value(), c.want_identity.has_value());
  if (c.want_identity) {
    EXPECT_EQ(testing::Decode(resp.new_identity->identity_data, IdType()), Val(IdType(), *c.want_identity));
  }
  EXPECT_EQ(Summaries(resp.diagnostics), c.want_diags);
  EXPECT_EQ(resp.private_state, "opaque");
}

// Googletest accepts only letters, digits and underscores in parameter names, so "delete ends with
// a null state" becomes "delete_ends_with_a_null_state". Names must also be unique, so two cases
// may not differ in punctuation alone: "a-b" and "a b" would both give "a_b".
std::string CaseName(const std::string& s) {
  std::string n;
  for (char ch : s) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplyTest, ::testing::ValuesIn(ApplyCases()),
                         [](const auto& info) { return CaseName(info.param.name); });

// --- Read, import, upgrade ---------------------------------------------------------

TEST(ReadTest, NullStateRemovesTheResourceAndMissingIdentityIsAnError) {
  struct Case {
    std::string name;
    std::function<void(const resource::ReadRequest&, resource::ReadResponse&)> read;
    json want_state;
    // Records presence alone. The case that writes no identity still expects true, because
    // ReadResource encodes an identity whenever the state is not null, even next to the error
    // about it.
    bool want_identity;
    std::vector<std::string> want_diags;
  };
  // Used as the stored state of every case, and again as the expected result where Read writes
  // nothing.
  json state = {{"id", "i-1"}, {"name", "a"}, {"status", "ready"}};
  std::vector<Case> cases = {
      {"gone", [](const auto&, auto& resp) { resp.State.RemoveResource(); }, nullptr, false, {}},
      {"refreshed with identity",
       [](const auto&, auto& resp) {
         // Changes one attribute of the state the response started with; id and name are expected
         // to come through untouched.
         resp.Diagnostics.Append(resp.State.SetAttribute(path::Root("status"), "busy"));
         resp.Diagnostics.Append(resp.Identity.Set(IdentityModel{types::StringValue("i-1")}));
       },
       {{"id", "i-1"}, {"name", "a"}, {"status", "busy"}},
       true,
       {}},
      {"no identity written", [](const auto&, auto&) {}, state, true,
       {"Error: Missing Resource Identity After Read"}},
  };
  for (const Case& c : cases) {
    // The hook refers to the loop's case by reference, which holds because the server is created
    // and used within the same iteration.
    auto server = ItemServer([&](auto& r) { r.read = c.read; });
    tfprotov6::ReadResourceRequest req;
    req.type_name = "fake_item";
    // No current identity is sent along. The refreshed case can therefore introduce "i-1" without
    // being taken for a changed identity.
    req.current_state = DV(Val(ItemType(), state));
    req.private_state = "opaque";
    auto resp = server->ReadResource(base::Context::Background(), req);
    EXPECT_EQ(testing::Decode(resp.new_state, ItemType()), Val(ItemType(), c.want_state)) << c.name;
    EXPECT_EQ(resp.new_identity.has_value(), c.want_identity) << c.name;
    EXPECT_EQ(Summaries(resp.diagnostics), c.want_diags) << c.name;
    EXPECT_EQ(resp.private_state, "opaque") << c.name;
  }
}

TEST(ImportTest, ByIdentifierOrByIdentityOnANullState) {
  auto import = [](const resource::ImportStateRequest& req, resource::ImportStateResponse& resp) {
    std::string id = req.ID;
    // An empty ID means the import was asked for by identity, so the id is taken from there
    // instead.
    if (id.empty()) {
      IdentityModel identity;
      resp.Diagnostics.Append(req.Identity.Get(&identity));
      id = identity.Id.ValueString();
    }
    // For "none" the hook writes nothing and reports nothing. The state stays null, and it is the
    // server that must turn this into an error.
    if (id != "none") {
      // The state is null before this call, so setting one attribute has to create the object
      // around it.
      resp.Diagnostics.Append(resp.State.SetAttribute(path::Root("id"), id));
    }
  };
  struct Case {
    std::string name;
    std::string id;
    std::optional<json> identity;
    json want_state;
    std::vector<std::string> want_diags;
  };
  std::vector<Case> cases = {
      {"by identifier", "i-7", std::nullopt, {{"id", "i-7"}}, {}},
      {"by identity", "", json{{"id", "i-8"}}, {{"id", "i-8"}}, {}},
      {"nothing set", "none", std::nullopt, nullptr, {"Error: Missing Resource Import State"}},
  };
  for (const Case& c : cases) {
    auto server = ItemServer([&](auto& r) { r.import_state = import; });
    tfprotov6::ImportResourceStateRequest req;
    req.type_name = "fake_item";
    req.id = c.id;
    // Without this the identity field stays unset, which is how an import by identifier arrives.
    if (c.identity) {
      req.identity = Identity(*c.identity);
    }
    auto resp = server->ImportResourceState(base::Context::Background(), req);
    EXPECT_EQ(Summaries(resp.diagnostics), c.want_diags) << c.name;
    // The expected diagnostics decide which shape to check: one imported resource when none are
    // expected, and an empty list otherwise.
    if (c.want_diags.empty()) {
      // Stops the test on a wrong count, since the next lines index the first element.
      ASSERT_EQ(resp.imported_resources.size(), 1u) << c.name;
      EXPECT_EQ(resp.imported_resources[0].type_name, "fake_item");
      EXPECT_EQ(testing::Decode(resp.imported_resources[0].state, ItemType()), Val(ItemType(), c.want_state));
      ASSERT_TRUE(resp.imported_resources[0].identity.has_value());
      // The hook does not write an identity, so this value must stem from the request: "i-8" comes
      // back as sent. For an import by identifier the identity is present but null.
      EXPECT_EQ(testing::Decode(resp.imported_resources[0].identity->identity_data, IdType()),
                Val(IdType(), c.identity ? *c.identity : json()));
    } else {
      EXPECT_TRUE(resp.imported_resources.empty());
    }
  }
}

TEST(UpgradeTest, ReReadsPrettyJSONWithTheCurrentSchema) {
  auto server = ItemServer([](auto&) {});
  tfprotov6::UpgradeResourceStateRequest req;
  req.type_name = "fake_item";
  // ItemSchema sets no version, and 0 is accepted as current, so the stored JSON is read again
  // with the schema as it stands.
  req.version = 0;
  // Line breaks and spaces must not matter. The key the schema does not know is dropped rather
  // than refused, and status, absent from the JSON, comes out null.
  req.raw_state.json = "{\n  \"id\": \"i-1\",\n  \"name\": \"a\",\n  \"removed_long_ago\": [1, 2]\n}";
  auto resp = server->UpgradeResourceState(base::Context::Background(), req);
  EXPECT_EQ(Summaries(resp.diagnostics), std::vector<std::string>{});
  EXPECT_EQ(testing::Decode(resp.upgraded_state, ItemType()),
            Val(ItemType(), {{"id", "i-1"}, {"name", "a"}, {"status", nullptr}}));

  // The same raw state is sent again with only the version changed, so the error can come from
  // nothing but the version.
  req.version = 3;
  resp = server->UpgradeResourceState(base::Context::Background(), req);
  EXPECT_EQ(Summaries(resp.diagnostics), std::vector<std::string>{"Error: Unable to Upgrade Resource State"});
}

// --- validation --------------------------------------------------------------------

TEST(ValidateTest, ValidatorsAndTheResourcesOwnCheckWithUnknownsNeverAnError) {
  struct Case {
    std::string name;
    json config;
    // The order counts. The resource's own warning comes first and appears in every case, so its
    // check runs even when an attribute is refused.
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"valid", {{"name", "a"}}, {"Warning: checked"}},
      {"one-of refused",
       {{"name", "c"}},
       {"Warning: checked", "Error: Invalid Attribute Value Match @name"}},
      {"unknown passes", {{"name", "(unknown)"}}, {"Warning: checked"}},
      {"required missing",
       {{"name", nullptr}},
       {"Warning: checked", "Error: Missing Configuration for Required Attribute @name"}},
      {"read-only set",
       {{"name", "a"}, {"status", "x"}},
       {"Warning: checked", "Error: Invalid Configuration for Read-Only Attribute @status"}},
  };
  for (const Case& c : cases) {
    auto server = ItemServer([](auto& r) {
      // A warning rather than an error, so it shows that the hook ran without making the
      // configuration invalid.
      r.validate_config = [](const auto&, auto& resp) { resp.Diagnostics.AddWarning("checked", ""); };
    });
    tfprotov6::ValidateResourceConfigRequest req;
    req.type_name = "fake_item";
    req.config = DV(Val(ItemType(), c.config));
    auto resp = server->ValidateResourceConfig(base::Context::Background(), req);
    EXPECT_EQ(Summaries(resp.diagnostics), c.want) << c.name;
  }
  // This resource has no check of its own, so the refusal of "c" stands alone and its full text
  // can be compared.
  auto server = ItemServer([](auto&) {});
  tfprotov6::ValidateResourceConfigRequest req;
  req.type_name = "fake_item";
  req.config = DV(Val(ItemType(), {{"name", "c"}}));
  auto resp = server->ValidateResourceConfig(base::Context::Background(), req);
  ASSERT_EQ(resp.diagnostics.size(), 1u);
  EXPECT_EQ(resp.diagnostics[0].detail, "Value must be one of: [\"a\" \"b\" \"partial\"], got: \"c\"");
}

// The provider block, the resource "fake_thing" and the data source
// "fake_thing", all of schema `s`; the resource's own check warns "checked".
std::unique_ptr<tfprotov6::ProviderServer> ServerWithSchemaEverywhere(const schema::Schema& s) {
  // The schema is captured by value at each level, so every factory and hook owns a copy and the
  // caller's reference need not outlive the call.
  return testing::NewServer([s](testing::FakeProvider& p) {
    p.schema = [s](auto& resp) { resp.Schema = s; };
    p.resources = {[s]() -> std::unique_ptr<resource::Resource> {
      auto r = std::make_unique<testing::FakeResource>();
      r->schema = [s](auto& resp) { resp.Schema = s; };
      // Only the resource gets this warning. Tests use it to see whether the resource's own check
      // was reached, which a count of errors alone would not show.
      r->validate_config = [](const auto&, auto& resp) { resp.Diagnostics.AddWarning("checked", ""); };
      return r;
    }};
    p.data_sources = {[s]() -> std::unique_ptr<datasource::DataSource> {
      auto d = std::make_unique<testing::FakeDataSource>();
      d->schema = [s](auto& resp) { resp.Schema = s; };
      return d;
    }};
  });
}

// The three results are kept apart so that a test can demand the same errors from each and see
// which one differs.
struct Validated {
  tfprotov6::Diagnostics resource, data_source, provider;
};

// `config` validated as the resource's, the data source's and the provider block's.
Validated ValidateEverywhere(tfprotov6::ProviderServer& server, const tfprotov6::DynamicValue& config) {
  // The same encoded configuration goes into all three requests. This works because
  // ServerWithSchemaEverywhere gives the resource, the data source and the provider block one
  // schema.
  tfprotov6::ValidateResourceConfigRequest rreq;
  rreq.type_name = "fake_thing";
  rreq.config = config;
  tfprotov6::ValidateDataResourceConfigRequest dreq;
  dreq.type_name = "fake_thing";
  dreq.config = config;
  tfprotov6::ValidateProviderConfigRequest preq;
  preq.config = config;
  return {server.ValidateResourceConfig(base::Context::Background(), rreq).diagnostics,
          server.ValidateDataResourceConfig(base::Context::Background(), dreq).diagnostics,
          server.ValidateProviderConfig(base::Context::Background(), preq).diagnostics};
}

// "summary @path: detail" of each error.
std::vector<std::string> Errors(const tfprotov6::Diagnostics& diags) {
  std::vector<std::string> out;
  // Read by index next to diags, so it relies on Summaries giving one entry for each diagnostic in
  // the same order.
  const std::vector<std::string> summaries = Summaries(diags);
  for (size_t i = 0; i < diags.size(); ++i) {
    if (diags[i].severity == tfprotov6::Severity::kError) {
      // Cuts the leading "Error: " and adds the detail. "Error: Invalid Attribute Value @big" with
      // its detail becomes "Invalid Attribute Value @big: Value 1.5 is not an integer." Warnings
      // are skipped, so the "checked" warning does not appear.
      out.push_back(summaries[i].substr(std::string("Error: ").size()) + ": " + diags[i].detail);
    }
  }
  return out;
}

TEST(ValidateTest, ANumberAnIntegerAttributeCannotHoldIsOneErrorOnItsPath) {
  // Integers in each place they can occur: top level, a nested object, a list of objects and a
  // list of plain numbers. With Int32Range a 64-bit attribute accepts only 32-bit values, so
  // replicas and storage.size must fail where big would pass.
  const schema::Schema numbers{.Attributes = {
      {"big", schema::Int64Attribute{.Optional = true}},
      {"replicas", schema::Int64Attribute{.Optional = true, .Validators = {validators::Int64OneOf({1, 3})},
                                          .Int32Range = true}},
      {"count", schema::Int32Attribute{.Optional = true}},
      {"storage", schema::SingleNestedAttribute{
                      .Attributes = {{"size", schema::Int64Attribute{.Optional = true, .Int32Range = true}}},
                      .Optional = true}},
      {"disks", schema::ListNestedAttribute{
                    .NestedObject = {.Attributes = {{"size", schema::Int64Attribute{.Optional = true}}}},
                    .Optional = true}},
      {"ports", schema::ListAttribute{.ElementType = value::Type::Number(), .Optional = true}},
  }};
  struct Case {
    std::string name;
    json config;
    std::string want;  // "@path: detail", empty when valid
  };
  // Most numbers are written as strings because a JSON number with a fraction or beyond 64 bits
  // would pass through a double and lose digits. The limits are tested from both sides:
  // 9223372036854775807 is the largest 64-bit value, so ...808 must fail, while
  // -9223372036854775808 just fits. "2.0" passes because its value is whole, and "1e19" is
  // reported written out in full. For replicas, 1.5 is also outside the one-of list, yet one error
  // is expected, so the validators must not run on it.
  std::vector<Case> cases = {
      {"64-bit fraction", {{"big", "1.5"}}, "@big: Value 1.5 is not an integer."},
      {"fraction beyond a double's digits", {{"big", "0.10000000000000000001"}},
       "@big: Value 0.10000000000000000001 is not an integer."},
      {"64-bit above", {{"big", "9223372036854775808"}},
       "@big: Value 9223372036854775808 cannot be represented as a 64-bit integer."},
      {"64-bit below", {{"big", "-9223372036854775809"}},
       "@big: Value -9223372036854775809 cannot be represented as a 64-bit integer."},
      {"64-bit bounds and integral decimals", {{"big", "-9223372036854775808"}, {"storage", {{"size", "2.0"}}}}, ""},
      {"32-bit fraction, its one-of not asked", {{"replicas", "1.5"}}, "@replicas: Value 1.5 is not an integer."},
      {"32-bit above", {{"replicas", "2147483648"}},
       "@replicas: Value 2147483648 cannot be represented as a 32-bit integer."},
      {"32-bit attribute below", {{"count", "-2147483649"}},
       "@count: Value -2147483649 cannot be represented as a 32-bit integer."},
      {"32-bit bounds", {{"count", "-2147483648"}, {"storage", {{"size", "2147483647"}}}}, ""},
      {"nested object", {{"storage", {{"size", "4294967296"}}}},
       "@storage.size: Attribute storage.size: Value 4294967296 cannot be represented as a 32-bit integer."},
      {"list of objects", {{"disks", {{{"size", 1}}, {{"size", "2.5"}}}}},
       "@disks[1].size: Attribute disks[1].size: Value 2.5 is not an integer."},
      {"list of numbers", {{"ports", {"80", "1e19"}}},
       "@ports[1]: Value 10000000000000000000 cannot be represented as a 64-bit integer."},
      {"unknown", {{"big", "(unknown)"}, {"ports", {"(unknown)"}}}, ""},
  };
  // One server serves every case, since validation leaves nothing behind that a later case could
  // see.
  auto server = ServerWithSchemaEverywhere(numbers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Adds the common summary in front, giving for instance "Invalid Attribute Value @big: Value
    // 1.5 is not an integer." An empty want stands for no errors, not for an empty message.
    const std::vector<std::string> want =
        c.want.empty() ? std::vector<std::string>{} : std::vector{"Invalid Attribute Value " + c.want};
    const Validated v = ValidateEverywhere(*server, DV(Val(numbers.Type(), c.config)));
    EXPECT_EQ(Errors(v.resource), want);
    // The resource's own check runs only when every number fits: one diagnostic either way.
    ASSERT_EQ(v.resource.size(), 1u);
    // Tells apart the two ways of having one diagnostic: the warning from the resource's check, or
    // the number error that kept the check from running.
    EXPECT_EQ(v.resource[0].summary, c.want.empty() ? "checked" : "Invalid Attribute Value");
    EXPECT_EQ(Errors(v.data_source), want);
    EXPECT_EQ(Errors(v.provider), want);
  }
}

// Terraform shows a diagnostic inside a nested attribute on the block's first
// line, without its path: the path still goes with it, and the detail names it.
TEST(ValidateTest, ADiagnosticInsideANestedAttributeNamesItsPathInTheDetail) {
  // Builds the same attribute for three depths of the schema, so a difference in the expected text
  // can come only from where it sits.
  const auto scope = [] {
    return schema::StringAttribute{.Optional = true, .Validators = {validators::StringOneOf({"PUBLIC", "QNA"})}};
  };
  const schema::Schema s{.Attributes = {
      {"access_scope", scope()},
      {"acl", schema::ListAttribute{.ElementType = value::Type::Number(), .Optional = true}},
      {"network", schema::SingleNestedAttribute{.Attributes = {{"access_scope", scope()}}, .Optional = true}},
      {"rules", schema::ListNestedAttribute{.NestedObject = {.Attributes = {{"access_scope", scope()}}},
                                            .Optional = true}},
  }};
  // The refusal is the same at each depth; the cases below add the path in front of it where one
  // is expected.
  const std::string refused = "Value must be one of: [\"PUBLIC\" \"QNA\"], got: \"SECRET\"";
  struct Case {
    std::string name;
    json config;
    std::string want;
  };
  // The prefix depends on nesting inside another attribute, not on how long the path is: acl[1]
  // gets none, while network.access_scope does. In the list of objects the first element is valid
  // and the second is not, so the index must be the real position, counted from zero.
  const std::vector<Case> cases = {
      {"top level: Terraform shows the attribute", {{"access_scope", "SECRET"}},
       "Invalid Attribute Value Match @access_scope: " + refused},
      {"an element of a top-level list: Terraform shows the element", {{"acl", {"1", "1.5"}}},
       "Invalid Attribute Value @acl[1]: Value 1.5 is not an integer."},
      {"nested object", {{"network", {{"access_scope", "SECRET"}}}},
       "Invalid Attribute Value Match @network.access_scope: Attribute network.access_scope: " + refused},
      {"list of nested objects", {{"rules", {{{"access_scope", "QNA"}}, {{"access_scope", "SECRET"}}}}},
       "Invalid Attribute Value Match @rules[1].access_scope: Attribute rules[1].access_scope: " + refused},
  };
  auto server = ServerWithSchemaEverywhere(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Validated v = ValidateEverywhere(*server, DV(Val(s.Type(), c.config)));
    // The vector holds exactly one error, so a refusal reported twice would fail here too.
    EXPECT_EQ(Errors(v.resource), std::vector{c.want});
    EXPECT_EQ(Errors(v.data_source), std::vector{c.want});
    EXPECT_EQ(Errors(v.provider), std::vector{c.want});
  }
}

TEST(ValidateTest, UnknownTypeNamesGetADiagnostic) {
  auto server = ItemServer([](auto&) {});
  tfprotov6::ValidateResourceConfigRequest rreq;
  // The item server registers one resource, "fake_item", so this name has no match.
  rreq.type_name = "fake_nothing";
  auto rresp = server->ValidateResourceConfig(base::Context::Background(), rreq);
  ASSERT_EQ(rresp.diagnostics.size(), 1u);
  EXPECT_EQ(rresp.diagnostics[0].summary, "Resource Type Not Found");
  EXPECT_EQ(rresp.diagnostics[0].detail, "No resource type named \"fake_nothing\" was found in the provider.");
  // The byte 0xff cannot occur in UTF-8. The name is repeated in the diagnostic, which has to be
  // valid text, so it is expected with U+FFFD, the bytes EF BF BD, in its place.
  rreq.type_name = "fake_\xff";
  rresp = server->ValidateResourceConfig(base::Context::Background(), rreq);
  ASSERT_EQ(rresp.diagnostics.size(), 1u);
  EXPECT_EQ(rresp.diagnostics[0].detail, "No resource type named \"fake_\xEF\xBF\xBD\" was found in the provider.");
  // This server registers no data sources. The read must answer with a diagnostic as well, under a
  // summary of its own.
  tfprotov6::ReadDataSourceRequest dreq;
  dreq.type_name = "fake_nothing";
  auto dresp = server->ReadDataSource(base::Context::Background(), dreq);
  EXPECT_EQ(Summaries(dresp.diagnostics), std::vector<std::string>{"Error: Data Source Type Not Found"});
}

// --- provider ----------------------------------------------------------------------

schema::Schema ProviderSchema() {
  // The two attributes exclude each other and each carries its own validator, so setting both
  // gives an error on both paths. Region also has a deprecation message and a description with an
  // invalid UTF-8 byte, for the schema test to look at.
  return schema::Schema{.Attributes = {
      {"region", schema::StringAttribute{.Optional = true,
                                         .Description = "bad \xff text",
                                         .DeprecationMessage = "Use default_region.",
                                         .Validators = {validators::StringConflictsWith(
                                             {path::MatchRoot("default_region")})}}},
      {"default_region", schema::StringAttribute{.Optional = true,
                                                 .Validators = {validators::StringConflictsWith(
                                                     {path::MatchRoot("region")})}}},
  }};
}

TEST(ProviderTest, SchemaCapabilitiesAndRepairedText) {
  auto server = testing::NewServer([](testing::FakeProvider& p) {
    p.schema = [](auto& resp) { resp.Schema = ProviderSchema(); };
  });
  auto resp = server->GetProviderSchema(base::Context::Background(), {});
  EXPECT_TRUE(resp.server_capabilities.plan_destroy);
  EXPECT_TRUE(resp.server_capabilities.get_provider_schema_optional);
  EXPECT_TRUE(resp.diagnostics.empty());
  ASSERT_EQ(resp.provider.block.attributes.size(), 2u);
  // Region is declared first but expected at index 1, behind default_region: the response does not
  // follow the order of declaration.
  const auto& region = resp.provider.block.attributes[1];
  EXPECT_EQ(region.name, "region");
  // The invalid byte 0xff has been replaced by U+FFFD, and the text around it is unchanged.
  EXPECT_EQ(region.description, "bad \xEF\xBF\xBD text");
  EXPECT_TRUE(region.deprecated);
  // The type is sent as JSON, so the quotes are part of the value.
  EXPECT_EQ(region.type, "\"string\"");
}

TEST(ProviderTest, ConflictsWithAndDeprecationOnTheProviderBlock) {
  auto server = testing::NewServer([](testing::FakeProvider& p) {
    p.schema = [](auto& resp) { resp.Schema = ProviderSchema(); };
  });
  value::Type type = ProviderSchema().Type();
  struct Case {
    std::string name;
    json config;
    std::vector<std::string> want;
  };
  value::Refinements not_null{.is_null = false, .string_prefix = std::nullopt};
  // Deprecation is reported whenever region is set, whether or not it also conflicts, and comes
  // after the errors. With both set, the error on default_region precedes the one on region. An
  // unknown default_region is no conflict, because it may still turn out null.
  std::vector<Case> cases = {
      {"region alone", {{"region", "eu01"}}, {"Warning: Attribute Deprecated @region"}},
      {"default_region alone", {{"default_region", "eu01"}}, {}},
      {"both",
       {{"region", "eu01"}, {"default_region", "eu01"}},
       {"Error: Invalid Attribute Combination @default_region", "Error: Invalid Attribute Combination @region",
        "Warning: Attribute Deprecated @region"}},
      {"other unknown", {{"region", "eu01"}, {"default_region", "(unknown)"}},
       {"Warning: Attribute Deprecated @region"}},
  };
  for (const Case& c : cases) {
    tfprotov6::ValidateProviderConfigRequest req;
    req.config = DV(Val(type, c.config));
    auto resp = server->ValidateProviderConfig(base::Context::Background(), req);
    EXPECT_EQ(Summaries(resp.diagnostics), c.want) << c.name;
  }
  tfprotov6::ValidateProviderConfigRequest req;
  req.config = DV(Val(type, {{"region", "eu01"}, {"default_region", "eu01"}}));
  auto resp = server->ValidateProviderConfig(base::Context::Background(), req);
  // The first diagnostic sits on default_region, and its text names the other attribute, region,
  // as the one that cannot be specified.
  EXPECT_EQ(resp.diagnostics[0].detail, "Attribute \"region\" cannot be specified when \"default_region\" is specified");
}

TEST(ProviderTest, ConfigureHandsTheDataToEveryLaterResource) {
  // Atomic because the threads below run the resource's configure hook at the same time. Both
  // counters are declared before the server whose hooks refer to them, so they outlive it.
  std::atomic<int> seen_empty{0};
  std::atomic<int> seen_data{0};
  auto server = testing::NewServer([&](testing::FakeProvider& p) {
    p.schema = [](auto& resp) { resp.Schema = ProviderSchema(); };
    p.configure = [](const provider::ConfigureRequest& req, provider::ConfigureResponse& resp) {
      types::String region;
      resp.Diagnostics.Append(req.Config.GetAttribute(path::Root("default_region"), &region));
      // The data is stored as a std::string on purpose: the any_cast in the resource must name
      // exactly the stored type, or it throws. With default_region "eu01" the text is "data:eu01".
      resp.ResourceData = std::string("data:" + region.ValueString());
    };
    p.resources = {[&] {
      auto r = std::make_unique<testing::FakeResource>();
      r->type_suffix = "_item";
      r->schema = [](resource::SchemaResponse& resp) { resp.Schema = ItemSchema(); };
      r->configure = [&](const resource::ConfigureRequest& req, resource::ConfigureResponse&) {
        // Before the provider is configured the data is an empty std::any. Testing for that first
        // keeps the any_cast below from throwing.
        if (!req.ProviderData.has_value()) {
          ++seen_empty;
        } else if (std::any_cast<std::string>(req.ProviderData) == "data:eu01") {
          ++seen_data;
        }
      };
      return r;
    }};
  });
  tfprotov6::ValidateResourceConfigRequest vreq;
  vreq.type_name = "fake_item";
  vreq.config = DV(Val(ItemType(), {{"name", "a"}}));
  // Runs before ConfigureProvider, so the resource is configured without data. The response is not
  // looked at, as the counter tells what happened.
  server->ValidateResourceConfig(base::Context::Background(), vreq);
  EXPECT_EQ(seen_empty.load(), 1);

  tfprotov6::ConfigureProviderRequest creq;
  creq.config = DV(Val(ProviderSchema().Type(), {{"default_region", "eu01"}}));
  EXPECT_TRUE(server->ConfigureProvider(base::Context::Background(), creq).diagnostics.empty());

  // Eight validations run at once against one server, sharing a request they only read. Each
  // should create and configure its own resource with the data stored by ConfigureProvider.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { server->ValidateResourceConfig(base::Context::Background(), vreq); });
  }
  for (auto& t : threads) {
    // Joining first makes the count final, and a std::thread destroyed while still joinable would
    // end the program.
    t.join();
  }
  // Exactly 8: a lower count means a call missed the data, a higher one that a resource was
  // configured more than once.
  EXPECT_EQ(seen_data.load(), 8);
}

// What the configuration, plan, state and the provider block hold in
// sensitive attributes are secrets of every call, which its error texts hide.
TEST(ProviderTest, EveryCallHoldsTheSensitiveValuesItWorksOn) {
  // Region is not sensitive, so its value "eu01" must stay out of the lists checked below.
  const schema::Schema provider{.Attributes = {
      {"region", schema::StringAttribute{.Optional = true}},
      {"token", schema::StringAttribute{.Optional = true, .Sensitive = true}},
  }};
  // Sensitive values in each position the collection has to reach: a plain attribute, a whole
  // list, one attribute of a nested object and one attribute in a list of objects. The user beside
  // uri is not sensitive and must be left out.
  const schema::Schema item{.Attributes = {
      {"id", schema::StringAttribute{.Computed = true}},
      {"password", schema::StringAttribute{.Optional = true, .Computed = true, .Sensitive = true}},
      {"keys", schema::ListAttribute{.ElementType = value::Type::String(), .Optional = true, .Sensitive = true}},
      {"login", schema::SingleNestedAttribute{
                    .Attributes = {{"user", schema::StringAttribute{.Optional = true}},
                                   {"uri", schema::StringAttribute{.Optional = true, .Sensitive = true}}},
                    .Optional = true}},
      {"grants", schema::ListNestedAttribute{
                     .NestedObject = {.Attributes = {{"secret", schema::StringAttribute{.Optional = true,
                                                                                        .Sensitive = true}}}},
                     .Optional = true}},
  }};
  // Gets one entry each time the context hook runs. A plain vector will do, because the requests
  // are made one after another.
  std::vector<std::vector<std::string>> seen;
  auto server = testing::NewServer([&](testing::FakeProvider& p) {
    p.schema = [&](auto& resp) { resp.Schema = provider; };
    p.resources = {[&] {
      auto r = std::make_unique<testing::FakeResource>();
      r->type_suffix = "_item";
      r->schema = [&](resource::SchemaResponse& resp) { resp.Schema = item; };
      r->context = [&](const base::Context& ctx) { seen.push_back(base::SecretsOf(ctx)); };
      // Takes the plan over unchanged. This is valid only because the planned state below contains
      // no unknowns.
      r->create = [](const auto& req, auto& resp) { resp.State.SetRaw(req.Plan.Raw()); };
      return r;
    }};
  });
  tfprotov6::ConfigureProviderRequest creq;
  creq.config = DV(Val(provider.Type(), {{"region", "eu01"}, {"token", "provider-token"}}));
  ASSERT_TRUE(server->ConfigureProvider(base::Context::Background(), creq).diagnostics.empty());

  // The second grant has a null secret, which must add no entry. The uri contains the word
  // "shown", but it counts as one secret in full, while the user "shown" is none.
  const json config = {{"password", "pw-1"}, {"keys", {"k-1", "k-2"}},
                       {"login", {{"user", "shown"}, {"uri", "db://shown:pw-2@h"}}},
                       {"grants", {{{"secret", "g-1"}}, {{"secret", nullptr}}}}};
  tfprotov6::ApplyResourceChangeRequest areq;
  areq.type_name = "fake_item";
  areq.config = DV(Val(item.Type(), config));
  // A null value of the item's type, so this is a create and the prior state adds no secrets.
  areq.prior_state = DV(value::Value::Null(item.Type()));
  json planned = config;
  // The computed id is given a known value; apart from it the plan equals the configuration and so
  // yields the same secrets a second time.
  planned["id"] = "i-1";
  areq.planned_state = DV(Val(item.Type(), planned));
  EXPECT_EQ(Summaries(server->ApplyResourceChange(base::Context::Background(), areq).diagnostics),
            std::vector<std::string>{});

  tfprotov6::ReadResourceRequest rreq;
  rreq.type_name = "fake_item";
  // Password is the only sensitive attribute set here, so the read should see one secret besides
  // the provider's token.
  rreq.current_state = DV(Val(item.Type(), {{"id", "i-1"}, {"password", "pw-3"}}));
  server->ReadResource(base::Context::Background(), rreq);

  // Ordered by attribute name, not by declaration: grants, keys, login, password. Elements of a
  // list keep their order.
  const std::vector<std::string> fromConfig = {"g-1", "k-1", "k-2", "db://shown:pw-2@h", "pw-1"};
  // The provider's token leads, then the configuration's five values, then the plan's five, making
  // 11 entries. Repeats are expected to stay, so the list must match entry for entry.
  std::vector<std::string> create = {"provider-token"};
  create.insert(create.end(), fromConfig.begin(), fromConfig.end());  // the configuration
  create.insert(create.end(), fromConfig.begin(), fromConfig.end());  // the plan
  // One entry from the create and one from the read. It must stop the test on a mismatch, since
  // both are indexed next.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], create);
  EXPECT_EQ(seen[1], (std::vector<std::string>{"provider-token", "pw-3"}));
}

TEST(ProviderTest, MetadataFunctionsAndMove) {
  auto server = ItemServer([](auto&) {});
  auto meta = server->GetMetadata(base::Context::Background(), {});
  EXPECT_EQ(meta.resources, std::vector<std::string>{"fake_item"});
  EXPECT_TRUE(meta.server_capabilities.get_provider_schema_optional);
  EXPECT_TRUE(server->GetFunctions(base::Context::Background(), {}).diagnostics.empty());
  tfprotov6::MoveResourceStateRequest mreq;
  mreq.target_type_name = "fake_item";
  // A source type the item resource makes no provision for, so the move must be refused with a
  // diagnostic.
  mreq.source_type_name = "other_item";
  auto move = server->MoveResourceState(base::Context::Background(), mreq);
  EXPECT_EQ(Summaries(move.diagnostics), std::vector<std::string>{"Error: Unable to Move Resource State"});
  auto ids = server->GetResourceIdentitySchemas(base::Context::Background(), {});
  // Checked before the lookup below, because operator[] on a map would insert an empty schema for
  // a missing key, and indexing its attributes would then be undefined.
  ASSERT_EQ(ids.identity_schemas.count("fake_item"), 1u);
  EXPECT_TRUE(ids.identity_schemas["fake_item"].identity_attributes[0].required_for_import);
}

}  // namespace
}  // namespace framework::server
