#pragma once

#include "framework/schema/behaviour.h"

// The Go framework's ready-made plan modifiers; one implementation serves
// every attribute kind (string, bool, int32, int64, list, objects).
namespace framework::planmodifiers {

// A planned change of the attribute replaces the resource. Nothing on create,
// on destroy, or when the planned value equals the prior one.
schema::PlanModifierPtr RequiresReplace();
// Keeps the prior state's value while the planned value is unknown. Nothing on
// create, when the planned value is known, or when the config value is unknown.
schema::PlanModifierPtr UseStateForUnknown();

}  // namespace framework::planmodifiers
