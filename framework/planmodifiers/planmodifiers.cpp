#include "framework/planmodifiers/planmodifiers.h"

namespace framework::planmodifiers {

namespace {

class RequiresReplaceModifier : public schema::PlanModifier {
 public:
  std::string Description(const base::Context&) const override {
    return "If the value of this attribute changes, Terraform will destroy and recreate the resource.";
  }
  std::string MarkdownDescription(const base::Context& ctx) const override { return Description(ctx); }
  void PlanModify(const base::Context&, const schema::PlanModifierRequest& req,
                  schema::PlanModifierResponse& resp) const override {
    if (req.State.Raw().IsNull() || req.Plan.Raw().IsNull() || req.PlanValue == req.StateValue) {
      return;
    }
    resp.RequiresReplace = true;
  }
};

class UseStateForUnknownModifier : public schema::PlanModifier {
 public:
  std::string Description(const base::Context&) const override {
    return "Once set, the value of this attribute in state will not change.";
  }
  std::string MarkdownDescription(const base::Context& ctx) const override { return Description(ctx); }
  void PlanModify(const base::Context&, const schema::PlanModifierRequest& req,
                  schema::PlanModifierResponse& resp) const override {
    if (req.StateValue.IsNull() || !req.PlanValue.IsUnknown() || req.ConfigValue.IsUnknown()) {
      return;
    }
    resp.PlanValue = req.StateValue;
  }
};

}  // namespace

schema::PlanModifierPtr RequiresReplace() {
  static const schema::PlanModifierPtr modifier = std::make_shared<RequiresReplaceModifier>();
  return modifier;
}

schema::PlanModifierPtr UseStateForUnknown() {
  static const schema::PlanModifierPtr modifier = std::make_shared<UseStateForUnknownModifier>();
  return modifier;
}

}  // namespace framework::planmodifiers
