/*
 * Checks the conversions by filling one side and reading the other. The schema test goes through
 * real serialisation and parsing, because invalid UTF-8 matters there; the rest look at the
 * converted object directly. Between them they cover nesting and flags, absent against empty
 * fields, and raw bytes that must not change.
 */
#include "framework/plugin/convert.h"

#include <gtest/gtest.h>

namespace framework::plugin::convert {
namespace {

// Nested attributes and blocks reach the wire with every flag; invalid
// UTF-8 in names and descriptions is repaired so the message serialises.
TEST(ConvertTest, SchemaKeepsStructureAndSerialises) {
  auto inner = std::make_shared<tf::SchemaObject>();
  tf::SchemaAttribute host;
  host.name = "host";
  host.type = "\"string\"";
  host.computed = true;
  inner->attributes = {host};
  inner->nesting = tf::NestingMode::kList;
  tf::SchemaAttribute servers;
  servers.name = "servers";
  servers.nested_type = inner;
  servers.optional = true;
  servers.write_only = true;
  // The byte c3 opens a two-byte sequence that is not completed, so the repair puts U+FFFD, the
  // bytes ef bf bd, in its place.
  servers.description = "bad \xc3";
  servers.description_kind = tf::StringKind::kMarkdown;
  auto block = std::make_shared<tf::SchemaBlock>();
  block->attributes = {host};
  tf::GetProviderSchemaResponse in;
  in.provider.block.attributes = {servers};
  in.provider.block.block_types.push_back({"timeouts", block, tf::NestingMode::kSingle, 0, 1});
  // The byte ff cannot occur in UTF-8. It sits in a map key here, which needs the repair as much
  // as a field does.
  in.resource_schemas["q_\xff"] = in.provider;
  // An empty schema, to show that presence survives without any content.
  in.provider_meta = tf::Schema{};

  pb::GetProviderSchema::Response out;
  ToProto(in, &out);
  std::string wire;
  ASSERT_TRUE(out.SerializeToString(&wire));
  pb::GetProviderSchema::Response back;
  ASSERT_TRUE(back.ParseFromString(wire)) << "a strict parser accepts it";

  const auto& a = back.provider().block().attributes(0);
  EXPECT_EQ(a.type(), "") << "nested attributes carry no type";
  EXPECT_EQ(a.nested_type().nesting(), pb::Schema::Object::LIST);
  EXPECT_TRUE(a.nested_type().attributes(0).computed());
  EXPECT_TRUE(a.write_only());
  EXPECT_EQ(a.description(), "bad \xef\xbf\xbd");
  EXPECT_EQ(a.description_kind(), pb::MARKDOWN);
  const auto& b = back.provider().block().block_types(0);
  EXPECT_EQ(b.nesting(), pb::Schema::NestedBlock::SINGLE);
  EXPECT_EQ(b.max_items(), 1);
  EXPECT_EQ(b.block().attributes(0).name(), "host");
  EXPECT_EQ(back.resource_schemas().count("q_\xef\xbf\xbd"), 1u);
  EXPECT_TRUE(back.has_provider_meta());
}

TEST(ConvertTest, EmptyValuesStayAbsentSoTerraformReadsNull) {
  tf::ReadResourceResponse in;
  // The length is given because the data starts with a zero byte, at which a plain literal would
  // end.
  in.private_state = std::string("\x00\x01", 2);
  pb::ReadResource::Response out;
  ToProto(in, &out);
  EXPECT_FALSE(out.has_new_state());
  EXPECT_FALSE(out.has_new_identity());
  EXPECT_EQ(out.private_(), in.private_state) << "bytes pass untouched";

  // c0 is the msgpack nil: an explicit null of one byte is not an empty value, so it is sent.
  in.new_state.msgpack = "\xc0";
  in.new_identity = tf::ResourceIdentityData{};
  out.Clear();
  ToProto(in, &out);
  EXPECT_EQ(out.new_state().msgpack(), "\xc0");
  EXPECT_TRUE(out.has_new_identity()) << "an identity present but empty is still sent";
}

TEST(ConvertTest, RequestsCarryCapabilitiesAndRawState) {
  pb::UpgradeResourceState::Request up;
  up.set_type_name("q_instance");
  up.set_version(3);
  // The line breaks and spaces show that the JSON is passed on as written and not reformatted.
  up.mutable_raw_state()->set_json("{\n  \"id\": \"x\"\n}");
  (*up.mutable_raw_state()->mutable_flatmap())["id"] = "x";
  auto u = FromProto(up);
  EXPECT_EQ(u.version, 3);
  EXPECT_EQ(u.raw_state.json, up.raw_state().json());
  EXPECT_EQ(u.raw_state.flatmap.at("id"), "x");

  pb::ConfigureProvider::Request cfg;
  cfg.set_terraform_version("1.11.4");
  cfg.mutable_config()->set_msgpack("\x80");
  cfg.mutable_client_capabilities()->set_write_only_attributes_allowed(true);
  auto c = FromProto(cfg);
  EXPECT_EQ(c.terraform_version, "1.11.4");
  EXPECT_EQ(c.config.msgpack, "\x80");
  EXPECT_TRUE(c.client_capabilities.write_only_attributes_allowed);
  // With one flag set and the other not, a swap of the two positional fields would show.
  EXPECT_FALSE(c.client_capabilities.deferral_allowed);

  pb::MoveResourceState::Request mv;
  // Has to run before the next line, where the mutable accessor makes the identity present.
  EXPECT_FALSE(FromProto(mv).source_identity.has_value());
  mv.mutable_source_identity()->set_json("{}");
  mv.set_source_identity_schema_version(2);
  auto m = FromProto(mv);
  ASSERT_TRUE(m.source_identity.has_value());
  EXPECT_EQ(m.source_identity->json, "{}");
  EXPECT_EQ(m.source_identity_schema_version, 2);
}

}  // namespace
}  // namespace framework::plugin::convert
