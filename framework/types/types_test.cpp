/*
 * Exercises custom object pairs and lists through their public conversions. Two sample structs
 * supply the field tables: one with primitive members, one with a list and a nested object. The
 * tests take them from maps, objects and plain values and back, and compare states, member values
 * and exact diagnostic texts. Texts flattens diagnostics so that one comparison covers their
 * number, order and wording.
 */
#include "framework/types/types.h"

#include <gtest/gtest.h>

namespace framework::types {
namespace {

// Pairs shaped like the generated ones.
struct StorageValue : CustomObject<StorageValue> {
  // These names show up in the results: kValueName in the diagnostics of New and in the value's
  // ToString, kTypeName in the type's ToString.
  static constexpr std::string_view kValueName = "StorageValue";
  static constexpr std::string_view kTypeName = "StorageType";
  String PerformanceClass;
  Int64 Size;
  static const FieldTable<StorageValue>& Fields() {
    // The table is built once, on the first call. It lists size before performance_class, while
    // the tests expect performance_class to be reported first, so the order of reports does not
    // follow the table.
    static const FieldTable<StorageValue> table{
        {"size", &StorageValue::Size},
        {"performance_class", &StorageValue::PerformanceClass},
    };
    return table;
  }
};

using StorageType = CustomObjectType<StorageValue>;

// Shared by the field table and the assertions, so both speak of the same type. It is set up
// before the tests run and first used by the table when Fields is called.
const value::Type kHostPort = value::Type::Object({{"host", value::Type::String()}, {"port", value::Type::Number()}});

struct ConnectionValue : CustomObject<ConnectionValue> {
  static constexpr std::string_view kValueName = "ConnectionValue";
  static constexpr std::string_view kTypeName = "ConnectionType";
  List Acl;
  Object Write;
  static const FieldTable<ConnectionValue>& Fields() {
    // A List or Object has no type fixed by its C++ type, so each row here names its value type,
    // which the rows of StorageValue can leave out.
    static const FieldTable<ConnectionValue> table{
        {"acl", &ConnectionValue::Acl, value::Type::List(value::Type::String())},
        {"write", &ConnectionValue::Write, kHostPort},
    };
    return table;
  }
};

std::vector<std::string> Texts(const diag::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back(d.summary + " | " + d.detail);
  }
  return out;
}

TEST(CustomObjectTest, ValueFromObjectStopsAtAMissingMemberAndReportsEveryWrongKind) {
  // The two kinds are swapped on purpose, so both members are wrong at once.
  AttrTypes wrong = {{"performance_class", value::Type::Number()}, {"size", value::Type::String()}};
  struct Case {
    std::string name;
    Object object;
    std::vector<std::string> want;
  };
  // In the first case size also has the wrong type, yet only the missing member is expected,
  // because a missing member ends the check at once. Two wrong kinds are both reported. A null
  // object gives the same message as one without the member.
  std::vector<Case> cases = {
      {"missing first member",
       ObjectValueMust({{"size", value::Type::String()}}, {{"size", value::Value::String("x")}}),
       {"Attribute Missing | performance_class is missing from object"}},
      {"both of the wrong kind",
       ObjectValueMust(wrong, {{"performance_class", value::Value::Int(1)}, {"size", value::Value::String("x")}}),
       {"Attribute Wrong Type | performance_class expected to be types::String, was: types::Number",
        "Attribute Wrong Type | size expected to be types::Int64, was: types::String"}},
      {"null object", ObjectNull(StorageValue::AttributeTypes()),
       {"Attribute Missing | performance_class is missing from object"}},
  };
  for (const Case& c : cases) {
    auto [v, diags] = StorageType().ValueFromObject(c.object);
    EXPECT_FALSE(v.has_value()) << c.name;
    EXPECT_EQ(Texts(diags), c.want) << c.name;
  }
  // An attribute the struct does not have is ignored by ValueFromObject, whereas New reports it as
  // an extra value.
  AttrTypes extra = StorageValue::AttributeTypes();
  extra["class"] = value::Type::String();
  auto [v, diags] = StorageType().ValueFromObject(ObjectValueMust(
      extra, {{"performance_class", value::Value::String("p")}, {"size", value::Value::Int(5)},
              {"class", value::Value::String("c")}}));
  // Asserted, not just expected, because the optional is dereferenced below.
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(v->Size.ValueInt64(), 5);
}

TEST(CustomObjectTest, NewChecksBothMapsBeforeReadingMembers) {
  // Extras are judged against the type map passed in, not the struct's own table: size is a member
  // of StorageValue but counts as extra here because the map leaves it out.
  auto [extra, extra_diags] = StorageValue::New(
      {{"performance_class", value::Type::String()}},
      {{"performance_class", value::Value::String("p")}, {"size", value::Value::Int(1)},
       {"class", value::Value::String("c")}});
  // A failed New still returns a value, in the unknown state, along with the diagnostics.
  EXPECT_TRUE(extra.IsUnknown());
  EXPECT_EQ(Texts(extra_diags),
            (std::vector<std::string>{
                "Extra StorageValue Attribute Value | While creating a StorageValue value, an extra attribute value "
                "was detected. A StorageValue must not contain values beyond the expected attribute types. This is "
                "always an issue with the provider and should be reported to the provider developers.\n\nExtra "
                "StorageValue Attribute Name: class",
                "Extra StorageValue Attribute Value | While creating a StorageValue value, an extra attribute value "
                "was detected. A StorageValue must not contain values beyond the expected attribute types. This is "
                "always an issue with the provider and should be reported to the provider developers.\n\nExtra "
                "StorageValue Attribute Name: size"}));

  // The opposite mismatch: a declared type with no value.
  auto [missing, missing_diags] =
      StorageValue::New(StorageValue::AttributeTypes(), {{"performance_class", value::Value::String("p")}});
  EXPECT_TRUE(missing.IsUnknown());
  EXPECT_EQ(Texts(missing_diags),
            std::vector<std::string>{
                "Missing StorageValue Attribute Value | While creating a StorageValue value, a missing attribute "
                "value was detected. A StorageValue must contain values for all attributes, even if null or "
                "unknown. This is always an issue with the provider and should be reported to the provider "
                "developers.\n\nStorageValue Attribute Name (size) Expected Type: \"number\""});

  // A null member counts as present, so the object as a whole is known while its Size is null.
  auto [known, known_diags] = StorageValue::New(
      StorageValue::AttributeTypes(),
      {{"performance_class", value::Value::String("p")}, {"size", value::Value::Null(value::Type::Number())}});
  EXPECT_TRUE(known_diags.empty());
  EXPECT_FALSE(known.IsNull() || known.IsUnknown());
  EXPECT_TRUE(known.Size.IsNull());
  EXPECT_EQ(known.PerformanceClass.ValueString(), "p");
}

TEST(CustomObjectTest, WireValuesInEveryState) {
  StorageValue known = StorageValue::Must(StorageValue::AttributeTypes(),
                                          {{"performance_class", value::Value::String("p")},
                                           {"size", value::Value::Int(5)}});
  // Null, unknown and known must each survive the trip to a plain value and back.
  for (const StorageValue& v : {StorageValue(), StorageValue::Unknown(), known}) {
    base::Result<value::Value> wire = v.ToTerraformValue();
    ASSERT_TRUE(wire.ok());
    base::Result<StorageValue> back = StorageType().ValueFromTerraform(*wire);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->Equal(v));
  }
  // A default-constructed plain value reads as a null object.
  EXPECT_TRUE(StorageType().ValueFromTerraform(value::Value())->IsNull());
  AttrTypes extra = StorageValue::AttributeTypes();
  extra["class"] = value::Type::String();
  // The type is checked even for a null: one additional attribute in it is enough for an error.
  base::Result<StorageValue> wrong = StorageType().ValueFromTerraform(value::Value::Null(value::Type::Object(extra)));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Message(),
            "expected [\"object\",{\"performance_class\":\"string\",\"size\":\"number\"}], got "
            "[\"object\",{\"class\":\"string\",\"performance_class\":\"string\",\"size\":\"number\"}]");
  // Equality of unknown values ignores their members, so a leftover Size of 9 makes no difference.
  StorageValue unknown_with_members = StorageValue::Unknown();
  unknown_with_members.Size = Int64Value(9);
  EXPECT_TRUE(StorageValue::Unknown().Equal(unknown_with_members));
  EXPECT_FALSE(known.Equal(StorageValue()));
  EXPECT_EQ(known.ToString(), "StorageValue");
  EXPECT_EQ(StorageType().ToString(), "StorageType");
}

TEST(CustomObjectTest, ToObjectValueKeepsMemberStates) {
  // An unknown member must not make the whole object unknown; each member keeps its own state.
  ConnectionValue unknown_acl = ConnectionValue::Must(
      ConnectionValue::AttributeTypes(),
      {{"acl", value::Value::Unknown(value::Type::List(value::Type::String()))}, {"write", value::Value::Null(kHostPort)}});
  auto [object, diags] = unknown_acl.ToObjectValue();
  EXPECT_TRUE(diags.empty());
  ASSERT_FALSE(object.IsNull() || object.IsUnknown());
  EXPECT_TRUE(object.Attributes().at("acl").IsUnknown());
  const value::Value& write = object.Attributes().at("write");
  EXPECT_TRUE(write.IsNull());
  // The null member keeps its full object type, not just its state.
  EXPECT_EQ(write.type(), kHostPort);
  EXPECT_TRUE(ConnectionValue().ToObjectValue().first.IsNull());
  EXPECT_TRUE(ConnectionValue::Unknown().ToObjectValue().first.IsUnknown());
}

// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(CustomObjectDeathTest, MustStopsWithEveryDiagnostic) {
  // The pattern is a regular expression, hence the escaped brackets and bars. The empty value map
  // lacks performance_class, which New reports and Must turns into the end of the process.
  EXPECT_DEATH(StorageValue::Must({{"performance_class", value::Type::String()}}, {}),
               "NewStorageValueMust received error\\(s\\): Error \\| Missing StorageValue Attribute Value \\|");
}

TEST(ListTest, TypedElementsInAndOut) {
  // The elements go in as std::string and come out as String, so the two sides use different
  // traits.
  auto [list, diags] = ListValueFrom(value::Type::String(), std::vector<std::string>{"10.0.0.0/8", "::1/128"});
  ASSERT_TRUE(diags.empty());
  std::vector<String> typed;
  EXPECT_TRUE(list.ElementsAs(&typed).empty());
  ASSERT_EQ(typed.size(), 2u);
  EXPECT_EQ(typed[1].ValueString(), "::1/128");
  std::vector<std::string> plain;
  // A null list reads as no elements without an error, while an unknown one is an error unless the
  // caller allows it.
  EXPECT_TRUE(ListNull(value::Type::String()).ElementsAs(&plain).empty());
  EXPECT_TRUE(ListUnknown(value::Type::String()).ElementsAs(&plain).HasError());
  // A null element is valid in the list itself and fails only when read into std::string, which
  // cannot hold null.
  auto [nulls, null_diags] = ListValue(value::Type::String(), {value::Value::Null(value::Type::String())});
  EXPECT_TRUE(null_diags.empty());
  EXPECT_TRUE(nulls.ElementsAs(&plain).HasError());
  // An element of the wrong type makes the whole list unknown.
  auto [bad, bad_diags] = ListValue(value::Type::String(), {value::Value::Int(1)});
  EXPECT_TRUE(bad.IsUnknown());
  EXPECT_EQ(bad_diags[0].summary, "Invalid List Element Type");
  EXPECT_EQ(list.ToString(), "[\"10.0.0.0/8\",\"::1/128\"]");
}

}  // namespace
}  // namespace framework::types
