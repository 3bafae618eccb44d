#include "framework/planmodifiers/planmodifiers.h"

#include <gtest/gtest.h>

namespace framework::planmodifiers {
namespace {

const value::Type kType = value::Type::Object({{"a", value::Type::String()}});

value::Value Obj(value::Value a) { return value::Value::Object(kType, {{"a", std::move(a)}}); }

TEST(PlanModifiersTest, TheGoFrameworksRules) {
  const auto ctx = base::Context::Background();
  EXPECT_EQ(RequiresReplace()->Description(ctx),
            "If the value of this attribute changes, Terraform will destroy and recreate the resource.");
  EXPECT_EQ(UseStateForUnknown()->MarkdownDescription(ctx), "Once set, the value of this attribute in state will not change.");

  const value::Value x = value::Value::String("x");
  const value::Value y = value::Value::String("y");
  const value::Value unknown = value::Value::Unknown(value::Type::String());
  const value::Value null = value::Value::Null(value::Type::String());
  const value::Value none = value::Value::Null(kType);
  struct Case {
    std::string name;
    value::Value state;  // whole prior state
    value::Value plan;   // whole plan
    value::Value config_value;
    value::Value want_plan;  // after UseStateForUnknown
    bool want_replace;       // RequiresReplace
  };
  std::vector<Case> cases = {
      {"create", none, Obj(unknown), null, unknown, false},
      {"destroy", Obj(x), none, null, null, false},
      {"unchanged", Obj(x), Obj(x), x, x, false},
      {"changed", Obj(x), Obj(y), y, y, true},
      {"computed unknown on update", Obj(x), Obj(unknown), null, x, true},
      {"configured unknown", Obj(x), Obj(unknown), unknown, unknown, true},
      {"prior null value", Obj(null), Obj(unknown), null, unknown, true},
  };
  for (const Case& c : cases) {
    tfsdk::Config config(kType, c.plan.IsNull() ? none : Obj(c.config_value));
    tfsdk::State state(kType, c.state);
    tfsdk::Plan plan(kType, c.plan);
    value::Value state_value = c.state.IsNull() ? null : c.state.Attributes().at("a");
    value::Value plan_value = c.plan.IsNull() ? null : c.plan.Attributes().at("a");
    schema::PlanModifierRequest req{.Path = path::Root("a"),
                                    .ConfigValue = c.config_value,
                                    .StateValue = state_value,
                                    .PlanValue = plan_value,
                                    .Config = config,
                                    .State = state,
                                    .Plan = plan};
    schema::PlanModifierResponse usfu{.PlanValue = plan_value};
    UseStateForUnknown()->PlanModify(ctx, req, usfu);
    EXPECT_EQ(usfu.PlanValue, c.want_plan) << c.name;
    schema::PlanModifierResponse replace{.PlanValue = plan_value};
    RequiresReplace()->PlanModify(ctx, req, replace);
    EXPECT_EQ(replace.RequiresReplace, c.want_replace) << c.name;
  }
}

}  // namespace
}  // namespace framework::planmodifiers
