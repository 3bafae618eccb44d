/*
 * Carries dynamic values, attribute paths and diagnostics across the protocol boundary, in both
 * directions. The value functions report failure through the diagnostics they return and write to
 * `out` only on success, so a caller must check those before using the result. AppendTo builds
 * each protocol diagnostic: it converts the path with ToProtocol and asks TerraformPlaces whether
 * the detail must also spell the path out. Nothing is kept between calls.
 */
#include "framework/server/convert.h"

#include "base/strings.h"
#include "framework/value/json.h"
#include "framework/value/msgpack.h"

namespace framework::server::convert {

namespace {

// Capitalises an ASCII letter at the start or after a space: "prior state" becomes "Prior State".
// Other bytes are copied as they are, so the result depends on no locale.
std::string Title(std::string_view what) {
  std::string out;
  bool start = true;
  for (char c : what) {
    out += start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    start = c == ' ';
  }
  return out;
}

// Terraform shows an attribute's diagnostic at the attribute only when the
// path names an argument of the resource (data source, provider) block itself,
// or an element of one: it never looks inside a nested attribute's value and
// shows the block's first line instead, with no path. There the detail names
// the attribute. (Nested blocks, where it would look too, we have none of.)
bool TerraformPlaces(const path::Path& p) {
  const auto& steps = p.Steps();
  // An element of a top-level list or map still counts, an attribute inside a nested one does not:
  // `tags` and its element 0 give true, `mode` under `settings` gives false.
  return steps.size() == 1 || (steps.size() == 2 && steps[1].kind != path::PathStep::Kind::kAttributeName);
}

}  // namespace

diag::Diagnostics DecodeValue(const tfprotov6::DynamicValue& dv, const value::Type& type, std::string_view what,
                              value::Value* out) {
  diag::Diagnostics diags;
  // A message with no encoding at all means null. It is caught here because the choice below would
  // otherwise hand empty text to the JSON decoder.
  if (dv.empty()) {
    *out = value::Value::Null(type);
    return diags;
  }
  base::Result<value::Value> v =
      !dv.msgpack.empty() ? value::DecodeMsgpack(dv.msgpack, type) : value::DecodeJSON(dv.json, type);
  if (!v.ok()) {
    diags.AddError("Unable to Convert " + Title(what),
                   "An unexpected error was encountered when converting the " + std::string(what) +
                       " from the protocol type. This is always an issue in the provider and should be reported "
                       "to the provider developers.\n\n" + v.error().Message());
    return diags;
  }
  *out = std::move(v).value();
  return diags;
}

diag::Diagnostics EncodeValue(const value::Value& v, const value::Type& type, std::string_view what,
                              tfprotov6::DynamicValue* out) {
  diag::Diagnostics diags;
  base::Result<std::string> bytes = value::EncodeMsgpack(v, type);
  if (!bytes.ok()) {
    diags.AddError("Unable to Convert " + Title(what),
                   "An unexpected error was encountered when converting the " + std::string(what) +
                       " to the protocol type. This is always an issue in the provider and should be reported "
                       "to the provider developers.\n\n" + bytes.error().Message());
    return diags;
  }
  out->msgpack = std::move(bytes).value();
  // `out` may be a message that already held JSON; clearing it leaves a single encoding of the
  // value.
  out->json.clear();
  return diags;
}

// Steps map one to one and in order. A step fills either `name` or `index`, depending on its kind;
// names are repaired because protobuf strings must be valid UTF-8.
tfprotov6::AttributePath ToProtocol(const path::Path& p) {
  tfprotov6::AttributePath out;
  for (const path::PathStep& s : p.Steps()) {
    tfprotov6::AttributePathStep step;
    switch (s.kind) {
      case path::PathStep::Kind::kAttributeName:
        step.kind = tfprotov6::AttributePathStep::Kind::kAttributeName;
        step.name = base::RepairUTF8(s.name);
        break;
      case path::PathStep::Kind::kElementKeyString:
        step.kind = tfprotov6::AttributePathStep::Kind::kElementKeyString;
        step.name = base::RepairUTF8(s.name);
        break;
      case path::PathStep::Kind::kElementKeyInt:
        step.kind = tfprotov6::AttributePathStep::Kind::kElementKeyInt;
        step.index = s.index;
        break;
    }
    out.steps.push_back(std::move(step));
  }
  return out;
}

path::Path FromProtocol(const tfprotov6::AttributePath& p) {
  path::Path out;
  for (const tfprotov6::AttributePathStep& s : p.steps) {
    switch (s.kind) {
      case tfprotov6::AttributePathStep::Kind::kAttributeName:
        // The At functions return the longer path and leave the old one alone, hence the
        // reassignment at each step.
        out = out.AtName(s.name);
        break;
      case tfprotov6::AttributePathStep::Kind::kElementKeyString:
        out = out.AtMapKey(s.name);
        break;
      case tfprotov6::AttributePathStep::Kind::kElementKeyInt:
        out = out.AtListIndex(s.index);
        break;
    }
  }
  return out;
}

// Adds behind whatever `out` already holds and keeps the order of `diags`, so one response can
// collect several batches.
void AppendTo(tfprotov6::Diagnostics* out, const diag::Diagnostics& diags) {
  for (const diag::Diagnostic& d : diags) {
    tfprotov6::Diagnostic p;
    p.severity = d.severity == diag::Severity::kError ? tfprotov6::Severity::kError : tfprotov6::Severity::kWarning;
    p.summary = base::RepairUTF8(d.summary);
    p.detail = base::RepairUTF8(d.detail);
    // A path that is set but empty is treated like no path: no attribute is sent and the detail
    // stays as it is.
    if (d.path && !d.path->Empty()) {
      p.attribute = ToProtocol(*d.path);
      if (!TerraformPlaces(*d.path)) {
        // With the detail "bad value" this gives "Attribute", the path, then ": bad value"; with
        // an empty detail the colon is left out. Only the prefix needs repair, since p.detail was
        // repaired above.
        p.detail = base::RepairUTF8("Attribute " + d.path->String()) + (p.detail.empty() ? "" : ": " + p.detail);
      }
    }
    out->push_back(std::move(p));
  }
}

tfprotov6::Diagnostics ToProtocol(const diag::Diagnostics& diags) {
  tfprotov6::Diagnostics out;
  AppendTo(&out, diags);
  return out;
}

}  // namespace framework::server::convert
