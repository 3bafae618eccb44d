#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "framework/schema/behaviour.h"
#include "framework/value/value.h"

// Attributes of provider, resource and data source schemas, one struct per
// kind as in the Go framework. Fields are written with designated
// initialisers, in declaration order:
//
//   schema::StringAttribute{.Optional = true, .Computed = true,
//                           .Description = "The region which should be addressed",
//                           .Validators = {validators::StringOneOf({"eu01"})},
//                           .PlanModifiers = {planmodifiers::RequiresReplace()}}
//
// Plan modifiers and defaults only take effect in resource schemas.
namespace framework::schema {

class Attribute;
using Attributes = std::map<std::string, Attribute>;

struct StringAttribute {
  bool Required = false;
  bool Optional = false;
  bool Computed = false;
  bool Sensitive = false;
  std::string Description{};
  std::string MarkdownDescription{};
  std::string DeprecationMessage{};
  schema::Validators Validators{};
  schema::PlanModifiers PlanModifiers{};
  DefaultPtr Default{};
};

struct BoolAttribute {
  bool Required = false;
  bool Optional = false;
  bool Computed = false;
  bool Sensitive = false;
  std::string Description{};
  std::string MarkdownDescription{};
  std::string DeprecationMessage{};
  schema::Validators Validators{};
  schema::PlanModifiers PlanModifiers{};
  DefaultPtr Default{};
};

struct Int64Attribute {
  bool Required = false;
  bool Optional = false;
  bool Computed = false;
  bool Sensitive = false;
  std::string Description{};
  std::string MarkdownDescription{};
  std::string DeprecationMessage{};
  schema::Validators Validators{};
  schema::PlanModifiers PlanModifiers{};
  DefaultPtr Default{};
  // The model holds 64 bits but the service only 32: validation refuses a
  // configured number outside the 32-bit range.
  bool Int32Range = false;
};

struct Int32Attribute {
  bool Required = false;
  bool Optional = false;
  bool Computed = false;
  bool Sensitive = false;
  std::string Description{};
  std::string MarkdownDescription{};
  std::string DeprecationMessage{};
  schema::Validators Validators{};
  schema::PlanModifiers PlanModifiers{};
  DefaultPtr Default{};
};

// A list of a primitive element type: value::Type::String() ...
struct ListAttribute {
  value::Type ElementType{};
  bool Required = false;
  bool Optional = false;
  bool Computed = false;
  bool Sensitive = false;
  std::string Description{};
  std::string MarkdownDescription{};
  std::string DeprecationMessage{};
  schema::Validators Validators{};
  schema::PlanModifiers PlanModifiers{};
  DefaultPtr Default{};
};

// An object attribute whose members are attributes (protocol nesting SINGLE).
struct SingleNestedAttribute {
  schema::Attributes Attributes{};
  bool Required = false;
  bool Optional = false;
  bool Computed = false;
  bool Sensitive = false;
  std::string Description{};
  std::string MarkdownDescription{};
  std::string DeprecationMessage{};
  schema::Validators Validators{};
  schema::PlanModifiers PlanModifiers{};
  DefaultPtr Default{};
};

struct NestedAttributeObject {
  schema::Attributes Attributes{};
};

// A list of objects whose members are attributes (protocol nesting LIST).
struct ListNestedAttribute {
  NestedAttributeObject NestedObject{};
  bool Required = false;
  bool Optional = false;
  bool Computed = false;
  bool Sensitive = false;
  std::string Description{};
  std::string MarkdownDescription{};
  std::string DeprecationMessage{};
  schema::Validators Validators{};
  schema::PlanModifiers PlanModifiers{};
  DefaultPtr Default{};
};

enum class AttributeKind { kString, kBool, kInt64, kInt32, kList, kSingleNested, kListNested };

// Any attribute. Cheap to copy: copies share the definition until one of them
// is changed through MutableIf, which copies it first, so schemas built from
// shared attribute definitions can be changed without touching the others.
class Attribute {
 public:
  Attribute(StringAttribute a);        // NOLINT: implicit, so attribute maps read like the Go ones
  Attribute(BoolAttribute a);          // NOLINT
  Attribute(Int64Attribute a);         // NOLINT
  Attribute(Int32Attribute a);         // NOLINT
  Attribute(ListAttribute a);          // NOLINT
  Attribute(SingleNestedAttribute a);  // NOLINT
  Attribute(ListNestedAttribute a);    // NOLINT

  AttributeKind Kind() const;
  // "StringAttribute", "Int32Attribute" ...
  std::string_view KindName() const;

  // The kind struct, or nullptr for another kind (Go's type switch).
  template <typename T>
  const T* GetIf() const;
  template <typename T>
  T* MutableIf();

  bool IsRequired() const;
  bool IsOptional() const;
  bool IsComputed() const;
  bool IsSensitive() const;
  const std::string& GetDescription() const;
  const std::string& GetMarkdownDescription() const;
  const std::string& GetDeprecationMessage() const;
  const schema::Validators& GetValidators() const;
  const schema::PlanModifiers& GetPlanModifiers() const;
  const DefaultPtr& GetDefault() const;
  // Members of a single nested attribute or of a list nested attribute's
  // objects; nullptr for other kinds.
  const schema::Attributes* NestedAttributes() const;
  // The value type: string, number, bool, list(T), object({...}), list(object({...})).
  value::Type GetType() const;

  using Variant = std::variant<StringAttribute, BoolAttribute, Int64Attribute, Int32Attribute, ListAttribute,
                               SingleNestedAttribute, ListNestedAttribute>;
  const Variant& variant() const { return *rep_; }

 private:
  Variant& Mutable();
  std::shared_ptr<Variant> rep_{};
};

template <typename T>
const T* Attribute::GetIf() const {
  return std::get_if<T>(rep_.get());
}

template <typename T>
T* Attribute::MutableIf() {
  if (!std::holds_alternative<T>(*rep_)) {
    return nullptr;
  }
  return &std::get<T>(Mutable());
}

// The object type of a map of attributes.
value::Type ObjectTypeOf(const Attributes& attributes);

}  // namespace framework::schema
