#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework::value {

enum class Kind { kString, kNumber, kBool, kList, kSet, kMap, kObject, kTuple, kDynamic };

// A cty type: immutable and cheap to copy. Object attributes are kept sorted by name.
class Type {
 public:
  Type();  // dynamic
  static Type String();
  static Type Number();
  static Type Bool();
  static Type Dynamic();
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  static Type Object(std::map<std::string, Type> attributes);
  static Type Tuple(std::vector<Type> elements);

  Kind kind() const;
  bool IsPrimitive() const;
  bool IsCollection() const;  // list, set, map
  // Element type of a list, set or map.
  const Type& Element() const;
  // Attribute types of an object.
  const std::map<std::string, Type>& Attributes() const;
  // Element types of a tuple.
  const std::vector<Type>& Elements() const;

  bool operator==(const Type& other) const;
  bool operator!=(const Type& other) const { return !(*this == other); }
  // "string", "list of number", "object" ... for messages.
  std::string FriendlyName() const;

  // Whether Dynamic appears anywhere in the type (the codecs then derive
  // value types from the data instead of the schema).
  bool ContainsDynamic() const;
  // Consistent with ==; computed once per type.
  std::size_t Hash() const;

  struct Rep;

 private:
  explicit Type(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// A cty number: an exact int64, a double, or arbitrary-precision decimal text.
class Number {
 public:
  Number() = default;
  static Number FromInt(int64_t v);
  static Number FromDouble(double v);
  // Decimal text such as "12", "-3.5", "1e400"; nullopt when not a number.
  static std::optional<Number> FromText(std::string_view text);

  // The value as int64 when it is an exact integer in range.
  std::optional<int64_t> AsInt64() const;
  // Whether the number has no fraction, whatever its size.
  bool IsInteger() const;
  // The nearest double; nullopt when the text form overflows or underflows it.
  std::optional<double> AsDouble() const;
  // The double when the number is one exactly (±Inf included); nullopt for
  // the int64 and decimal-text forms.
  std::optional<double> AsExactDouble() const;
  // Canonical decimal text (what Terraform's JSON would print): no exponent,
  // integers exact, other doubles in their shortest round-trip form.
  std::string ToString() const;
  // Every number has one canonical form (int64, else double whose canonical
  // text is the number's, else text), so this compares numeric values.
  bool operator==(const Number& other) const;
  bool operator!=(const Number& other) const { return !(*this == other); }
  std::size_t Hash() const;

 private:
  enum class Form { kInt, kDouble, kText } form_ = Form::kInt;
  int64_t int_ = 0;
  double double_ = 0;
  std::string text_;
};

// Refinements Terraform may attach to an unknown value. Read, kept on the
// value, but never needed for correctness (plan checks ignore them).
struct NumberBound {
  value::Number value;
  bool inclusive = false;
  bool operator==(const NumberBound&) const = default;
};
struct Refinements {
  // Initialised so designated initialisers may name any subset.
  std::optional<bool> is_null = std::nullopt;
  std::optional<std::string> string_prefix = std::nullopt;
  std::optional<NumberBound> number_lower = std::nullopt;
  std::optional<NumberBound> number_upper = std::nullopt;
  std::optional<int64_t> length_lower = std::nullopt;
  std::optional<int64_t> length_upper = std::nullopt;
  bool empty() const {
    return !is_null && !string_prefix && !number_lower && !number_upper && !length_lower &&
           !length_upper;
  }
  bool operator==(const Refinements&) const = default;
};

// A cty value: null, unknown or known, always of a concrete type (a value of
// type Dynamic is only ever null or unknown). Immutable and cheap to copy.
class Value {
 public:
  Value();  // null of dynamic
  static Value Null(Type type);
  static Value Unknown(Type type, Refinements refinements = {});
  static Value String(std::string v);
  static Value Number(value::Number v);
  static Value Int(int64_t v);
  static Value Bool(bool v);
  static Value List(Type element, std::vector<Value> elements);
  // Wholly known duplicates are dropped, as cty sets do; unknowns stay distinct.
  static Value Set(Type element, std::vector<Value> elements);
  static Value Map(Type element, std::map<std::string, Value> elements);
  // `attributes` must hold exactly the object type's attributes.
  static Value Object(Type object_type, std::map<std::string, Value> attributes);
  static Value Tuple(Type tuple_type, std::vector<Value> elements);

  const Type& type() const;
  bool IsNull() const;
  bool IsUnknown() const;
  bool IsKnown() const { return !IsUnknown(); }
  // Known all the way down (null counts as known).
  bool IsWhollyKnown() const;
  const Refinements& refinements() const;

  // Accessors of known, non-null values; calling the wrong one is a programming error.
  const std::string& AsString() const;
  const value::Number& AsNumber() const;
  bool AsBool() const;
  // Elements of a list, set or tuple.
  const std::vector<Value>& Elements() const;
  // Attributes of an object, entries of a map.
  const std::map<std::string, Value>& Attributes() const;

  // Exact equality: same type, same null/unknown state, equal contents
  // (an unknown equals an unknown of the same type; refinements are ignored;
  // sets compare as unordered).
  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }
  // Consistent with == (order-independent for sets).
  std::size_t Hash() const;

  struct Rep;

 private:
  explicit Value(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

}  // namespace framework::value
