// PlanResourceChange against a fake resource: a table of named cases, each
// comparing the whole response (planned state, requires_replace, diagnostics).

#include <gtest/gtest.h>

#include "framework/defaults/defaults.h"
#include "framework/planmodifiers/planmodifiers.h"
#include "framework/server/server_test_support.h"
#include "framework/types/primitive.h"

namespace framework::server {
namespace {

using testing::DV;
using testing::Val;
using nlohmann::json;

// Combines the attribute traits that planning treats differently: computed with and without
// UseStateForUnknown, defaults at the top level and inside a list, replacement at the top level
// and inside an object, and a computed object. Proposed lists the computed names by hand, so a
// computed attribute added here must be added there too.
schema::Schema ThingSchema() {
  using namespace schema;
  // `size` lists this modifier before `replace`, and the order matters. On an unrelated update its
  // unknown value is first set back to 10, and RequiresReplace then sees no change. The other way
  // round it would compare unknown with 10 and ask for a replacement.
  auto usfu = planmodifiers::UseStateForUnknown();
  auto replace = planmodifiers::RequiresReplace();
  return Schema{.Attributes = {
      {"id", StringAttribute{.Computed = true, .PlanModifiers = {usfu}}},
      {"name", StringAttribute{.Required = true}},
      {"zone", StringAttribute{.Optional = true, .Computed = true, .PlanModifiers = {replace},
                               .Default = defaults::StaticString("z1")}},
      {"note", StringAttribute{.Optional = true}},
      {"status", StringAttribute{.Computed = true}},
      {"size", Int64Attribute{.Optional = true, .Computed = true, .PlanModifiers = {usfu, replace}}},
      {"tags", ListAttribute{.ElementType = value::Type::String(), .Optional = true}},
      {"storage", SingleNestedAttribute{.Attributes = {
                                            {"class", StringAttribute{.Required = true, .PlanModifiers = {replace}}},
                                            {"size", Int64Attribute{.Optional = true, .Computed = true,
                                                                    .PlanModifiers = {usfu}}},
                                            {"host", StringAttribute{.Computed = true}},
                                        },
                                        .Optional = true}},
      {"info", SingleNestedAttribute{.Attributes = {{"addr", StringAttribute{.Computed = true}}}, .Computed = true}},
      {"disks", ListNestedAttribute{.NestedObject = {.Attributes = {
                                        {"name", StringAttribute{.Required = true}},
                                        {"kind", StringAttribute{.Optional = true, .Computed = true,
                                                                 .Default = defaults::StaticString("ssd")}},
                                        {"uid", StringAttribute{.Computed = true, .PlanModifiers = {usfu}}},
                                    }},
                                    .Optional = true}},
  }};
}

// Computed once and shared, so the request values, the decoded plan and the expected plan all use
// one type.
const value::Type& ThingType() {
  static const value::Type t = ThingSchema().Type();
  return t;
}

// A created thing as it sits in state.
json Existing() {
  // `note` and `tags` are left out because no case gives them a value. The id "t-1", size 10 and
  // host "h1" are the values to look for when a case expects state to be kept.
  return {{"id", "t-1"},
          {"name", "a"},
          {"zone", "z1"},
          {"status", "ready"},
          {"size", 10},
          {"storage", {{"class", "gold"}, {"size", 5}, {"host", "h1"}}},
          {"info", {{"addr", "10.0.0.1"}}},
          {"disks", json::array({{{"name", "d0"}, {"kind", "ssd"}, {"uid", "u0"}}})}};
}

// What Terraform proposes: the configuration, with computed attributes the
// configuration leaves null taken from the prior state.
json Proposed(json config, const json& prior) {
  // A key counts as set when it is present, even with a null value. A null `prior` contains no
  // keys, so on create the configuration comes back unchanged.
  for (const char* computed : {"id", "zone", "status", "size", "info"}) {
    if (!config.contains(computed) && prior.contains(computed)) {
      config[computed] = prior[computed];
    }
  }
  // Members are filled in only when both sides hold an object. A storage of null or "(unknown)" in
  // the configuration is left as it is, while {class: gold} becomes {class: gold, size: 5, host:
  // h1}.
  if (config.contains("storage") && config["storage"].is_object() && prior.contains("storage") &&
      prior["storage"].is_object()) {
    for (const char* computed : {"size", "host"}) {
      if (!config["storage"].contains(computed)) {
        config["storage"][computed] = prior["storage"][computed];
      }
    }
  }
  if (config.contains("disks") && prior.contains("disks")) {
    // Disks are matched by index, and the loop ends with the shorter list, so disks added at the
    // end of the configuration get no prior values.
    for (size_t i = 0; i < config["disks"].size() && i < prior["disks"].size(); ++i) {
      for (const char* computed : {"kind", "uid"}) {
        if (!config["disks"][i].contains(computed)) {
          config["disks"][i][computed] = prior["disks"][i][computed];
        }
      }
    }
  }
  return config;
}

// One row of the table. Values are written as JSON, with the text "(unknown)" standing for an
// unknown value, and the three `want_` fields together describe the whole expected response.
struct PlanCase {
  std::string name;
  json config{};                     // null: destroy
  json prior{};                      // null: create
  // Destroy cases must set this to a null json. Proposed would assign prior values into the null
  // configuration and so turn it into an object, which no longer means destroy.
  std::optional<json> proposed{};    // defaults to Proposed(config, prior)
  // Becomes the fake resource's ModifyPlan hook; cases about the schema-driven steps leave it
  // empty.
  std::function<void(const resource::ModifyPlanRequest&, resource::ModifyPlanResponse&)> modify_plan{};
  json want_planned{};
  // Paths in the form PathText gives, compared in order, so they must be listed sorted.
  std::vector<std::string> want_replace{};
  // Severity and summary of each diagnostic, such as "Warning: destroying"; the detail text is not
  // part of the comparison.
  std::vector<std::string> want_diags{};
};

// Writes an integer key as [n] and puts a dot before each later name, so the steps storage, class
// give "storage.class" and disks, 0, uid give "disks[0].uid".
std::string PathText(const tfprotov6::AttributePath& p) {
  std::string out;
  for (const auto& s : p.steps) {
    out += s.kind == tfprotov6::AttributePathStep::Kind::kElementKeyInt ? "[" + std::to_string(s.index) + "]"
                                                                      : (out.empty() ? "" : ".") + s.name;
  }
  return out;
}

// Works on its own copy, so calls can be nested and `existing` and `config` stay as they were for
// the other cases. The value under `key` is replaced whole, not merged: setting storage to {class:
// silver} drops its other members.
json Changed(json j, const std::string& key, json v) {
  j[key] = std::move(v);
  return j;
}

// Most cases start from one configuration and one state and change a single thing, so the
// difference from `existing` in the expected plan is the effect of that change.
std::vector<PlanCase> Cases() {
  json existing = Existing();
  // Holds only what a user would write. Once Proposed has filled in the computed values it equals
  // the existing state, so using it unchanged means "nothing to do".
  json config = {{"name", "a"},
                 {"storage", {{"class", "gold"}}},
                 {"disks", json::array({{{"name", "d0"}}})}};
  // Take the in-place update, where `name` goes from "a" to "b". `status` and `info` become
  // unknown, as does `storage.host`, while `id`, `size`, `storage.size` and the disk's `uid`
  // return from state through UseStateForUnknown. With the configuration unchanged, `status` stays
  // "ready": computed values may become unknown only when something else differs. On create,
  // `zone` goes from null to "z1" without asking for a replacement, since there is nothing to
  // replace.
  return {
      {.name = "create plans defaults and marks computed attributes unknown",
       .config = {{"name", "a"}, {"disks", json::array({{{"name", "d0"}}})}},
       .prior = nullptr,
       .want_planned = {{"id", "(unknown)"},
                        {"name", "a"},
                        {"zone", "z1"},
                        {"status", "(unknown)"},
                        {"size", "(unknown)"},
                        {"info", "(unknown)"},
                        {"disks", json::array({{{"name", "d0"}, {"kind", "ssd"}, {"uid", "(unknown)"}}})}}},
      {.name = "unchanged configuration plans the prior state",
       .config = config,
       .prior = existing,
       .want_planned = existing},
      {.name = "update in place keeps UseStateForUnknown values and leaves the rest unknown",
       .config = Changed(config, "name", "b"),
       .prior = existing,
       .want_planned = {{"id", "t-1"},
                        {"name", "b"},
                        {"zone", "z1"},
                        {"status", "(unknown)"},
                        {"size", 10},
                        {"storage", {{"class", "gold"}, {"size", 5}, {"host", "(unknown)"}}},
                        {"info", "(unknown)"},
                        {"disks", json::array({{{"name", "d0"}, {"kind", "ssd"}, {"uid", "u0"}}})}}},
      {.name = "a changed RequiresReplace attribute replaces",
       .config = Changed(config, "zone", "z2"),
       .prior = existing,
       .want_planned = Changed(Changed(Changed(Changed(existing, "zone", "z2"), "status", "(unknown)"), "info",
                                       "(unknown)"),
                               "storage", {{"class", "gold"}, {"size", 5}, {"host", "(unknown)"}}),
       .want_replace = {"zone"}},
      {.name = "a change inside a nested attribute replaces at its path",
       .config = Changed(config, "storage", {{"class", "silver"}}),
       .prior = existing,
       .want_planned = Changed(Changed(Changed(existing, "status", "(unknown)"), "info", "(unknown)"), "storage",
                               {{"class", "silver"}, {"size", 5}, {"host", "(unknown)"}}),
       .want_replace = {"storage.class"}},
      {.name = "removing a nested object skips its members' modifiers",
       .config = Changed(config, "storage", nullptr),
       .prior = existing,
       .want_planned = Changed(Changed(Changed(existing, "status", "(unknown)"), "info", "(unknown)"), "storage",
                               nullptr)},
      {.name = "an unknown nested object skips its members' modifiers",
       .config = Changed(config, "storage", "(unknown)"),
       .prior = existing,
       .want_planned = Changed(Changed(Changed(existing, "status", "(unknown)"), "info", "(unknown)"), "storage",
                               "(unknown)")},
      {.name = "an unknown configuration value is not replaced by state",
       .config = Changed(config, "size", "(unknown)"),
       .prior = existing,
       .want_planned = Changed(Changed(Changed(Changed(existing, "size", "(unknown)"), "status", "(unknown)"),
                                       "info", "(unknown)"),
                               "storage", {{"class", "gold"}, {"size", 5}, {"host", "(unknown)"}}),
       .want_replace = {"size"}},
      {.name = "ModifyPlan sees the modified plan; replace paths are sorted and deduplicated",
       .config = Changed(Changed(config, "zone", "z2"), "storage", {{"class", "silver"}}),
       .prior = existing,
       .modify_plan =
           [](const resource::ModifyPlanRequest& req, resource::ModifyPlanResponse& resp) {
             // `id` already reads "t-1" here because the attribute modifiers ran before this hook,
             // so `status` becomes "moving-t-1". Had the hook run first, the id would still be
             // unknown.
             types::String id;
             resp.Diagnostics.Append(req.Plan.GetAttribute(path::Root("id"), &id));
             resp.Diagnostics.Append(resp.Plan.SetAttribute(path::Root("status"), "moving-" + id.ValueString()));
             // Names `zone` twice and out of order. `storage.class` is not in this list yet is
             // still expected, so the server must add these paths to the ones from the attribute
             // modifiers before sorting and removing duplicates: name, storage.class, zone.
             resp.RequiresReplace = {path::Root("zone"), path::Root("name"), path::Root("zone")};
           },
       .want_planned = {{"id", "t-1"},
                        {"name", "a"},
                        {"zone", "z2"},
                        {"status", "moving-t-1"},
                        {"size", 10},
                        {"storage", {{"class", "silver"}, {"size", 5}, {"host", "(unknown)"}}},
                        {"info", "(unknown)"},
                        {"disks", json::array({{{"name", "d0"}, {"kind", "ssd"}, {"uid", "u0"}}})}},
       .want_replace = {"name", "storage.class", "zone"}},
      {.name = "a null prior value is kept",
       .config = Changed(config, "name", "b"),
       .prior = Changed(existing, "size", nullptr),
       .want_planned = Changed(Changed(Changed(Changed(Changed(existing, "name", "b"), "size", nullptr), "status",
                                               "(unknown)"),
                                       "info", "(unknown)"),
                               "storage", {{"class", "gold"}, {"size", 5}, {"host", "(unknown)"}})},
      {.name = "members of a nested object new in the plan stay unknown",
       .config = Changed(config, "name", "b"),
       .prior = Changed(existing, "storage", nullptr),
       .want_planned = Changed(Changed(Changed(Changed(existing, "name", "b"), "status", "(unknown)"), "info",
                                       "(unknown)"),
                               "storage", {{"class", "gold"}, {"size", "(unknown)"}, {"host", "(unknown)"}}),
       .want_replace = {"storage.class"}},
      {.name = "destroy runs only ModifyPlan and stays null",
       .config = nullptr,
       .prior = existing,
       .proposed = json(),
       .modify_plan =
           [](const resource::ModifyPlanRequest& req, resource::ModifyPlanResponse& resp) {
             // The warning shows that the hook runs on destroy as well, and its detail records
             // whether the plan it was given was null.
             resp.Diagnostics.AddWarning("destroying", req.Plan.Raw().IsNull() ? "plan null" : "plan set");
           },
       .want_planned = nullptr,
       .want_diags = {"Warning: destroying"}},
      {.name = "a destroy plan a resource fills in is refused",
       .config = nullptr,
       .prior = existing,
       .proposed = json(),
       .modify_plan =
           [](const resource::ModifyPlanRequest&, resource::ModifyPlanResponse& resp) {
             // Setting one attribute turns the null plan into an object. The case expects an error
             // for that, with the filled-in plan still present in the response.
             resp.Diagnostics.Append(resp.Plan.SetAttribute(path::Root("name"), "x"));
           },
       .want_planned = {{"name", "x"}},
       .want_diags = {"Error: Unexpected Planned Resource State on Destroy"}},
  };
}

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

// Builds a server around one fake resource, sends a single plan request made from the case, and
// compares planned state, replacement paths and diagnostics. It uses EXPECT throughout, so one run
// reports every part that differs.
TEST_P(PlanTest, PlansLikeTheGoFramework) {
  const PlanCase& c = GetParam();
  auto server = testing::NewServer([&](testing::FakeProvider& p) {
    p.resources = {[&] {
      // Each call of the factory makes a new resource. The lambdas hold `c` by reference, which is
      // valid because googletest keeps the parameter alive for the whole test and the server is
      // local to it.
      auto r = std::make_unique<testing::FakeResource>();
      r->schema = [](resource::SchemaResponse& resp) { resp.Schema = ThingSchema(); };
      r->modify_plan = c.modify_plan;
      return r;
    }};
  });
  // The test is whether `proposed` was set, not whether it is null, so the destroy cases' null
  // json is used as given.
  json proposed = c.proposed ? *c.proposed : Proposed(c.config, c.prior);
  tfprotov6::PlanResourceChangeRequest req;
  req.type_name = "fake_thing";
  req.prior_state = DV(Val(ThingType(), c.prior));
  req.proposed_new_state = DV(Val(ThingType(), proposed));
  req.config = DV(Val(ThingType(), c.config));
  // Private data belongs to the provider, and planning has to hand it back unchanged in every
  // case, create and destroy included.
  req.prior_private = "opaque";
  auto resp = server->PlanResourceChange(base::Context::Background(), req);

  value::Value planned = testing::Decode(resp.planned_state, ThingType());
  value::Value want = Val(ThingType(), c.want_planned);
  EXPECT_EQ(planned, want) << "planned: " << types::ValueString(planned) << "\nwant:    " << types::ValueString(want);
  // Kept in the order of the response, so the comparison below checks the sorting as well as the
  // set of paths.
  std::vector<std::string> replace;
  for (const auto& p : resp.requires_replace) {
    replace.push_back(PathText(p));
  }
  EXPECT_EQ(replace, c.want_replace);
  EXPECT_EQ(testing::Summaries(resp.diagnostics), c.want_diags);
  EXPECT_EQ(resp.planned_private, "opaque");
}

// googletest accepts only letters, digits and underscores in parameter names and needs them to be
// distinct. "a null prior value is kept" becomes "a_null_prior_value_is_kept", so two case names
// must differ in more than punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, PlanTest, ::testing::ValuesIn(Cases()), [](const auto& info) {
  std::string n;
  for (char ch : info.param.name) {
    // std::isalnum is undefined for negative values, which a plain `char` may hold, hence the
    // cast.
    n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return n;
});

}  // namespace
}  // namespace framework::server
