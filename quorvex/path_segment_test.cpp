// Which configured texts become a segment of a request's path is found by
// reading: every resource and data source reads, through its real client,
// against a loopback server, with a distinct text in each attribute, and the
// texts that arrive as segments name their attributes; the provider's own
// texts are found as the ones that stand in for an attribute left null. Each
// of those must refuse "", a blank, "." and ".." at plan.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <any>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/datasource/datasource.h"
#include "framework/resource/resource.h"
#include "quorvex/provider.h"
#include "sdk/core/runtime/loopback_server_test_util.h"

namespace quorvex {
namespace {

namespace value = framework::value;
namespace fschema = framework::schema;
using Raw = sdk::core::runtime::testutil::RawServer;

const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

bool Configurable(const fschema::Attribute& a) { return a.IsOptional() || a.IsRequired(); }

// Whether the attribute's refusal says that the value becomes a path segment.
bool SaysPathSegment(const fschema::Attribute& a) {
  for (const auto& v : a.GetValidators()) {
    if (v->Description(Ctx()) == "value must not be empty, blank, \".\" or \"..\"") {
      return true;
    }
  }
  return false;
}

// Whether the attribute's validators refuse "", a blank, "." and "..", each on its own
// in a block of `type` that sets nothing else.
bool RefusesDots(const fschema::Attribute& a, const value::Type& type) {
  std::map<std::string, value::Value> nothing;
  for (const auto& [name, t] : type.Attributes()) {
    nothing.emplace(name, value::Value::Null(t));
  }
  const framework::tfsdk::Config config(type, value::Value::Object(type, std::move(nothing)));
  for (const char* text : {"", "   ", ".", ".."}) {
    framework::diag::Diagnostics diags;
    for (const auto& v : a.GetValidators()) {
      v->Validate(Ctx(), {.ConfigValue = value::Value::String(text), .Config = config}, diags);
    }
    if (!diags.HasError()) {
      return false;
    }
  }
  return true;
}

// Texts that name where they were put: "seg<n>", one per text.
class Marks {
 public:
  struct Where {
    std::string label;      // "provider", "postgrestarnalpha_user", "data.postgrestarnalpha_user"
    std::string attribute;  // "region", "storage.class"
    auto operator<=>(const Where&) const = default;
  };

  std::string Put(Where where) {
    std::string mark = "seg" + std::to_string(where_.size());
    where_.emplace(mark, std::move(where));
    return mark;
  }
  // Where the texts came from that arrived as whole segments of a path.
  std::set<Where> Arrived(const std::vector<Raw::Request>& seen) const {
    std::set<Where> out;
    for (const Raw::Request& r : seen) {
      const std::string path = r.target.substr(0, r.target.find('?'));
      for (size_t at = path.find('/'); at != std::string::npos;) {
        const size_t next = path.find('/', at + 1);
        const std::string segment = path.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        if (auto it = where_.find(segment); it != where_.end()) {
          out.insert(it->second);
        }
        at = next;
      }
    }
    return out;
  }

 private:
  std::map<std::string, Where> where_;
};

// A value of `type` with a mark in every text, 1 in every number, false in
// every flag and one element in every list; top-level attributes named in
// `null` stay null.
value::Value Filled(const value::Type& type, const Marks::Where& at, Marks& marks,
                    const std::set<std::string>& null = {}) {
  switch (type.kind()) {
    case value::Kind::kString:
      return value::Value::String(marks.Put(at));
    case value::Kind::kNumber:
      return value::Value::Int(1);
    case value::Kind::kBool:
      return value::Value::Bool(false);
    case value::Kind::kList:
      return value::Value::List(type.Element(), {Filled(type.Element(), at, marks)});
    case value::Kind::kObject: {
      std::map<std::string, value::Value> attrs;
      for (const auto& [name, t] : type.Attributes()) {
        const Marks::Where where{at.label, at.attribute.empty() ? name : at.attribute + "." + name};
        attrs.emplace(name, null.contains(name) ? value::Value::Null(t) : Filled(t, where, marks));
      }
      return value::Value::Object(type, std::move(attrs));
    }
    default:
      return value::Value::Null(type);
  }
}

// Every read of the provider, answered "not found" by the service.
class PathSegments : public ::testing::Test {
 protected:
  PathSegments()
      : server_([](const Raw::Request&) {
          return Raw::Reply("404 Not Found", "application/json",
                            R"({"code":404,"message":"not found","traceId":"t","type":"NotFound"})");
        }) {}

  void SetUp() override {
    for (const char* v : {"QUORVEX_SERVICE_ACCOUNT_TOKEN", "QUORVEX_SERVICE_ACCOUNT_KEY",
                          "QUORVEX_SERVICE_ACCOUNT_KEY_PATH", "QUORVEX_PRIVATE_KEY", "QUORVEX_PRIVATE_KEY_PATH",
                          "QUORVEX_CREDENTIALS_PATH", "QUORVEX_TOKEN_BASEURL"}) {
      unsetenv(v);
    }
  }

  fschema::Schema ProviderSchema() {
    framework::provider::SchemaResponse resp;
    provider_.Schema(Ctx(), {}, resp);
    return resp.Schema;
  }

  // What the provider hands out for a block that reaches the server, with
  // `set` besides; empty when that block does not configure.
  std::any Configured(const std::map<std::string, std::string>& set = {}) {
    std::map<std::string, std::string> block = set;
    block.insert({{"service_account_token", "t0ken"},
                  {"postgrestarn_custom_endpoint", server_.URL()},
                  {"sqlservertarn_custom_endpoint", server_.URL("/sqlserver")}});
    const value::Type type = ProviderSchema().Type();
    std::map<std::string, value::Value> attrs;
    for (const auto& [name, t] : type.Attributes()) {
      attrs.emplace(name, block.contains(name) ? value::Value::String(block.at(name)) : value::Value::Null(t));
    }
    framework::provider::ConfigureRequest req{.TerraformVersion = "1.11.4",
                                              .Config = framework::tfsdk::Config(
                                                  type, value::Value::Object(type, std::move(attrs)))};
    framework::provider::ConfigureResponse resp;
    provider_.Configure(Ctx(), req, resp);
    return resp.Diagnostics.HasError() ? std::any() : resp.ResourceData;
  }

  // One read of every resource and data source; `object` gives each its
  // state or configuration from its schema's type and its label.
  std::vector<Raw::Request> ReadAll(const std::any& data,
                                    const std::function<value::Value(const std::string&, const value::Type&)>& object) {
    const size_t before = server_.Seen().size();
    for (const auto& factory : provider_.Resources(Ctx())) {
      auto r = factory();
      framework::resource::SchemaResponse schema;
      r->Schema(Ctx(), {}, schema);
      framework::resource::ConfigureResponse configured;
      dynamic_cast<framework::resource::ResourceWithConfigure&>(*r).Configure(Ctx(), {data}, configured);
      const value::Type type = schema.Schema.Type();
      framework::resource::ReadRequest req;
      req.State = framework::tfsdk::State(type, object(Label(*r), type));
      framework::resource::ReadResponse resp{.State = req.State};
      r->Read(Ctx(), req, resp);
    }
    for (const auto& factory : provider_.DataSources(Ctx())) {
      auto d = factory();
      framework::datasource::SchemaResponse schema;
      d->Schema(Ctx(), {}, schema);
      framework::datasource::ConfigureResponse configured;
      dynamic_cast<framework::datasource::DataSourceWithConfigure&>(*d).Configure(Ctx(), {data}, configured);
      const value::Type type = schema.Schema.Type();
      framework::datasource::ReadRequest req{.Config = framework::tfsdk::Config(type, object(Label(*d), type))};
      framework::datasource::ReadResponse resp{.State = framework::tfsdk::State(type, req.Config.Raw())};
      d->Read(Ctx(), req, resp);
    }
    const std::vector<Raw::Request> seen = server_.Seen();
    return {seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()};
  }

  // "postgrestarnalpha_user", "data.postgrestarnalpha_user".
  template <typename T>
  static std::string Label(T& r) {
    using Meta = std::conditional_t<std::is_base_of_v<framework::resource::Resource, T>,
                                    framework::resource::MetadataResponse, framework::datasource::MetadataResponse>;
    Meta meta;
    r.Metadata(Ctx(), {.ProviderTypeName = "quorvexprivatepreview"}, meta);
    const std::string type = meta.TypeName.substr(meta.TypeName.find('_') + 1);
    return std::is_base_of_v<framework::resource::Resource, T> ? type : "data." + type;
  }

  // Every configurable attribute of every schema, by label, and whether it refuses dots.
  std::map<std::string, std::map<std::string, fschema::Attribute>> Schemas() {
    std::map<std::string, std::map<std::string, fschema::Attribute>> out;
    for (const auto& [name, a] : ProviderSchema().Attributes) {
      out["provider"].emplace(name, a);
    }
    for (const auto& factory : provider_.Resources(Ctx())) {
      auto r = factory();
      framework::resource::SchemaResponse schema;
      r->Schema(Ctx(), {}, schema);
      out[Label(*r)] = {schema.Schema.Attributes.begin(), schema.Schema.Attributes.end()};
    }
    for (const auto& factory : provider_.DataSources(Ctx())) {
      auto d = factory();
      framework::datasource::SchemaResponse schema;
      d->Schema(Ctx(), {}, schema);
      out[Label(*d)] = {schema.Schema.Attributes.begin(), schema.Schema.Attributes.end()};
    }
    return out;
  }

  Provider provider_{std::string(kVersion)};
  Raw server_;
};

TEST_F(PathSegments, EveryConfiguredTextThatBecomesASegmentRefusesDots) {
  const auto schemas = Schemas();
  auto attribute = [&](const Marks::Where& w) -> const fschema::Attribute& {
    return schemas.at(w.label).at(w.attribute.substr(0, w.attribute.find('.')));
  };
  std::set<Marks::Where> segments;

  // A text in every attribute of every resource and data source; then again
  // with each optional attribute left null in turn, for the reads that take
  // one of two attributes.
  std::set<std::string> optional;
  for (const auto& [label, attrs] : schemas) {
    for (const auto& [name, a] : attrs) {
      if (label != "provider" && a.IsOptional()) {
        optional.insert(name);
      }
    }
  }
  Marks marks;
  const std::any plain = Configured();
  std::vector<std::set<std::string>> nulls = {{}};
  for (const std::string& name : optional) {
    nulls.push_back({name});
  }
  for (const auto& null : nulls) {
    for (const Marks::Where& w :
         marks.Arrived(ReadAll(plain, [&](const std::string& label, const value::Type& type) {
           return Filled(type, {label, ""}, marks, null);
         }))) {
      if (Configurable(attribute(w))) {
        segments.insert(w);
      }
    }
  }

  // A provider text that stands in for one of those attributes when it is
  // left null: each provider text alone, with a block that reaches the server.
  std::set<std::string> standIns;
  for (const Marks::Where& w : segments) {
    if (attribute(w).IsOptional()) {
      standIns.insert(w.attribute);
    }
  }
  for (const auto& [name, a] : schemas.at("provider")) {
    if (a.Kind() != fschema::AttributeKind::kString || name.ends_with("_custom_endpoint") ||
        name == "service_account_token") {
      continue;
    }
    const std::any data = Configured({{name, marks.Put({"provider", name})}});
    if (!data.has_value()) {
      continue;  // a credential of another flow: it configures nothing here
    }
    for (const std::string& left : standIns) {
      for (const Marks::Where& w :
           marks.Arrived(ReadAll(data, [&](const std::string& label, const value::Type& type) {
             return Filled(type, {label, ""}, marks, {left});
           }))) {
        if (w.label == "provider") {
          segments.insert(w);
        }
      }
    }
  }

  std::set<std::string> found, refusing, saying;
  for (const Marks::Where& w : segments) {
    found.insert(w.label + "." + w.attribute);
  }
  for (const auto& [label, attrs] : schemas) {
    for (const auto& [name, a] : attrs) {
      if (a.Kind() == fschema::AttributeKind::kString && RefusesDots(a, fschema::ObjectTypeOf(attrs))) {
        refusing.insert(label + "." + name);
      }
      if (SaysPathSegment(a)) {
        saying.insert(label + "." + name);
      }
    }
  }
  // The probe itself works: a project, and the provider's default region.
  EXPECT_TRUE(found.contains("postgrestarnalpha_instance.project_id"));
  EXPECT_TRUE(found.contains("provider.default_region"));
  std::set<std::string> unrefused, unread;
  std::ranges::set_difference(found, refusing, std::inserter(unrefused, unrefused.end()));
  EXPECT_EQ(unrefused, std::set<std::string>{});
  // The refusal that speaks of a path is on segments only. A SQL Server
  // database's name becomes one after its create, in the wait that asks for
  // it by name: no read shows that.
  std::ranges::set_difference(saying, found, std::inserter(unread, unread.end()));
  EXPECT_EQ(unread, (std::set<std::string>{"sqlservertarnalpha_database.name", "sqlservertarnbeta_database.name"}));
}

// A segment that only the configuration can give must be set: a create
// without it failed only at apply. Terraform itself refuses a required
// attribute left out; these are optional for the schema's sake.
TEST_F(PathSegments, ASegmentOnlyTheConfigurationGivesMustBeSet) {
  std::set<std::string> refusingNull;
  for (const auto& [label, attrs] : Schemas()) {
    const value::Type type = fschema::ObjectTypeOf(attrs);
    std::map<std::string, value::Value> nothing;
    for (const auto& [name, t] : type.Attributes()) {
      nothing.emplace(name, value::Value::Null(t));
    }
    const framework::tfsdk::Config config(type, value::Value::Object(type, std::move(nothing)));
    for (const auto& [name, a] : attrs) {
      framework::diag::Diagnostics diags;
      for (const auto& v : a.GetValidators()) {
        v->Validate(Ctx(),
                    {.Path = framework::path::Root(name), .ConfigValue = value::Value::Null(type.Attributes().at(name)),
                     .Config = config},
                    diags);
      }
      if (diags.HasError()) {
        refusingNull.insert(label + "." + name);
      }
    }
  }
  std::set<std::string> want;
  for (const char* kind : {"postgrestarnalpha", "sqlservertarnalpha", "sqlservertarnbeta"}) {
    for (const char* object : {"_instance", "_database", "_user"}) {
      want.insert(std::string(kind) + object + ".project_id");
    }
    for (const char* child : {"_database", "_user"}) {
      want.insert(std::string(kind) + child + ".instance_id");
    }
  }
  EXPECT_EQ(refusingNull, want);
}

}  // namespace
}  // namespace quorvex
