/*
 * Checks that a flavor survives the trip from a raw Terraform value into the typed FlavorsValue
 * and back out. Two helpers build the raw objects, with the storage classes nested as a list
 * inside the flavor. Both tests feed such an object through FlavorsType and convert the result
 * outward again, once with a filled list and once with a null one.
 */
#include <gtest/gtest.h>

#include "quorvex/internal/services/postgrestarnalpha/flavors/datasources_gen/flavors_data_source_gen.h"

namespace quorvex::internal::services::postgrestarnalpha::flavors::datasources_gen {
namespace {

// The throughput is fixed at 128, so the entries of a list differ only in name and I/O rate.
value::Value StorageClass(const std::string& name, int64_t io) {
  return value::Value::Object(StorageClassesValue::ObjectType(), {{"class", value::Value::String(name)},
                                                                  {"max_io_per_sec", value::Value::Int(io)},
                                                                  {"max_through_in_mb", value::Value::Int(128)}});
}

// The list is a parameter so that a test can pass a filled list or a typed null.
value::Value Flavor(value::Value storageClasses) {
  return value::Value::Object(FlavorsValue::ObjectType(),
                              {{"cpu", value::Value::Int(2)},
                               {"description", value::Value::String("two")},
                               {"tf_original_api_id", value::Value::String("c2")},
                               {"max_gb", value::Value::Int(100)},
                               {"memory", value::Value::Int(4)},
                               {"min_gb", value::Value::Int(5)},
                               {"node_type", value::Value::String("Single")},
                               {"storage_classes", std::move(storageClasses)}});
}

TEST(FlavorsPairTest, NestedStorageClassesRoundTrip) {
  value::Value wire = Flavor(value::Value::List(StorageClassesValue::ObjectType(),
                                                {StorageClass("fast", 2000), StorageClass("slow", 500)}));
  auto flavor = FlavorsType().ValueFromTerraform(wire);
  ASSERT_TRUE(flavor.ok()) << flavor.error().Message();
  EXPECT_FALSE(flavor->IsNull() || flavor->IsUnknown());
  std::vector<StorageClassesValue> classes;
  ASSERT_FALSE(flavor->StorageClasses.ElementsAs(&classes).HasError());
  ASSERT_EQ(classes.size(), 2u);
  // One entry is checked by name and the other by its rate, so a reversed list would fail here.
  EXPECT_EQ(classes[1].Class, types::StringValue("slow"));
  EXPECT_EQ(classes[0].MaxIoPerSec, types::Int64Value(2000));
  auto back = flavor->ToTerraformValue();
  ASSERT_TRUE(back.ok());
  // Comparing with the whole input also covers the attributes not looked at above, such as min_gb
  // 5 and max_gb 100.
  EXPECT_EQ(*back, wire);
}

TEST(FlavorsPairTest, NullStorageClassesStayATypedNullList) {
  auto flavor = FlavorsType().ValueFromTerraform(Flavor(value::Value::Null(value::Type::List(StorageClassesValue::ObjectType()))));
  ASSERT_TRUE(flavor.ok());
  auto [object, diags] = flavor->ToObjectValue();
  ASSERT_FALSE(diags.HasError());
  EXPECT_FALSE(object.IsNull() || object.IsUnknown());
  const value::Value& classes = object.Attributes().at("storage_classes");
  EXPECT_TRUE(classes.IsNull());
  // A null list still carries its element type, and losing it would make the value differ from
  // what went in.
  EXPECT_EQ(classes.type(), value::Type::List(StorageClassesValue::ObjectType()));
}

}  // namespace
}  // namespace quorvex::internal::services::postgrestarnalpha::flavors::datasources_gen
