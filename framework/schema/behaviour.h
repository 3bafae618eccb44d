#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "framework/diag/diag.h"
#include "framework/path/path.h"
#include "framework/tfsdk/tfsdk.h"
#include "framework/value/value.h"

// What attributes carry besides their type: validators, plan modifiers and
// defaults. They work on plain values, so one implementation serves every
// attribute kind it makes sense for. The ready-made ones live in
// framework/validators, framework/planmodifiers and framework/defaults.
namespace framework::schema {

struct ValidatorRequest {
  path::Path Path{};
  path::Expression PathExpression{};
  value::Value ConfigValue{};  // may be null or unknown
  const tfsdk::Config& Config;
};

class Validator {
 public:
  virtual ~Validator() = default;
  virtual std::string Description(const base::Context& ctx) const = 0;
  virtual std::string MarkdownDescription(const base::Context& ctx) const = 0;
  virtual void Validate(const base::Context& ctx, const ValidatorRequest& req, diag::Diagnostics& diags) const = 0;
};
using ValidatorPtr = std::shared_ptr<const Validator>;
using Validators = std::vector<ValidatorPtr>;

struct PlanModifierRequest {
  path::Path Path{};
  value::Value ConfigValue{};
  value::Value StateValue{};  // null on create
  value::Value PlanValue{};
  const tfsdk::Config& Config;
  const tfsdk::State& State;  // the prior state; its raw value is null on create
  const tfsdk::Plan& Plan;    // its raw value is null on destroy
};

struct PlanModifierResponse {
  value::Value PlanValue{};  // starts as the request's PlanValue
  bool RequiresReplace = false;
  diag::Diagnostics Diagnostics{};
};

class PlanModifier {
 public:
  virtual ~PlanModifier() = default;
  virtual std::string Description(const base::Context& ctx) const = 0;
  virtual std::string MarkdownDescription(const base::Context& ctx) const = 0;
  virtual void PlanModify(const base::Context& ctx, const PlanModifierRequest& req,
                          PlanModifierResponse& resp) const = 0;
};
using PlanModifierPtr = std::shared_ptr<const PlanModifier>;
using PlanModifiers = std::vector<PlanModifierPtr>;

struct DefaultRequest {
  path::Path Path{};
};

struct DefaultResponse {
  value::Value PlanValue{};
  diag::Diagnostics Diagnostics{};
};

// A default is planned where the configuration leaves a computed attribute null.
class Default {
 public:
  virtual ~Default() = default;
  virtual std::string Description(const base::Context& ctx) const = 0;
  virtual std::string MarkdownDescription(const base::Context& ctx) const = 0;
  virtual void DefaultValue(const base::Context& ctx, const DefaultRequest& req, DefaultResponse& resp) const = 0;
};
using DefaultPtr = std::shared_ptr<const Default>;

}  // namespace framework::schema
