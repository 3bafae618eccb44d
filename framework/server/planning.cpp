/*
 * Rewrites a proposed plan value in passes driven by the schema: defaults fill in first, computed
 * attributes left out of the configuration become unknown, and plan modifiers then adjust the
 * result. The passes share two walkers that call each other through a visitor and hand it the
 * configuration, prior and plan values at the same path. The order matters, because the unknown
 * pass leaves attributes with a default alone and modifiers such as UseStateForUnknown act on the
 * unknowns it sets. Problems are added to the caller's diagnostics while a value is still
 * produced. The remaining helpers tidy replacement paths, test for null and replace unknowns left
 * after an apply.
 */
#include <algorithm>

#include "framework/server/server_internal.h"

// The Go framework's planning steps, on plain values. Each walks the schema
// and the plan together; members are only visited inside known, non-null
// objects, because a null or unknown object has no members to plan.
namespace framework::server::internal {

namespace {

// The member of an object value; null or unknown with its parent.
value::Value Member(const value::Value& object, const std::string& name, const value::Type& type) {
  if (object.IsUnknown()) {
    return value::Value::Unknown(type);
  }
  // A value that is not an object is treated as having no members, so a visitor can pass on
  // whatever it holds without checking the kind.
  if (object.IsNull() || object.type().kind() != value::Kind::kObject) {
    return value::Value::Null(type);
  }
  auto it = object.Attributes().find(name);
  return it != object.Attributes().end() ? it->second : value::Value::Null(type);
}

// The element of a list value by index; null when absent.
value::Value Element(const value::Value& list, size_t i, const value::Type& type) {
  if (list.IsUnknown()) {
    return value::Value::Unknown(type);
  }
  // The plan may have more elements than the configuration or the prior state. With one disk in
  // state and three in the plan, disks 1 and 2 see a null prior value and are planned as new.
  if (list.IsNull() || i >= list.Elements().size()) {
    return value::Value::Null(type);
  }
  return list.Elements()[i];
}

// Tells whether a value has contents to descend into; the walkers read nested members and elements
// only after this test.
bool Walkable(const value::Value& v) { return v.IsKnown() && !v.IsNull(); }

// Calls `visit(attribute, path, config, prior, plan&)` for each attribute of
// `attrs` in the known object `plan`, then rebuilds it. `visit` descends by
// calling WalkNested.
template <typename Visit>
value::Value WalkMembers(const schema::Attributes& attrs, const path::Path& at, const value::Value& config,
                         const value::Value& prior, const value::Value& plan, Visit&& visit) {
  // A copy, so the visitor's changes land in the rebuilt object and `plan` itself stays as it was.
  std::map<std::string, value::Value> out = plan.Attributes();
  // `plan` must have been built from the same schema as `attrs`, since `at` throws on a name the
  // type lacks.
  const auto& types = plan.type().Attributes();
  for (const auto& [name, a] : attrs) {
    // The plan's own member types: building them from the schema would cost
    // an allocation per attribute per RPC.
    const value::Type& type = types.at(name);
    // A std::map never moves its entries, so this reference stays good while the visitor recurses
    // and assigns through it.
    value::Value& pv = out[name];
    visit(a, at.AtName(name), Member(config, name, type), Member(prior, name, type), pv);
  }
  return value::Value::Object(plan.type(), std::move(out));
}

// The members of a nested attribute's known value: one object, or each list
// element matched by index with config and prior.
template <typename Visit>
value::Value WalkNested(const schema::Attribute& a, const path::Path& at, const value::Value& config,
                        const value::Value& prior, const value::Value& plan, Visit&& visit) {
  // Attributes without nested attributes come back unchanged, which is where the recursion ends.
  const schema::Attributes* nested = a.NestedAttributes();
  if (!nested || !Walkable(plan)) {
    return plan;
  }
  if (a.Kind() == schema::AttributeKind::kSingleNested) {
    return WalkMembers(*nested, at, config, prior, plan, visit);
  }
  const value::Type& element_type = plan.type().Element();
  std::vector<value::Value> elements;
  elements.reserve(plan.Elements().size());
  for (size_t i = 0; i < plan.Elements().size(); ++i) {
    // Null and unknown elements are copied through, not skipped, so each index keeps pointing at
    // the same element of config and prior.
    const value::Value& e = plan.Elements()[i];
    elements.push_back(Walkable(e) ? WalkMembers(*nested, at.AtListIndex(static_cast<int64_t>(i)),
                                                 Element(config, i, element_type), Element(prior, i, element_type),
                                                 e, visit)
                                   : e);
  }
  return value::Value::List(element_type, std::move(elements));
}

}  // namespace

// The configuration decides, not the plan: a default replaces even a value carried over from prior
// state. If `zone` was "z2" in state and is then removed from the configuration, the proposal
// still says "z2" and this pass sets it to the default "z1". An unknown configuration value is not
// null and is left alone.
void ApplyDefaults(const base::Context& ctx, const schema::Schema& s, const value::Value& config,
                   value::Value* plan, diag::Diagnostics* diags) {
  // A std::function, because the lambda has to refer to itself by name to recurse.
  std::function<void(const schema::Attribute&, const path::Path&, const value::Value&, const value::Value&,
                     value::Value&)>
      visit = [&](const schema::Attribute& a, const path::Path& at, const value::Value& cfg, const value::Value& prior,
                  value::Value& pv) {
        if (cfg.IsNull() && a.GetDefault()) {
          schema::DefaultResponse resp;
          a.GetDefault()->DefaultValue(ctx, {.Path = at}, resp);
          diags->Append(resp.Diagnostics);
          // Rebuilding the parent keeps its declared type, so a default of another type must not
          // get in. The old plan value stays and the walk goes on to the other attributes.
          if (resp.PlanValue.type() != pv.type()) {
            diags->AddAttributeError(at, "Error Handling Schema Defaults",
                                     "An unexpected error occurred while handling schema default values. Please "
                                     "report the following to the provider developer:\n\nError: the default value "
                                     "is a " + resp.PlanValue.type().FriendlyName() + ", but the attribute is a " +
                                         pv.type().FriendlyName());
            return;
          }
          pv = resp.PlanValue;
          // A default stands as a whole: defaults declared on its nested members are not applied
          // inside it.
          return;
        }
        pv = WalkNested(a, at, cfg, prior, pv, visit);
      };
  *plan = WalkMembers(s.Attributes, path::Empty(), config, value::Value::Null(plan->type()), *plan, visit);
}

// Overwrites values that the proposal carried over from state, such as a `status` of "ready",
// because an update may change them. Attributes with a default are skipped, since ApplyDefaults
// has already set them.
void MarkComputedNilsAsUnknown(const schema::Schema& s, const value::Value& config, value::Value* plan) {
  std::function<void(const schema::Attribute&, const path::Path&, const value::Value&, const value::Value&,
                     value::Value&)>
      visit = [&](const schema::Attribute& a, const path::Path& at, const value::Value& cfg, const value::Value& prior,
                  value::Value& pv) {
        if (cfg.IsNull() && a.IsComputed() && !a.GetDefault()) {
          pv = value::Value::Unknown(pv.type());
          // The whole attribute becomes unknown without a look inside, so a computed object is
          // planned as unknown and not as an object with unknown members.
          return;
        }
        pv = WalkNested(a, at, cfg, prior, pv, visit);
      };
  *plan = WalkMembers(s.Attributes, path::Empty(), config, value::Value::Null(plan->type()), *plan, visit);
}

// Runs each attribute's modifiers in schema order, feeding the result of one into the next, and
// collects the paths that need replacement. The first error ends the pass; the plan then keeps the
// changes made up to that point.
void ModifyPlanAttributes(const base::Context& ctx, const schema::Schema& s, const tfsdk::Config& config,
                          const tfsdk::State& prior, tfsdk::Plan* plan, path::Paths* requires_replace,
                          diag::Diagnostics* diags) {
  // Modifiers see the whole plan as it stood before this pass.
  const tfsdk::Plan whole = *plan;
  // Shared by all levels of the recursion, so after an error in a nested attribute the visits
  // still to come return at once, outside that object too.
  bool failed = false;
  std::function<void(const schema::Attribute&, const path::Path&, const value::Value&, const value::Value&,
                     value::Value&)>
      visit = [&](const schema::Attribute& a, const path::Path& at, const value::Value& cfg, const value::Value& st,
                  value::Value& pv) {
        if (failed) {
          return;
        }
        for (const schema::PlanModifierPtr& m : a.GetPlanModifiers()) {
          // `PlanValue` is renewed for each modifier while `Plan` stays at the earlier snapshot. A
          // `size` set from unknown back to 10 by the first modifier reaches the second as 10.
          schema::PlanModifierRequest req{.Path = at,
                                          .ConfigValue = cfg,
                                          .StateValue = st,
                                          .PlanValue = pv,
                                          .Config = config,
                                          .State = prior,
                                          .Plan = whole};
          schema::PlanModifierResponse resp{.PlanValue = pv};
          m->PlanModify(ctx, req, resp);
          diags->Append(resp.Diagnostics);
          // Two modifiers on one attribute can both ask for replacement and record its path twice;
          // NormaliseRequiresReplace removes the repeat.
          if (resp.RequiresReplace) {
            requires_replace->push_back(at);
          }
          if (resp.Diagnostics.HasError()) {
            failed = true;
            return;
          }
          pv = resp.PlanValue;
        }
        // Members come after the attribute's own modifiers and use their result, so a modifier
        // that makes an object null or unknown also keeps its members' modifiers from running.
        pv = WalkNested(a, at, cfg, st, pv, visit);
      };
  plan->SetRaw(WalkMembers(s.Attributes, path::Empty(), config.Raw(), prior.Raw(), plan->Raw(), visit));
}

// std::unique removes only neighbours that are equal, so the sort has to come first: zone, name,
// zone becomes name, zone, zone and then name, zone.
path::Paths NormaliseRequiresReplace(path::Paths paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const path::Path& a, const path::Path& b) { return a.String() < b.String(); });
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// True for null and for an object whose members are all fully null, at any depth; an object with
// no members counts too. Unknown values and non-null lists, even empty ones, do not.
bool IsFullyNull(const value::Value& v) {
  if (v.IsNull()) {
    return true;
  }
  if (v.IsUnknown() || v.type().kind() != value::Kind::kObject) {
    return false;
  }
  for (const auto& [name, e] : v.Attributes()) {
    if (!IsFullyNull(e)) {
      return false;
    }
  }
  return true;
}

// Replaces unknowns with nulls of the same type and adds one error for each. {name: "q", status:
// unknown} becomes {name: "q", status: null} with an error at `status`, so a state can still be
// returned beside the errors.
value::Value NullUnknowns(const value::Value& v, const path::Path& at, diag::Diagnostics* diags) {
  // Subtrees without unknowns are returned as they are, so only the branches that lead to an
  // unknown are rebuilt.
  if (v.IsWhollyKnown()) {
    return v;
  }
  // An unknown object or collection is reported once at its own path, as it has no members to
  // report on.
  if (v.IsUnknown()) {
    diags->AddAttributeError(at, "Unknown Value After Apply",
                             "The resource left " + (at.Empty() ? std::string("its state") : at.String()) +
                                 " unknown after the apply. Every value must be known once the apply ends. This "
                                 "is always an issue in the Terraform Provider and should be reported to the "
                                 "provider developers.");
    return value::Value::Null(v.type());
  }
  switch (v.type().kind()) {
    case value::Kind::kObject: {
      std::map<std::string, value::Value> attrs;
      for (const auto& [name, e] : v.Attributes()) {
        attrs.emplace(name, NullUnknowns(e, at.AtName(name), diags));
      }
      return value::Value::Object(v.type(), std::move(attrs));
    }
    case value::Kind::kMap: {
      std::map<std::string, value::Value> entries;
      // Map entries are also read through Attributes(), but their path step is a map key, so the
      // error points at the entry and not at an attribute of that name.
      for (const auto& [key, e] : v.Attributes()) {
        entries.emplace(key, NullUnknowns(e, at.AtMapKey(key), diags));
      }
      return value::Value::Map(v.type().Element(), std::move(entries));
    }
    case value::Kind::kList: {
      std::vector<value::Value> elements;
      for (size_t i = 0; i < v.Elements().size(); ++i) {
        elements.push_back(NullUnknowns(v.Elements()[i], at.AtListIndex(static_cast<int64_t>(i)), diags));
      }
      return value::Value::List(v.type().Element(), std::move(elements));
    }
    default:
      return v;
  }
}

}  // namespace framework::server::internal
