/*
 * Runs the plan modifiers over tables of hand-built configurations, prior states and plans. The
 * Modify helper wraps the three whole values, reads the attribute out of each, seeds the response
 * with the planned value and returns what the modifier made of it. A null whole state plays a
 * create and a null whole plan a destroy. The tests cover the plain rules, then members of nested
 * objects, then reordered lists.
 */
#include "framework/planmodifiers/planmodifiers.h"

#include <gtest/gtest.h>

namespace framework::planmodifiers {
namespace {

// Serves as the whole resource in the first test and as the type of the inner object o in the
// nested one.
const value::Type kType = value::Type::Object({{"a", value::Type::String()}});

value::Value Obj(value::Value a) { return value::Value::Object(kType, {{"a", std::move(a)}}); }

// Runs the modifier on the attribute at `at` of the whole configuration,
// prior state and plan, as the planning pass hands it one.
schema::PlanModifierResponse Modify(const schema::PlanModifierPtr& modifier, const value::Type& type,
                                    const path::Path& at, const value::Value& config, const value::Value& state,
                                    const value::Value& plan) {
  const tfsdk::Config c(type, config);
  const tfsdk::State s(type, state);
  const tfsdk::Plan p(type, plan);
  schema::PlanModifierRequest req{.Path = at, .Config = c, .State = s, .Plan = p};
  // Reading an attribute of a null whole object must give a null value without an error; the
  // create and destroy cases depend on that.
  EXPECT_FALSE(c.ValueAtPath(at, &req.ConfigValue).HasError());
  EXPECT_FALSE(s.ValueAtPath(at, &req.StateValue).HasError());
  EXPECT_FALSE(p.ValueAtPath(at, &req.PlanValue).HasError());
  // A modifier with nothing to do leaves the response alone, so without this seed the cases that
  // expect an unchanged plan would fail.
  schema::PlanModifierResponse resp{.PlanValue = req.PlanValue};
  modifier->PlanModify(base::Context::Background(), req, resp);
  return resp;
}

TEST(PlanModifiersTest, TheGoFrameworksRules) {
  const auto ctx = base::Context::Background();
  EXPECT_EQ(RequiresReplace()->Description(ctx),
            "If the value of this attribute changes, Terraform will destroy and recreate the resource.");
  EXPECT_EQ(UseStateForUnknown()->MarkdownDescription(ctx), "Once set, the value of this attribute in state will not change.");

  const value::Value x = value::Value::String("x");
  const value::Value y = value::Value::String("y");
  const value::Value unknown = value::Value::Unknown(value::Type::String());
  const value::Value null = value::Value::Null(value::Type::String());
  // The resource does not exist: used as the state it makes a create, used as the plan a destroy.
  const value::Value none = value::Value::Null(kType);
  struct Case {
    std::string name;
    value::Value state;  // whole prior state
    value::Value plan;   // whole plan
    value::Value config_value;
    value::Value want_plan;  // after UseStateForUnknown
    bool want_replace;       // RequiresReplace
  };
  // Both modifiers run separately on the same untouched plan. In "computed unknown on update" the
  // state holds x and the plan is unknown: UseStateForUnknown gives back x, while RequiresReplace
  // still sees unknown against x and flags a replacement.
  std::vector<Case> cases = {
      {"create", none, Obj(unknown), null, unknown, false},
      {"destroy", Obj(x), none, null, null, false},
      {"unchanged", Obj(x), Obj(x), x, x, false},
      {"changed", Obj(x), Obj(y), y, y, true},
      {"computed unknown on update", Obj(x), Obj(unknown), null, x, true},
      {"configured unknown", Obj(x), Obj(unknown), unknown, unknown, true},
      // Null since an import, say: it stays null rather than turn unknown.
      {"prior null value", Obj(null), Obj(unknown), null, null, true},
  };
  for (const Case& c : cases) {
    // A destroy has no configuration either, so a null plan goes with a null config and the
    // config_value of that case is not used.
    const value::Value config = c.plan.IsNull() ? none : Obj(c.config_value);
    EXPECT_EQ(Modify(UseStateForUnknown(), kType, path::Root("a"), config, c.state, c.plan).PlanValue, c.want_plan)
        << c.name;
    EXPECT_EQ(Modify(RequiresReplace(), kType, path::Root("a"), config, c.state, c.plan).RequiresReplace,
              c.want_replace)
        << c.name;
  }
}

// A member of a nested object that the prior state lacks stays unknown: its
// null prior value says nothing about what the service will set.
TEST(PlanModifiersTest, UseStateForUnknownLeavesMembersOfNewObjectsUnknown) {
  // Wraps the attribute one level down, so that its parent is o and not the resource itself.
  const value::Type outer = value::Type::Object({{"o", kType}});
  const value::Value unknown = value::Value::Unknown(value::Type::String());
  const value::Value null = value::Value::Null(value::Type::String());
  auto Outer = [&](value::Value o) { return value::Value::Object(outer, {{"o", std::move(o)}}); };
  // In both cases the prior value of o.a reads as null, and just the parent differs. With o null
  // the plan stays unknown; with o present the null is carried into the plan.
  struct Case {
    std::string name;
    value::Value prior_object;
    value::Value want;
  } cases[] = {
      {"object new in the plan", value::Value::Null(kType), unknown},
      {"object in the prior state", Obj(null), null},
  };
  for (const Case& c : cases) {
    auto resp = Modify(UseStateForUnknown(), outer, path::Root("o").AtName("a"), Outer(Obj(null)),
                       Outer(c.prior_object), Outer(Obj(unknown)));
    EXPECT_EQ(resp.PlanValue, c.want) << c.name;
  }
}

TEST(PlanModifiersTest, UseStateWhenReorderedKeepsThePriorOrder) {
  const value::Type list = value::Type::List(value::Type::String());
  const value::Type type = value::Type::Object({{"roles", list}});
  auto List = [&](std::vector<value::Value> elements) { return value::Value::List(value::Type::String(), elements); };
  auto Roles = [&](value::Value roles) { return value::Value::Object(type, {{"roles", std::move(roles)}}); };
  const value::Value a = value::Value::String("a");
  const value::Value b = value::Value::String("b");
  const value::Value unknown = value::Value::Unknown(value::Type::String());
  // [b, b] has the length of [a, b], so it is told apart by counting duplicates; [a, a] against
  // [a] already fails on length. [unknown, a] stops at its first element, although a is in the
  // prior list.
  struct Case {
    std::string name;
    value::Value state;  // whole prior state
    value::Value planned;
    value::Value want;
  } cases[] = {
      {"reordered", Roles(List({a, b})), List({b, a}), List({a, b})},
      {"another element", Roles(List({a, b})), List({b, b}), List({b, b})},
      {"one more", Roles(List({a})), List({a, a}), List({a, a})},
      {"an element not known yet", Roles(List({a, b})), List({unknown, a}), List({unknown, a})},
      {"create", value::Value::Null(type), List({b, a}), List({b, a})},
      {"prior null", Roles(value::Value::Null(list)), List({b, a}), List({b, a})},
  };
  for (const Case& c : cases) {
    // The planned list is passed as the config too, as for a list the user has written out.
    auto resp = Modify(UseStateWhenReordered(), type, path::Root("roles"), Roles(c.planned), c.state,
                       Roles(c.planned));
    EXPECT_EQ(resp.PlanValue, c.want) << c.name;
    // Keeping an order must not by itself ask for a new resource, whatever the case.
    EXPECT_FALSE(resp.RequiresReplace) << c.name;
  }
}

}  // namespace
}  // namespace framework::planmodifiers
