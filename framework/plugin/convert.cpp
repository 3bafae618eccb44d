/*
 * Copies Terraform protocol messages into plain structs and back, with one FromProto overload per
 * request and one ToProto overload per response. The helpers in the unnamed namespace do the
 * shared parts: From reads a sub-message, To fills one that the caller has already created, and
 * Put creates one only if there is something to send. The choice between To and Put therefore
 * decides whether a field is present on the wire. Names, descriptions and messages going out pass
 * through Text, while encoded values, types and private state are copied byte for byte. No content
 * is decoded or checked here.
 */
#include "framework/plugin/convert.h"

#include "base/strings.h"

namespace framework::plugin::convert {
namespace {

// protobuf refuses to serialise a string field holding invalid UTF-8.
std::string Text(const std::string& s) { return base::IsValidUTF8(s) ? s : base::RepairUTF8(s); }

// The getter of an unset sub-message returns a default instance, so an absent value arrives as two
// empty strings and not as an error.
tf::DynamicValue From(const pb::DynamicValue& in) { return {in.msgpack(), in.json()}; }

// The braces fill the struct by position. Both fields are flags, so swapping them would still
// compile.
tf::ClientCapabilities From(const pb::ClientCapabilities& in) {
  return {in.deferral_allowed(), in.write_only_attributes_allowed()};
}

// Carries both forms of a stored state, JSON and flatmap, and leaves it to the receiver to see
// which one is filled.
tf::RawState From(const pb::RawState& in) {
  tf::RawState out;
  out.json = in.json();
  out.flatmap.insert(in.flatmap().begin(), in.flatmap().end());
  return out;
}

// A getter cannot tell an unset field from an empty one, so the caller passes the has_ result
// along. Unset gives nullopt; present but empty gives an optional that holds an empty value.
template <typename Message>
std::optional<tf::ResourceIdentityData> Identity(bool present, const Message& in) {
  if (!present) {
    return std::nullopt;
  }
  return tf::ResourceIdentityData{From(in.identity_data())};
}

// Leaves the field absent for an empty value: Terraform reads that as null.
template <typename Setter>
void Put(const tf::DynamicValue& in, Setter mutable_field) {
  if (in.empty()) {
    return;
  }
  // Calling the mutable accessor is what makes the field present. It has to wait until after the
  // empty test, which is why callers pass a lambda and not a pointer.
  pb::DynamicValue* out = mutable_field();
  out->set_msgpack(in.msgpack);
  out->set_json(in.json);
}

// Presence has two levels here. Without a value no identity message is made; an identity with
// empty data makes the outer message but leaves its identity_data unset.
template <typename Setter>
void Put(const std::optional<tf::ResourceIdentityData>& in, Setter mutable_field) {
  if (!in) {
    return;
  }
  pb::ResourceIdentityData* out = mutable_field();
  Put(in->identity_data, [out] { return out->mutable_identity_data(); });
}

// Appends the steps in their given order: an attribute name followed by index 0 becomes a name
// step and then an integer step.
void To(const tf::AttributePath& in, pb::AttributePath* out) {
  for (const auto& step : in.steps) {
    auto* s = out->add_steps();
    // The selector of a step is a protobuf oneof, so one setter runs per step. The step has been
    // added by now, so a new kind without a case here would go out with no selector.
    switch (step.kind) {
      case tf::AttributePathStep::Kind::kAttributeName: s->set_attribute_name(Text(step.name)); break;
      case tf::AttributePathStep::Kind::kElementKeyString: s->set_element_key_string(Text(step.name)); break;
      case tf::AttributePathStep::Kind::kElementKeyInt: s->set_element_key_int(step.index); break;
    }
  }
}

void To(const tf::Diagnostics& in, google::protobuf::RepeatedPtrField<pb::Diagnostic>* out) {
  for (const auto& d : in) {
    auto* p = out->Add();
    // The cast carries the number over, so the struct's severity values have to match the
    // numbering of the protocol.
    p->set_severity(static_cast<pb::Diagnostic::Severity>(d.severity));
    p->set_summary(Text(d.summary));
    p->set_detail(Text(d.detail));
    // A diagnostic about no particular attribute goes out with this field absent, not with an
    // empty path.
    if (d.attribute) {
      To(*d.attribute, p->mutable_attribute());
    }
  }
}

void To(const tf::ServerCapabilities& in, pb::ServerCapabilities* out) {
  out->set_plan_destroy(in.plan_destroy);
  out->set_get_provider_schema_optional(in.get_provider_schema_optional);
  out->set_move_resource_state(in.move_resource_state);
}

void To(const tf::SchemaBlock& in, pb::Schema::Block* out);

// Calls itself for nested attributes and ends at those without a nested type. A type that is set
// is copied even beside a nested type, so the builder of the struct leaves it empty in that case.
void To(const tf::SchemaAttribute& in, pb::Schema::Attribute* out) {
  out->set_name(Text(in.name));
  out->set_type(in.type);
  if (in.nested_type) {
    auto* obj = out->mutable_nested_type();
    for (const auto& a : in.nested_type->attributes) {
      To(a, obj->add_attributes());
    }
    // One NestingMode feeds two protobuf enums by number, this one and that of nested blocks
    // below, so its values have to agree with both.
    obj->set_nesting(static_cast<pb::Schema::Object::NestingMode>(in.nested_type->nesting));
  }
  out->set_description(Text(in.description));
  out->set_required(in.required);
  out->set_optional(in.optional);
  out->set_computed(in.computed);
  out->set_sensitive(in.sensitive);
  out->set_description_kind(static_cast<pb::StringKind>(in.description_kind));
  out->set_deprecated(in.deprecated);
  out->set_write_only(in.write_only);
}

// Recurses through nested blocks, and hands attributes to the overload above.
void To(const tf::SchemaBlock& in, pb::Schema::Block* out) {
  out->set_version(in.version);
  for (const auto& a : in.attributes) {
    To(a, out->add_attributes());
  }
  for (const auto& b : in.block_types) {
    auto* nb = out->add_block_types();
    nb->set_type_name(Text(b.type_name));
    // The block is held by pointer and may be null; the entry then goes out with its name, nesting
    // and limits but without a body.
    if (b.block) {
      To(*b.block, nb->mutable_block());
    }
    nb->set_nesting(static_cast<pb::Schema::NestedBlock::NestingMode>(b.nesting));
    nb->set_min_items(b.min_items);
    nb->set_max_items(b.max_items);
  }
  out->set_description(Text(in.description));
  out->set_description_kind(static_cast<pb::StringKind>(in.description_kind));
  out->set_deprecated(in.deprecated);
}

// The schema and its root block have a version each, copied separately. The block message is
// created even when it is empty.
void To(const tf::Schema& in, pb::Schema* out) {
  out->set_version(in.version);
  To(in.block, out->mutable_block());
}

void To(const std::map<std::string, tf::Schema>& in, google::protobuf::Map<std::string, pb::Schema>* out) {
  for (const auto& [name, schema] : in) {
    // Indexing creates the entry, and the schema is filled in place instead of being built apart
    // and copied in.
    To(schema, &(*out)[Text(name)]);
  }
}

}  // namespace

// --- requests -------------------------------------------------------------

tf::ValidateProviderConfigRequest FromProto(const pb::ValidateProviderConfig::Request& in) {
  return {From(in.config())};
}

tf::ConfigureProviderRequest FromProto(const pb::ConfigureProvider::Request& in) {
  // Positional as well: the order in the braces has to follow the order of the struct's fields.
  return {in.terraform_version(), From(in.config()), From(in.client_capabilities())};
}

tf::ValidateResourceConfigRequest FromProto(const pb::ValidateResourceConfig::Request& in) {
  return {in.type_name(), From(in.config()), From(in.client_capabilities())};
}

tf::UpgradeResourceStateRequest FromProto(const pb::UpgradeResourceState::Request& in) {
  return {in.type_name(), in.version(), From(in.raw_state())};
}

tf::UpgradeResourceIdentityRequest FromProto(const pb::UpgradeResourceIdentity::Request& in) {
  return {in.type_name(), in.version(), From(in.raw_identity())};
}

tf::ReadResourceRequest FromProto(const pb::ReadResource::Request& in) {
  tf::ReadResourceRequest out;
  out.type_name = in.type_name();
  out.current_state = From(in.current_state());
  // The underscore is protobuf's, added because private is a C++ keyword. The bytes are opaque
  // here.
  out.private_state = in.private_();
  out.provider_meta = From(in.provider_meta());
  out.client_capabilities = From(in.client_capabilities());
  out.current_identity = Identity(in.has_current_identity(), in.current_identity());
  return out;
}

tf::PlanResourceChangeRequest FromProto(const pb::PlanResourceChange::Request& in) {
  // On create the prior state is null and on destroy the proposed one. Terraform writes that null
  // inside the encoded value, so it passes through here without being recognised.
  tf::PlanResourceChangeRequest out;
  out.type_name = in.type_name();
  out.prior_state = From(in.prior_state());
  out.proposed_new_state = From(in.proposed_new_state());
  out.config = From(in.config());
  out.prior_private = in.prior_private();
  out.provider_meta = From(in.provider_meta());
  out.client_capabilities = From(in.client_capabilities());
  out.prior_identity = Identity(in.has_prior_identity(), in.prior_identity());
  return out;
}

tf::ApplyResourceChangeRequest FromProto(const pb::ApplyResourceChange::Request& in) {
  tf::ApplyResourceChangeRequest out;
  out.type_name = in.type_name();
  out.prior_state = From(in.prior_state());
  out.planned_state = From(in.planned_state());
  out.config = From(in.config());
  // These are the bytes the provider returned as planned_private when it planned the change.
  out.planned_private = in.planned_private();
  out.provider_meta = From(in.provider_meta());
  out.planned_identity = Identity(in.has_planned_identity(), in.planned_identity());
  return out;
}

tf::ImportResourceStateRequest FromProto(const pb::ImportResourceState::Request& in) {
  tf::ImportResourceStateRequest out;
  out.type_name = in.type_name();
  // An id that was not given reads as an empty string, while a missing identity shows as nullopt.
  out.id = in.id();
  out.client_capabilities = From(in.client_capabilities());
  out.identity = Identity(in.has_identity(), in.identity());
  return out;
}

tf::MoveResourceStateRequest FromProto(const pb::MoveResourceState::Request& in) {
  tf::MoveResourceStateRequest out;
  out.source_provider_address = in.source_provider_address();
  out.source_type_name = in.source_type_name();
  out.source_schema_version = in.source_schema_version();
  out.source_state = From(in.source_state());
  out.target_type_name = in.target_type_name();
  out.source_private = in.source_private();
  // The source identity is a raw state and not a ResourceIdentityData, so the Identity helper does
  // not fit and presence is tested by hand. Its schema version is copied either way and is 0 when
  // unset.
  if (in.has_source_identity()) {
    out.source_identity = From(in.source_identity());
  }
  out.source_identity_schema_version = in.source_identity_schema_version();
  return out;
}

tf::ValidateDataResourceConfigRequest FromProto(const pb::ValidateDataResourceConfig::Request& in) {
  return {in.type_name(), From(in.config())};
}

tf::ReadDataSourceRequest FromProto(const pb::ReadDataSource::Request& in) {
  return {in.type_name(), From(in.config()), From(in.provider_meta()), From(in.client_capabilities())};
}

// Nothing is read from these requests; the parameter serves to pick the overload.
tf::GetMetadataRequest FromProto(const pb::GetMetadataMsg::Request&) { return {}; }
tf::GetProviderSchemaRequest FromProto(const pb::GetProviderSchema::Request&) { return {}; }
tf::GetResourceIdentitySchemasRequest FromProto(const pb::GetResourceIdentitySchemas::Request&) { return {}; }
tf::GetFunctionsRequest FromProto(const pb::GetFunctions::Request&) { return {}; }
tf::StopProviderRequest FromProto(const pb::StopProvider::Request&) { return {}; }

// --- responses ------------------------------------------------------------

void ToProto(const tf::GetMetadataResponse& in, pb::GetMetadataMsg::Response* out) {
  // Creates the capabilities message even if every flag is false.
  To(in.server_capabilities, out->mutable_server_capabilities());
  To(in.diagnostics, out->mutable_diagnostics());
  for (const auto& name : in.data_sources) {
    out->add_data_sources()->set_type_name(Text(name));
  }
  for (const auto& name : in.resources) {
    out->add_resources()->set_type_name(Text(name));
  }
}

void ToProto(const tf::GetProviderSchemaResponse& in, pb::GetProviderSchema::Response* out) {
  To(in.provider, out->mutable_provider());
  To(in.resource_schemas, out->mutable_resource_schemas());
  To(in.data_source_schemas, out->mutable_data_source_schemas());
  To(in.diagnostics, out->mutable_diagnostics());
  // The provider schema above is sent even when empty, whereas this one stays absent unless the
  // optional holds a value.
  if (in.provider_meta) {
    To(*in.provider_meta, out->mutable_provider_meta());
  }
  To(in.server_capabilities, out->mutable_server_capabilities());
}

void ToProto(const tf::GetResourceIdentitySchemasResponse& in, pb::GetResourceIdentitySchemas::Response* out) {
  // Identity schemas have a message type of their own, with flat attributes and import flags in
  // place of blocks, so the schema overloads of To cannot serve them.
  for (const auto& [name, schema] : in.identity_schemas) {
    auto& p = (*out->mutable_identity_schemas())[Text(name)];
    p.set_version(schema.version);
    for (const auto& a : schema.identity_attributes) {
      auto* pa = p.add_identity_attributes();
      pa->set_name(Text(a.name));
      pa->set_type(a.type);
      pa->set_required_for_import(a.required_for_import);
      pa->set_optional_for_import(a.optional_for_import);
      pa->set_description(Text(a.description));
    }
  }
  To(in.diagnostics, out->mutable_diagnostics());
}

// Success shows as a list without errors; no other field of this response is set.
void ToProto(const tf::ValidateProviderConfigResponse& in, pb::ValidateProviderConfig::Response* out) {
  To(in.diagnostics, out->mutable_diagnostics());
}

void ToProto(const tf::ConfigureProviderResponse& in, pb::ConfigureProvider::Response* out) {
  To(in.diagnostics, out->mutable_diagnostics());
}

void ToProto(const tf::ValidateResourceConfigResponse& in, pb::ValidateResourceConfig::Response* out) {
  To(in.diagnostics, out->mutable_diagnostics());
}

void ToProto(const tf::UpgradeResourceStateResponse& in, pb::UpgradeResourceState::Response* out) {
  Put(in.upgraded_state, [out] { return out->mutable_upgraded_state(); });
  To(in.diagnostics, out->mutable_diagnostics());
}

void ToProto(const tf::UpgradeResourceIdentityResponse& in, pb::UpgradeResourceIdentity::Response* out) {
  Put(in.upgraded_identity, [out] { return out->mutable_upgraded_identity(); });
  To(in.diagnostics, out->mutable_diagnostics());
}

void ToProto(const tf::ReadResourceResponse& in, pb::ReadResource::Response* out) {
  Put(in.new_state, [out] { return out->mutable_new_state(); });
  To(in.diagnostics, out->mutable_diagnostics());
  out->set_private_(in.private_state);
  Put(in.new_identity, [out] { return out->mutable_new_identity(); });
}

void ToProto(const tf::PlanResourceChangeResponse& in, pb::PlanResourceChange::Response* out) {
  Put(in.planned_state, [out] { return out->mutable_planned_state(); });
  // Terraform reads these paths as the attributes whose change forces a new resource. With none,
  // the change is an update in place.
  for (const auto& path : in.requires_replace) {
    To(path, out->add_requires_replace());
  }
  out->set_planned_private(in.planned_private);
  To(in.diagnostics, out->mutable_diagnostics());
  Put(in.planned_identity, [out] { return out->mutable_planned_identity(); });
}

void ToProto(const tf::ApplyResourceChangeResponse& in, pb::ApplyResourceChange::Response* out) {
  // State and diagnostics are sent independently, so an error does not hold back the state.
  // Terraform can then record what was done before the failure.
  Put(in.new_state, [out] { return out->mutable_new_state(); });
  out->set_private_(in.private_state);
  To(in.diagnostics, out->mutable_diagnostics());
  Put(in.new_identity, [out] { return out->mutable_new_identity(); });
}

void ToProto(const tf::ImportResourceStateResponse& in, pb::ImportResourceState::Response* out) {
  // One import may yield several resources, each with its own type, state, private bytes and
  // identity. The lambdas capture the entry p, so that presence is decided per resource.
  for (const auto& r : in.imported_resources) {
    auto* p = out->add_imported_resources();
    p->set_type_name(Text(r.type_name));
    Put(r.state, [p] { return p->mutable_state(); });
    p->set_private_(r.private_state);
    Put(r.identity, [p] { return p->mutable_identity(); });
  }
  To(in.diagnostics, out->mutable_diagnostics());
}

void ToProto(const tf::MoveResourceStateResponse& in, pb::MoveResourceState::Response* out) {
  Put(in.target_state, [out] { return out->mutable_target_state(); });
  To(in.diagnostics, out->mutable_diagnostics());
  out->set_target_private(in.target_private);
  Put(in.target_identity, [out] { return out->mutable_target_identity(); });
}

void ToProto(const tf::ValidateDataResourceConfigResponse& in, pb::ValidateDataResourceConfig::Response* out) {
  To(in.diagnostics, out->mutable_diagnostics());
}

void ToProto(const tf::ReadDataSourceResponse& in, pb::ReadDataSource::Response* out) {
  Put(in.state, [out] { return out->mutable_state(); });
  To(in.diagnostics, out->mutable_diagnostics());
}

// The message's map of functions is left empty, which tells Terraform that the provider offers
// none.
void ToProto(const tf::GetFunctionsResponse& in, pb::GetFunctions::Response* out) {
  To(in.diagnostics, out->mutable_diagnostics());
}

void ToProto(const tf::StopProviderResponse& in, pb::StopProvider::Response* out) {
  // Stopping reports a failure as plain text and not as diagnostics; an empty string means
  // success.
  out->set_error(Text(in.error));
}

}  // namespace framework::plugin::convert
