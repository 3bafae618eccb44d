#include "quorvex/internal/utils/region.h"

#include <gtest/gtest.h>

#include "quorvex/internal/core/test_support.h"

namespace quorvex::internal::utils {
namespace {

namespace types = framework::types;
namespace value = framework::value;
using framework::path::Paths;
using framework::path::Root;

// A plan of {name, region}; the name shows that nothing but the region is touched.
framework::resource::ModifyPlanResponse ResponseWithPlannedRegion(const types::String& region) {
  const value::Type type = value::Type::Object({{"name", value::Type::String()}, {"region", value::Type::String()}});
  framework::resource::ModifyPlanResponse resp;
  resp.Plan = framework::tfsdk::Plan(type, value::Value::Object(type, {{"name", value::Value::String("db")},
                                                                      {"region", region.ToValue()}}));
  return resp;
}

TEST(AdaptRegionTest, PlanTakesTheTargetRegionAndAChangeReplaces) {
  struct Case {
    const char* name;
    types::String config;
    types::String planned;
    std::string provider_region;
    types::String want_plan;
    bool want_replace;
  };
  const Case cases[] = {
      {"unset, planned is the provider region", types::StringNull(), types::StringValue("eu01"), "eu01",
       types::StringValue("eu01"), false},
      {"unset, planned is the prior region", types::StringNull(), types::StringValue("eu02"), "eu01",
       types::StringValue("eu01"), true},
      {"unset, planned unknown on create", types::StringNull(), types::StringUnknown(), "eu01",
       types::StringValue("eu01"), true},
      {"configured, planned the same", types::StringValue("eu03"), types::StringValue("eu03"), "eu01",
       types::StringValue("eu03"), false},
      {"configured, planned another", types::StringValue("eu03"), types::StringValue("eu01"), "eu01",
       types::StringValue("eu03"), true},
      {"configured but unknown, planned known", types::StringUnknown(), types::StringValue("eu01"), "eu01",
       types::StringUnknown(), true},
      {"configured empty text is kept", types::StringValue(""), types::StringValue("eu01"), "eu01",
       types::StringValue(""), true},
  };
  for (const Case& c : cases) {
    auto resp = ResponseWithPlannedRegion(c.planned);
    types::String planned = c.planned;
    AdaptRegion(base::Context::Background(), c.config, planned, c.provider_region, resp);
    EXPECT_FALSE(resp.Diagnostics.HasError()) << c.name;
    EXPECT_EQ(planned, c.want_plan) << c.name;
    types::String in_plan;
    EXPECT_FALSE(resp.Plan.GetAttribute(Root("region"), &in_plan).HasError()) << c.name;
    EXPECT_EQ(in_plan, c.want_plan) << c.name;
    types::String name;
    EXPECT_FALSE(resp.Plan.GetAttribute(Root("name"), &name).HasError()) << c.name;
    EXPECT_EQ(name, types::StringValue("db")) << c.name;
    EXPECT_EQ(resp.RequiresReplace, c.want_replace ? Paths{Root("region")} : Paths{}) << c.name;
  }
}

TEST(AdaptRegionTest, NoRegionAnywhereIsAnErrorAndLeavesThePlan) {
  core::testing::LogCapture logs;
  auto resp = ResponseWithPlannedRegion(types::StringUnknown());
  types::String planned = types::StringUnknown();
  AdaptRegion(base::Context::Background(), types::StringNull(), planned, "", resp);
  EXPECT_EQ(resp.Diagnostics, (framework::diag::Diagnostics{{framework::diag::Severity::kError, "set region",
                                                              "no region defined in config or provider",
                                                              std::nullopt}}));
  EXPECT_TRUE(resp.RequiresReplace.empty());
  EXPECT_TRUE(planned.IsUnknown());
  types::String in_plan;
  EXPECT_FALSE(resp.Plan.GetAttribute(Root("region"), &in_plan).HasError());
  EXPECT_TRUE(in_plan.IsUnknown());
  EXPECT_EQ(logs.Raw().size(), 1u);
}

}  // namespace
}  // namespace quorvex::internal::utils
