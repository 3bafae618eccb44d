/*
 * Exercises State and Plan against one small schema with a string, a list and a nested object.
 * Models go in and out through their field tables, and single attributes by path. The tests also
 * fix the failure side: which diagnostic appears, and that a failed write leaves no trace.
 */
#include "framework/tfsdk/tfsdk.h"

#include <gtest/gtest.h>

namespace framework::tfsdk {
namespace {

struct SizeValue : types::CustomObject<SizeValue> {
  static constexpr std::string_view kValueName = "SizeValue";
  static constexpr std::string_view kTypeName = "SizeType";
  types::Int64 Gb;
  static const types::FieldTable<SizeValue>& Fields() {
    // A function-local static is built on first use, so the table is ready even while namespace
    // constants such as kType are being initialized.
    static const types::FieldTable<SizeValue> table{{"gb", &SizeValue::Gb}};
    return table;
  }
};

// Its fields match kType name for name, as conversion in either direction requires.
struct Model {
  types::String Id;
  types::List Acl;
  SizeValue Size;
  static const types::FieldTable<Model>& Fields() {
    static const types::FieldTable<Model> table{
        {"id", &Model::Id},
        {"acl", &Model::Acl},
        {"size", &Model::Size},
    };
    return table;
  }
};

// Disagrees with kType on purpose in both directions: it adds extra and lacks acl and size.
struct ShortModel {
  types::String Id;
  types::String Extra;
  static const types::FieldTable<ShortModel>& Fields() {
    static const types::FieldTable<ShortModel> table{{"id", &ShortModel::Id}, {"extra", &ShortModel::Extra}};
    return table;
  }
};

const value::Type kType = value::Type::Object({{"id", value::Type::String()},
                                                {"acl", value::Type::List(value::Type::String())},
                                                {"size", SizeValue::ObjectType()}});

TEST(DataTest, ModelsRoundTripThroughTheirFieldTables) {
  State state(kType, value::Value::Null(kType));
  Model m;
  m.Id = types::StringValue("i-1");
  m.Size = SizeValue::Must(SizeValue::AttributeTypes(), {{"gb", value::Value::Int(5)}});
  // Acl stays a default (null) list: it takes the schema's element type.
  ASSERT_TRUE(state.Set(m).empty());
  Model back;
  ASSERT_TRUE(state.Get(&back).empty());
  EXPECT_EQ(back.Id.ValueString(), "i-1");
  EXPECT_TRUE(back.Acl.IsNull());
  // The default list in `m` had no say in this type; it comes from the schema through SetRecord.
  EXPECT_EQ(back.Acl.ElementType(), value::Type::String());
  EXPECT_EQ(back.Size.Gb.ValueInt64(), 5);

  types::Int64 gb;
  ASSERT_TRUE(state.GetAttribute(path::Root("size").AtName("gb"), &gb).empty());
  EXPECT_EQ(gb.ValueInt64(), 5);
}

TEST(DataTest, MismatchedTablesAndNullObjectsAreProviderFaults) {
  State state(kType, value::Value::Null(kType));
  ShortModel short_model;
  diag::Diagnostics set = state.Set(short_model);
  // Both mismatches are reported in one diagnostic, not one per field.
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].summary, "Value Conversion Error");
  EXPECT_NE(set[0].detail.find("mismatch between struct and object: Struct defines fields not found in object: "
                               "extra. Object defines fields not found in struct: acl and size."),
            std::string::npos)
      << set[0].detail;
  Model m;
  // The failed Set stored nothing, so the state is still null, and a struct model cannot represent
  // a null object.
  diag::Diagnostics get = state.Get(&m);
  ASSERT_EQ(get.size(), 1u);
  EXPECT_NE(get[0].detail.find("Received null value"), std::string::npos);
}

TEST(DataTest, SetAttributeOnANullStateBuildsTheObject) {
  State state(kType, value::Value::Null(kType));
  ASSERT_TRUE(state.SetAttribute(path::Root("id"), "i-9").empty());
  ASSERT_TRUE(state.SetAttribute(path::Root("size").AtName("gb"), int64_t{3}).empty());
  // The list is still null here, so index 0 equals its size of zero and the write appends.
  ASSERT_TRUE(state.SetAttribute(path::Root("acl").AtListIndex(0), std::string("10.0.0.0/8")).empty());
  // Keys come out sorted, not in the order of the writes above.
  EXPECT_EQ(types::ValueString(state.Raw()), "{\"acl\":[\"10.0.0.0/8\"],\"id\":\"i-9\",\"size\":{\"gb\":3}}");

  diag::Diagnostics wrong = state.SetAttribute(path::Root("nope"), "x");
  ASSERT_EQ(wrong.size(), 1u);
  // The path fails in TypeAtPath, before any write begins, hence "Read" in the summary.
  EXPECT_EQ(wrong[0].summary, "State Read Error");
  EXPECT_EQ(wrong[0].path, path::Root("nope"));
}

// The server hands back a failed update's prior state unless the resource wrote one.
TEST(DataTest, WrittenOnlyByAWriteThatTookEffect) {
  State state(kType, value::Value::Null(kType));
  EXPECT_TRUE(state.SetAttribute(path::Root("nope"), "x").HasError());
  EXPECT_TRUE(state.Set(ShortModel{}).HasError());
  EXPECT_FALSE(state.Written());
  // The copy takes over the flag, still false at this point, so the check below shows that
  // RemoveResource itself sets it.
  State removed = state;
  removed.RemoveResource();
  EXPECT_TRUE(removed.Written());
  ASSERT_TRUE(state.SetAttribute(path::Root("id"), "i-1").empty());
  EXPECT_TRUE(state.Written());
}

TEST(DataTest, ValuesBelowNullOrUnknownParentsTakeTheirState) {
  value::Value with_unknown = value::Value::Object(
      kType, {{"id", value::Value::String("i")},
              {"acl", value::Value::Null(value::Type::List(value::Type::String()))},
              {"size", value::Value::Unknown(SizeValue::ObjectType())}});
  // One parent is unknown and one null, so both ways of passing a parent's condition down are
  // covered.
  Plan plan(kType, with_unknown);
  types::Int64 gb;
  ASSERT_TRUE(plan.GetAttribute(path::Root("size").AtName("gb"), &gb).empty());
  EXPECT_TRUE(gb.IsUnknown());
  types::String acl0;
  ASSERT_TRUE(plan.GetAttribute(path::Root("acl").AtListIndex(0), &acl0).empty());
  EXPECT_TRUE(acl0.IsNull());
  std::string plain;
  // The lookup succeeds with a null, but a std::string has no way to hold one, so the conversion
  // fails where types::String above did not.
  EXPECT_TRUE(plan.GetAttribute(path::Root("acl").AtListIndex(0), &plain).HasError());
}

}  // namespace
}  // namespace framework::tfsdk
