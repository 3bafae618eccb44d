#pragma once

#include "framework/schema/behaviour.h"

// The Go framework's ready-made plan modifiers; one implementation serves
// every attribute kind (string, bool, int32, int64, list, objects).
namespace framework::planmodifiers {

// A planned change of the attribute replaces the resource. Nothing on create,
// on destroy, or when the planned value equals the prior one. Terraform
// replaces only where the final planned value still differs from the prior.
schema::PlanModifierPtr RequiresReplace();
// Keeps the prior state's value, null included, while the planned value is
// unknown, as the Go framework now does: a value null since an import
// stays null instead of turning unknown on every update. Nothing on create,
// when the planned value is known, when the config value is unknown, or
// inside a nested object the prior state did not have.
schema::PlanModifierPtr UseStateForUnknown();
// For a list whose order the service does not keep: plans the prior list when
// the planned one holds the same elements in another order, so that a
// reordering is no change. Terraform accepts the prior value in place of a
// configured one it equals. Nothing on create or while an element is unknown.
schema::PlanModifierPtr UseStateWhenReordered();

}  // namespace framework::planmodifiers
