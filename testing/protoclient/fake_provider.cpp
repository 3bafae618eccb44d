// A provider for the protocol tests: it serves through framework_plugin and
// echoes what it is sent, so tests can see the conversion from both sides.
//   fake_block  ReadResource blocks until its context ends; it logs the time
//               left to the context's deadline, and whether it had ended already
//   fake_throw  ValidateResourceConfig throws

#include <chrono>
#include <stdexcept>
#include <string_view>

#include "framework/log/log.h"
#include "framework/plugin/serve.h"

namespace {

namespace tf = framework::tfprotov6;
namespace log = framework::log;

// Exactly one flag group results: a field is optional only when it is neither required nor
// computed. Attr("id", ..., false, true) is computed only, Attr("name", ..., true, false) required
// only, and with both false the attribute is optional. The type is JSON text, so the quotes in
// "\"string\"" are part of the value.
tf::SchemaAttribute Attr(std::string name, std::string type, bool required, bool computed) {
  tf::SchemaAttribute a;
  a.name = std::move(name);
  a.type = std::move(type);
  a.required = required;
  a.optional = !required && !computed;
  a.computed = computed;
  return a;
}

// Keeps no fields, so each reply is built from the request, the context and constants alone, and
// concurrent calls share nothing in this class.
class FakeServer final : public tf::ProviderServer {
 public:
  tf::GetMetadataResponse GetMetadata(const base::Context&, const tf::GetMetadataRequest&) override {
    tf::GetMetadataResponse r;
    // Only fake_thing is announced here and in the schema; fake_block and fake_throw exist just as
    // type names that two handlers compare against.
    r.resources = {"fake_thing"};
    return r;
  }

  tf::GetProviderSchemaResponse GetProviderSchema(const base::Context&, const tf::GetProviderSchemaRequest&) override {
    tf::GetProviderSchemaResponse r;
    r.provider.block.attributes = {Attr("endpoint", "\"string\"", false, false), Attr("token", "\"string\"", false, false)};
    // Index 1 is token, by its position in the list above; reordering that list would move the
    // flag to another attribute.
    r.provider.block.attributes[1].sensitive = true;
    // The byte \xff can never occur in valid UTF-8, while protobuf string fields must hold UTF-8,
    // so this text exercises the conversion of bad bytes.
    r.provider.block.description = "fake provider \xff";
    auto retry = std::make_shared<tf::SchemaBlock>();
    retry->attributes = {Attr("attempts", "\"number\"", false, false)};
    r.provider.block.block_types.push_back({"retry", retry, tf::NestingMode::kList, 0, 0});
    tf::Schema thing;
    thing.version = 1;
    thing.block.attributes = {Attr("id", "\"string\"", false, true), Attr("name", "\"string\"", true, false)};
    r.resource_schemas["fake_thing"] = thing;
    // Tells Terraform that it may call other methods on a process that has not served
    // GetProviderSchema first.
    r.server_capabilities.get_provider_schema_optional = true;
    return r;
  }

  tf::GetResourceIdentitySchemasResponse GetResourceIdentitySchemas(
      const base::Context&, const tf::GetResourceIdentitySchemasRequest&) override {
    tf::GetResourceIdentitySchemasResponse r;
    r.identity_schemas["fake_thing"] = {1, {{"id", "\"string\"", true, false, "the id"}}};
    return r;
  }

  tf::ValidateProviderConfigResponse ValidateProviderConfig(const base::Context&,
                                                            const tf::ValidateProviderConfigRequest&) override {
    // One step of each kind used here: the attribute retry, then index 2, then a string key with a
    // byte that is not UTF-8. A step fills the slot its kind needs and leaves the other empty or
    // 0.
    tf::AttributePath path{{{tf::AttributePathStep::Kind::kAttributeName, "retry", 0},
                            {tf::AttributePathStep::Kind::kElementKeyInt, "", 2},
                            {tf::AttributePathStep::Kind::kElementKeyString, "k\xfe", 0}}};
    return {{{tf::Severity::kWarning, "odd \xfe summary", "detail", path}}};
  }

  tf::ConfigureProviderResponse ConfigureProvider(const base::Context& ctx,
                                                  const tf::ConfigureProviderRequest& req) override {
    // Only the length of the config is logged, so the values in it, the sensitive token among
    // them, stay out of the log.
    log::Info(ctx, "configured", {{"terraform_version", req.terraform_version},
                                  {"config_bytes", req.config.msgpack.size()}});
    return {};
  }

  tf::StopProviderResponse StopProvider(const base::Context& ctx, const tf::StopProviderRequest&) override {
    log::Info(ctx, "stop requested");
    return {};
  }

  tf::ValidateResourceConfigResponse ValidateResourceConfig(const base::Context&,
                                                            const tf::ValidateResourceConfigRequest& req) override {
    if (req.type_name == "fake_throw") {
      // Leaves the handler by exception rather than by diagnostic, with a message that ends in a
      // byte that is not UTF-8.
      throw std::runtime_error("boom \xff");
    }
    return {};
  }

  tf::UpgradeResourceStateResponse UpgradeResourceState(const base::Context&,
                                                        const tf::UpgradeResourceStateRequest& req) override {
    // The raw JSON comes back as JSON, with the other encoding left empty; nothing is decoded, and
    // the stored version is not looked at.
    return {{"", req.raw_state.json}, {}};
  }

  tf::UpgradeResourceIdentityResponse UpgradeResourceIdentity(const base::Context&,
                                                              const tf::UpgradeResourceIdentityRequest& req) override {
    return {tf::ResourceIdentityData{{"", req.raw_identity.json}}, {}};
  }

  tf::ReadResourceResponse ReadResource(const base::Context& ctx, const tf::ReadResourceRequest& req) override {
    if (req.type_name == "fake_block") {
      // Stays JSON null when the context has no deadline. Otherwise it holds whole milliseconds
      // cut towards zero, negative once the deadline has passed: 1999.7 ms left is logged as 1999.
      nlohmann::json left;
      if (auto deadline = ctx.Deadline()) {
        left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Context::Clock::now()).count();
      }
      // Logged before the sleep, so the line shows that the call is in progress, and "ended" tells
      // the context's state on entry.
      log::Info(ctx, "read blocking", {{"deadline_ms", left}, {"ended", ctx.Done()}});
      ctx.SleepFor(std::chrono::seconds(30));
      log::Info(ctx, "read ended", {{"error", ctx.Err().Message()}});
      return {{}, {{tf::Severity::kError, "interrupted", ctx.Err().Message(), std::nullopt}}, {}, std::nullopt};
    }
    return {req.current_state, {}, req.private_state, req.current_identity};
  }

  tf::PlanResourceChangeResponse PlanResourceChange(const base::Context&,
                                                    const tf::PlanResourceChangeRequest& req) override {
    tf::PlanResourceChangeResponse r;
    // The proposal is returned unchanged, so a computed id is not marked unknown here. The replace
    // path names the attribute name on each plan, whether or not its value differs from the prior
    // state.
    r.planned_state = req.proposed_new_state;
    r.requires_replace = {{{{tf::AttributePathStep::Kind::kAttributeName, "name", 0}}}};
    r.planned_private = req.prior_private;
    r.planned_identity = req.prior_identity;
    return r;
  }

  tf::ApplyResourceChangeResponse ApplyResourceChange(const base::Context&,
                                                      const tf::ApplyResourceChangeRequest& req) override {
    // The members are positional: here the empty diagnostics come third, after the private data,
    // while in ReadResource they come second.
    return {req.planned_state, req.planned_private, {}, req.planned_identity};
  }

  tf::ImportResourceStateResponse ImportResourceState(const base::Context&,
                                                      const tf::ImportResourceStateRequest& req) override {
    tf::ImportResourceStateResponse r;
    // The imported state is JSON with the id as its only attribute: the ID a1 gives {"id":"a1"}.
    r.imported_resources.push_back({req.type_name, {"", "{\"id\":\"" + req.id + "\"}"}, "", req.identity});
    return r;
  }

  tf::MoveResourceStateResponse MoveResourceState(const base::Context&,
                                                  const tf::MoveResourceStateRequest& req) override {
    tf::MoveResourceStateResponse r;
    r.target_state = {"", req.source_state.json};
    // Identity is optional: without one in the source, the target's stays unset rather than
    // becoming an empty value.
    if (req.source_identity) {
      r.target_identity = tf::ResourceIdentityData{{"", req.source_identity->json}};
    }
    return r;
  }

  tf::ValidateDataResourceConfigResponse ValidateDataResourceConfig(
      const base::Context&, const tf::ValidateDataResourceConfigRequest&) override {
    return {};
  }

  tf::ReadDataSourceResponse ReadDataSource(const base::Context&, const tf::ReadDataSourceRequest& req) override {
    return {req.config, {}};
  }

  tf::GetFunctionsResponse GetFunctions(const base::Context&, const tf::GetFunctionsRequest&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  framework::plugin::ServeOptions opts;
  opts.address = "registry.terraform.io/quorvex/fake";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Either spelling turns debug mode on, and later arguments cannot turn it off again; other
    // arguments are ignored.
    opts.debug = opts.debug || arg == "-debug" || arg == "--debug";
  }
  return framework::plugin::Serve(std::make_shared<FakeServer>(), opts);
}
