/*
 * Builds an in-process protocol 6 server around a scripted provider, so that a test can send
 * requests and check the replies. The callback given to NewServer fills in the provider's function
 * members and lists the factories of its fake resources and data sources. Requests carry values
 * that Val builds from JSON and DV encodes; replies come back through Decode and Summaries as
 * values and short strings that are easy to compare. Optional callbacks left unset do nothing, but
 * each fake resource or data source needs its schema callback.
 */
#pragma once

// Fakes for the server's tests: a provider and resources whose methods are
// function members, and values written as JSON ("(unknown)" marks unknowns).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/datasource/datasource.h"
#include "framework/provider/provider.h"
#include "framework/resource/resource.h"
#include "framework/server/server.h"
#include "framework/tfprotov6/tfprotov6.h"
#include "framework/types/primitive.h"
#include "framework/value/msgpack.h"

namespace framework::value {
// gtest prints values as the framework renders them.
inline void PrintTo(const Value& v, std::ostream* os) { *os << types::ValueString(v); }
}  // namespace framework::value

namespace framework::server::testing {

// A value of `type` from JSON: null is null, "(unknown)" is unknown, absent
// object attributes are null, a number may be written as its decimal text.
inline value::Value Val(const value::Type& type, const nlohmann::json& j) {
  // Tested before the kind, so the marker works for a number, list or object as well as for a
  // string. A known string with exactly this text therefore cannot be written.
  if (j.is_string() && j.get<std::string>() == "(unknown)") {
    return value::Value::Unknown(type);
  }
  if (j.is_null()) {
    return value::Value::Null(type);
  }
  // The type, not the form of the JSON, picks the conversion from here on: under a string type the
  // JSON number 5 makes get throw instead of becoming "5".
  switch (type.kind()) {
    case value::Kind::kString:
      return value::Value::String(j.get<std::string>());
    case value::Kind::kNumber:
      // The text must parse, since the result is dereferenced directly. Text is the way to write a
      // number int64_t cannot carry, such as 9223372036854775808, one past its maximum.
      return j.is_string() ? value::Value::Number(*value::Number::FromText(j.get<std::string>()))
                           : value::Value::Int(j.get<int64_t>());
    case value::Kind::kBool:
      return value::Value::Bool(j.get<bool>());
    case value::Kind::kList: {
      std::vector<value::Value> elements;
      for (const auto& e : j) {
        elements.push_back(Val(type.Element(), e));
      }
      return value::Value::List(type.Element(), std::move(elements));
    }
    case value::Kind::kObject: {
      std::map<std::string, value::Value> attrs;
      // Walks the type's attributes rather than the JSON's, so the object has every attribute the
      // type names, and keys the type lacks are dropped. For a type with a and b, {"a": 1, "c": 2}
      // gives a = 1 and b = null.
      for (const auto& [name, t] : type.Attributes()) {
        attrs.emplace(name, Val(t, j.contains(name) ? j.at(name) : nlohmann::json()));
      }
      return value::Value::Object(type, std::move(attrs));
    }
    // Values of the remaining kinds can only be null or unknown here; other JSON also ends up as
    // null.
    default:
      return value::Value::Null(type);
  }
}

// Encodes with the value's own type, so build the value with the type the server will decode it
// with. The value must be encodable, because the result is dereferenced at once.
inline tfprotov6::DynamicValue DV(const value::Value& v) {
  return tfprotov6::DynamicValue{.msgpack = *value::EncodeMsgpack(v, v.type()), .json = {}};
}

// Reads only the msgpack form. Empty bytes and bytes that fail to decode both come back as null of
// `type`, so a reply that was never filled in needs no special case in a test.
inline value::Value Decode(const tfprotov6::DynamicValue& dv, const value::Type& type) {
  if (dv.msgpack.empty()) {
    return value::Value::Null(type);
  }
  auto v = value::DecodeMsgpack(dv.msgpack, type);
  return v.ok() ? *v : value::Value::Null(type);
}

// "Error: summary" per diagnostic, with " @path" when it has one.
inline std::vector<std::string> Summaries(const tfprotov6::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    // Any severity other than kError is labelled as a warning.
    std::string s = (d.severity == tfprotov6::Severity::kError ? "Error: " : "Warning: ") + d.summary;
    if (d.attribute) {
      std::string p;
      for (const auto& step : d.attribute->steps) {
        if (step.kind == tfprotov6::AttributePathStep::Kind::kElementKeyInt) {
          p += "[" + std::to_string(step.index) + "]";
        } else {
          // The dot goes only between steps, never in front of the first. Steps a, 0, b build "a",
          // then "a[0]", then "a[0].b".
          p += (p.empty() ? "" : ".") + step.name;
        }
      }
      s += " @" + p;
    }
    out.push_back(s);
  }
  return out;
}

// Implements the optional resource interfaces listed here unconditionally, so a dynamic_cast to
// one of them succeeds even when its callback is unset. The null check in each override then turns
// the call into a no-op that leaves the response as the caller prepared it.
struct FakeResource : resource::Resource,
                      resource::ResourceWithConfigure,
                      resource::ResourceWithImportState,
                      resource::ResourceWithModifyPlan,
                      resource::ResourceWithValidateConfig {
  std::string type_suffix = "_thing";
  // Must be set before the server asks for the schema: Schema calls it without a check, and an
  // empty std::function throws std::bad_function_call.
  std::function<void(resource::SchemaResponse&)> schema;
  std::function<void(const resource::ConfigureRequest&, resource::ConfigureResponse&)> configure;
  std::function<void(const resource::CreateRequest&, resource::CreateResponse&)> create;
  std::function<void(const resource::ReadRequest&, resource::ReadResponse&)> read;
  std::function<void(const resource::UpdateRequest&, resource::UpdateResponse&)> update;
  // Called by Delete; `delete` is a keyword and cannot name a member.
  std::function<void(const resource::DeleteRequest&, resource::DeleteResponse&)> del;
  std::function<void(const resource::ImportStateRequest&, resource::ImportStateResponse&)> import_state;
  std::function<void(const resource::ModifyPlanRequest&, resource::ModifyPlanResponse&)> modify_plan;
  std::function<void(const resource::ValidateConfigRequest&, resource::ValidateConfigResponse&)> validate_config;
  // Sees the context of every Create, Read, Update and Delete.
  std::function<void(const base::Context&)> context;

  void Metadata(const base::Context&, const resource::MetadataRequest& req, resource::MetadataResponse& resp) override {
    // With FakeProvider's name "fake" and the default suffix this gives "fake_thing". Resources
    // served by the same provider need different suffixes to be told apart.
    resp.TypeName = req.ProviderTypeName + type_suffix;
  }
  void Schema(const base::Context&, const resource::SchemaRequest&, resource::SchemaResponse& resp) override {
    schema(resp);
  }
  void Configure(const base::Context&, const resource::ConfigureRequest& req,
                 resource::ConfigureResponse& resp) override {
    if (configure) {
      configure(req, resp);
    }
  }
  void Create(const base::Context& ctx, const resource::CreateRequest& req, resource::CreateResponse& resp) override {
    // Runs before the operation's own callback and does not depend on it, so a test can inspect
    // the context without supplying a create.
    if (context) {
      context(ctx);
    }
    if (create) {
      create(req, resp);
    }
  }
  void Read(const base::Context& ctx, const resource::ReadRequest& req, resource::ReadResponse& resp) override {
    if (context) {
      context(ctx);
    }
    if (read) {
      read(req, resp);
    }
  }
  void Update(const base::Context& ctx, const resource::UpdateRequest& req, resource::UpdateResponse& resp) override {
    if (context) {
      context(ctx);
    }
    if (update) {
      update(req, resp);
    }
  }
  void Delete(const base::Context& ctx, const resource::DeleteRequest& req, resource::DeleteResponse& resp) override {
    if (context) {
      context(ctx);
    }
    if (del) {
      del(req, resp);
    }
  }
  void ImportState(const base::Context&, const resource::ImportStateRequest& req,
                   resource::ImportStateResponse& resp) override {
    if (import_state) {
      import_state(req, resp);
    }
  }
  void ModifyPlan(const base::Context&, const resource::ModifyPlanRequest& req,
                  resource::ModifyPlanResponse& resp) override {
    if (modify_plan) {
      modify_plan(req, resp);
    }
  }
  void ValidateConfig(const base::Context&, const resource::ValidateConfigRequest& req,
                      resource::ValidateConfigResponse& resp) override {
    if (validate_config) {
      validate_config(req, resp);
    }
  }
};

// Kept apart from FakeResource so that a plain fake does not implement ResourceWithIdentity, which
// lets tests cover resources with and without an identity.
struct FakeResourceWithIdentity : FakeResource, resource::ResourceWithIdentity {
  schema::IdentitySchema identity_schema;
  void IdentitySchema(const base::Context&, const resource::IdentitySchemaRequest&,
                      resource::IdentitySchemaResponse& resp) override {
    resp.IdentitySchema = identity_schema;
  }
};

struct FakeDataSource : datasource::DataSource {
  std::string type_suffix = "_thing";
  std::function<void(datasource::SchemaResponse&)> schema;

  void Metadata(const base::Context&, const datasource::MetadataRequest& req,
                datasource::MetadataResponse& resp) override {
    resp.TypeName = req.ProviderTypeName + type_suffix;
  }
  void Schema(const base::Context&, const datasource::SchemaRequest&, datasource::SchemaResponse& resp) override {
    schema(resp);
  }
  // Leaves the response untouched, so the result is whatever state the server put there before the
  // call.
  void Read(const base::Context&, const datasource::ReadRequest&, datasource::ReadResponse&) override {}
};

struct FakeProvider : provider::Provider {
  // Defaults to a callback that adds nothing, so unlike the resource and data source fakes a
  // provider works without setting this.
  std::function<void(provider::SchemaResponse&)> schema = [](provider::SchemaResponse&) {};
  std::function<void(const provider::ConfigureRequest&, provider::ConfigureResponse&)> configure;
  std::vector<resource::Factory> resources;
  std::vector<datasource::Factory> data_sources;

  void Metadata(const base::Context&, const provider::MetadataRequest&, provider::MetadataResponse& resp) override {
    resp.TypeName = "fake";
    resp.Version = "1.0.0";
  }
  void Schema(const base::Context&, const provider::SchemaRequest&, provider::SchemaResponse& resp) override {
    schema(resp);
  }
  void Configure(const base::Context&, const provider::ConfigureRequest& req,
                 provider::ConfigureResponse& resp) override {
    if (configure) {
      configure(req, resp);
    }
  }
  std::vector<datasource::Factory> DataSources(const base::Context&) override { return data_sources; }
  std::vector<resource::Factory> Resources(const base::Context&) override { return resources; }
};

// A server over one provider built by `setup`.
inline std::unique_ptr<tfprotov6::ProviderServer> NewServer(std::function<void(FakeProvider&)> setup) {
  // The factory holds its own copy of `setup`, so it can run after NewServer has returned, and
  // each run makes a fresh provider. Anything `setup` captures by reference must live as long as
  // the factory can be called.
  return NewProtocol6([setup] {
    auto p = std::make_unique<FakeProvider>();
    setup(*p);
    return p;
  });
}

}  // namespace framework::server::testing
