/*
 * Compares one attribute's planned value with its prior one and either flags a replacement or puts
 * the prior value back into the plan. Each rule is a class without fields in the unnamed
 * namespace, reached through a factory function that hands out one shared instance. The request
 * carries the whole config, state and plan as well as the attribute's own values; a null whole
 * state or plan stands for create or destroy. PlanModify writes to the response only when its rule
 * applies, so the caller has to seed the response with the planned value.
 */
#include "framework/planmodifiers/planmodifiers.h"

namespace framework::planmodifiers {

namespace {

// Looks in the prior state for the object holding the attribute: for o.a that is o. A failed
// lookup counts as no parent, as does a null or unknown one.
bool PriorParentExists(const schema::PlanModifierRequest& req) {
  value::Value parent;
  if (req.State.ValueAtPath(req.Path.ParentPath(), &parent).HasError()) {
    return false;
  }
  return parent.IsKnown() && !parent.IsNull();
}

class RequiresReplaceModifier : public schema::PlanModifier {
 public:
  std::string Description(const base::Context&) const override {
    return "If the value of this attribute changes, Terraform will destroy and recreate the resource.";
  }
  std::string MarkdownDescription(const base::Context& ctx) const override { return Description(ctx); }
  void PlanModify(const base::Context&, const schema::PlanModifierRequest& req,
                  schema::PlanModifierResponse& resp) const override {
    // An unknown planned value also differs from a known prior one, so it flags a replacement too.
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
    // Destroy needs no test here, since under a null plan the attribute reads as null and not as
    // unknown. An unknown config value will be settled by the user's configuration, so the prior
    // value could contradict it.
    if (req.State.Raw().IsNull() || !req.PlanValue.IsUnknown() || req.ConfigValue.IsUnknown()) {
      return;
    }
    // A member of an object the prior state lacks is null only for want of
    // that object; the service decides it.
    if (req.StateValue.IsNull() && !PriorParentExists(req)) {
      return;
    }
    resp.PlanValue = req.StateValue;
  }
};

// Whether both known lists hold the same elements, as many times each.
bool SameElements(const value::Value& a, const value::Value& b) {
  const std::vector<value::Value>& as = a.Elements();
  const std::vector<value::Value>& bs = b.Elements();
  if (as.size() != bs.size()) {
    return false;
  }
  // Marks the elements of b already paired, so that duplicates count: [b, b] against [a, b] pairs
  // its first b and finds no partner for the second.
  std::vector<bool> used(bs.size(), false);
  for (const value::Value& e : as) {
    // An unknown element may turn out to be anything, so no match can be claimed yet.
    if (!e.IsWhollyKnown()) {
      return false;
    }
    bool found = false;
    for (size_t i = 0; i < bs.size() && !found; ++i) {
      if (!used[i] && bs[i] == e) {
        used[i] = found = true;
      }
    }
    if (!found) {
      return false;
    }
  }
  return true;
}

class UseStateWhenReorderedModifier : public schema::PlanModifier {
 public:
  std::string Description(const base::Context&) const override {
    return "The order of the elements is no change: the prior order stays.";
  }
  std::string MarkdownDescription(const base::Context& ctx) const override { return Description(ctx); }
  void PlanModify(const base::Context&, const schema::PlanModifierRequest& req,
                  schema::PlanModifierResponse& resp) const override {
    const value::Value& planned = req.PlanValue;
    const value::Value& prior = req.StateValue;
    // The list test has to come before SameElements, which reads both values through Elements().
    if (req.State.Raw().IsNull() || planned.IsUnknown() || planned.IsNull() || prior.IsUnknown() || prior.IsNull() ||
        planned.type().kind() != value::Kind::kList || planned == prior) {
      return;
    }
    if (SameElements(planned, prior)) {
      resp.PlanValue = prior;
    }
  }
};

}  // namespace

schema::PlanModifierPtr RequiresReplace() {
  // Built on the first call and shared by later ones; with no fields, the instance carries nothing
  // from one attribute to the next.
  static const schema::PlanModifierPtr modifier = std::make_shared<RequiresReplaceModifier>();
  return modifier;
}

schema::PlanModifierPtr UseStateForUnknown() {
  static const schema::PlanModifierPtr modifier = std::make_shared<UseStateForUnknownModifier>();
  return modifier;
}

schema::PlanModifierPtr UseStateWhenReordered() {
  static const schema::PlanModifierPtr modifier = std::make_shared<UseStateWhenReorderedModifier>();
  return modifier;
}

}  // namespace framework::planmodifiers
