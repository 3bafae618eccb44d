/*
 * Holds any kind of schema attribute behind a shared variant and answers questions about it
 * without the caller knowing the kind. Common fields are read by visiting the variant, while
 * nested members and value types depend on the kind. Copies share one variant, and a write goes
 * through Mutable, which separates the writer first. GetType and ObjectTypeOf call each other to
 * build the type of a nested tree from the leaves up.
 */
#include "framework/schema/attribute.h"

namespace framework::schema {

Attribute::Attribute(StringAttribute a) : rep_(std::make_shared<Variant>(std::move(a))) {}
Attribute::Attribute(BoolAttribute a) : rep_(std::make_shared<Variant>(std::move(a))) {}
Attribute::Attribute(Int64Attribute a) : rep_(std::make_shared<Variant>(std::move(a))) {}
Attribute::Attribute(Int32Attribute a) : rep_(std::make_shared<Variant>(std::move(a))) {}
Attribute::Attribute(ListAttribute a) : rep_(std::make_shared<Variant>(std::move(a))) {}
Attribute::Attribute(SingleNestedAttribute a) : rep_(std::make_shared<Variant>(std::move(a))) {}
Attribute::Attribute(ListNestedAttribute a) : rep_(std::make_shared<Variant>(std::move(a))) {}

// Copy on write: with two attributes sharing a variant the count is 2, so the writer moves to a
// clone and the other keeps the old one. References and pointers obtained earlier from this
// attribute still refer to the old variant.
Attribute::Variant& Attribute::Mutable() {
  if (rep_.use_count() > 1) {
    rep_ = std::make_shared<Variant>(*rep_);
  }
  return *rep_;
}

// The cast is right only while AttributeKind and Variant list the kinds in the same order: index 4
// is both kList and ListAttribute.
AttributeKind Attribute::Kind() const { return static_cast<AttributeKind>(rep_->index()); }

std::string_view Attribute::KindName() const {
  // Indexed by the variant's position, so a new kind needs its name at the same place here.
  static constexpr std::string_view kNames[] = {"StringAttribute",       "BoolAttribute",
                                                "Int64Attribute",        "Int32Attribute",
                                                "ListAttribute",         "SingleNestedAttribute",
                                                "ListNestedAttribute"};
  return kNames[rep_->index()];
}

bool Attribute::IsRequired() const {
  // This compiles only if every kind struct has the field, so a new kind must declare the whole
  // common set.
  return std::visit([](const auto& a) { return a.Required; }, *rep_);
}
bool Attribute::IsOptional() const {
  return std::visit([](const auto& a) { return a.Optional; }, *rep_);
}
bool Attribute::IsComputed() const {
  return std::visit([](const auto& a) { return a.Computed; }, *rep_);
}
bool Attribute::IsSensitive() const {
  return std::visit([](const auto& a) { return a.Sensitive; }, *rep_);
}
const std::string& Attribute::GetDescription() const {
  // The explicit reference return type matters: without it the lambda would return a copy and the
  // caller would get a dangling reference.
  return std::visit([](const auto& a) -> const std::string& { return a.Description; }, *rep_);
}
const std::string& Attribute::GetMarkdownDescription() const {
  return std::visit([](const auto& a) -> const std::string& { return a.MarkdownDescription; }, *rep_);
}
const std::string& Attribute::GetDeprecationMessage() const {
  return std::visit([](const auto& a) -> const std::string& { return a.DeprecationMessage; }, *rep_);
}
const schema::Validators& Attribute::GetValidators() const {
  return std::visit([](const auto& a) -> const schema::Validators& { return a.Validators; }, *rep_);
}
const schema::PlanModifiers& Attribute::GetPlanModifiers() const {
  return std::visit([](const auto& a) -> const schema::PlanModifiers& { return a.PlanModifiers; }, *rep_);
}
const DefaultPtr& Attribute::GetDefault() const {
  return std::visit([](const auto& a) -> const DefaultPtr& { return a.Default; }, *rep_);
}

// The result points into the shared variant, so it must not outlive the attributes that hold it.
const schema::Attributes* Attribute::NestedAttributes() const {
  if (auto* s = GetIf<SingleNestedAttribute>()) {
    return &s->Attributes;
  }
  if (auto* l = GetIf<ListNestedAttribute>()) {
    return &l->NestedObject.Attributes;
  }
  return nullptr;
}

value::Type ObjectTypeOf(const Attributes& attributes) {
  std::map<std::string, value::Type> types;
  for (const auto& [name, a] : attributes) {
    // Nested attributes recurse here through GetType: a string "a" and an Int64 "b" give
    // object({a=string, b=number}).
    types.emplace(name, a.GetType());
  }
  return value::Type::Object(std::move(types));
}

value::Type Attribute::GetType() const {
  switch (Kind()) {
    case AttributeKind::kString:
      return value::Type::String();
    case AttributeKind::kBool:
      return value::Type::Bool();
    case AttributeKind::kInt64:
    case AttributeKind::kInt32:
      return value::Type::Number();
    case AttributeKind::kList:
      // Kind has already matched, so GetIf cannot return null in these cases.
      return value::Type::List(GetIf<ListAttribute>()->ElementType);
    case AttributeKind::kSingleNested:
      return ObjectTypeOf(GetIf<SingleNestedAttribute>()->Attributes);
    case AttributeKind::kListNested:
      return value::Type::List(ObjectTypeOf(GetIf<ListNestedAttribute>()->NestedObject.Attributes));
  }
  return value::Type::Dynamic();
}

}  // namespace framework::schema
