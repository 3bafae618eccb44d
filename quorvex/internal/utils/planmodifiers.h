#pragma once

// The compiled-in plan-modifier documents: which attributes of a generated
// resource schema keep their state while unknown, and which force replacement.
//
//   void instanceResource::Schema(const base::Context& ctx, const resource::SchemaRequest&,
//                                 resource::SchemaResponse& resp) {
//     resp.Schema = resources_gen::InstanceResourceSchema(ctx);
//     auto fields = utils::ReadModifiersConfig(kPlanModifiersYaml);
//     if (!fields.ok()) { resp.Diagnostics.AddError("error during read modifiers config file", fields.error().Message()); return; }
//     if (base::Error err = utils::AddPlanModifiersToResourceSchema(&fields.value(), resp.Schema)) {
//       resp.Diagnostics.AddError("error adding plan modifiers", err.Message()); return;
//     }
//   }
// Keys: "storage.size" for `size` inside the single nested `storage`; only the directly enclosing name counts.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "framework/schema/schema.h"

namespace quorvex::internal::utils {

struct Field {
  std::string Name;                    // key "name"
  std::vector<std::string> Modifiers;  // key "modifiers": "UseStateForUnknown", "RequiresReplace"
};

struct Fields {
  std::vector<Field> Fields;  // key "fields"
};

// The document read as YAML; other keys are ignored. A document that is not
// YAML, or whose `fields` list or an entry of it is null or of the wrong shape,
// is an error.
base::Result<Fields> ReadModifiersConfig(std::string_view document);

// Validates every modifier name ("modifier %s is required" / "modifier %s is
// invalid", schema unchanged), then appends the named ready-made modifiers to
// the matching string, bool, int64 and list attributes, after their own.
// Absent `fields` (nullptr) changes nothing.
base::Error AddPlanModifiersToResourceSchema(const Fields* fields, framework::schema::Schema& schema);

}  // namespace quorvex::internal::utils
