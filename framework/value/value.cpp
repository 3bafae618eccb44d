/*
 * Implements the types, numbers and values that the framework passes around. Type and Value each
 * point to a shared const Rep, which a factory fills once together with summaries computed from
 * its children: hash and has_dynamic for types, wholly_known for values. Number instead picks one
 * of three forms, int, double or decimal text, and its factories keep that choice canonical.
 * Equality and hashing build on this from the bottom up: numbers and types first, then values,
 * with sets compared regardless of order. A change to any equality rule needs a matching change in
 * the corresponding Hash.
 */
#include "framework/value/value.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <variant>

#include "base/strings.h"

namespace framework::value {

namespace {

// Folds v into seed. The shifted seed makes the result depend on order, so swapping two tuple
// elements normally changes the hash.
size_t Mix(size_t seed, size_t v) {
  return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

// ---------------------------------------------------------------- Type

struct Type::Rep {
  Kind kind = Kind::kDynamic;
  // Set for list, set and map only. It has to be optional: a plain Type member would run Type's
  // default constructor, which calls PrimitiveRep, while PrimitiveRep is still building its static
  // table through NewTypeRep.
  std::optional<Type> element;
  std::map<std::string, Type> attributes;
  std::vector<Type> elements;
  size_t hash = 0;
  bool has_dynamic = false;
};

namespace {

// Builds a Rep and derives its hash and dynamic flag from the children's stored ones, so neither
// needs a walk of the whole tree later. Both must be set before the Rep becomes const; nothing
// recomputes them.
std::shared_ptr<const Type::Rep> NewTypeRep(Kind kind, std::optional<Type> element = {},
                                            std::map<std::string, Type> attributes = {},
                                            std::vector<Type> elements = {}) {
  Type::Rep rep;
  rep.kind = kind;
  rep.element = std::move(element);
  rep.attributes = std::move(attributes);
  rep.elements = std::move(elements);
  size_t h = static_cast<size_t>(rep.kind) + 1;
  bool dyn = rep.kind == Kind::kDynamic;
  if (rep.element) {
    h = Mix(h, rep.element->Hash());
    dyn = dyn || rep.element->ContainsDynamic();
  }
  for (const auto& [name, t] : rep.attributes) {
    h = Mix(Mix(h, std::hash<std::string>()(name)), t.Hash());
    dyn = dyn || t.ContainsDynamic();
  }
  for (const auto& t : rep.elements) {
    h = Mix(h, t.Hash());
    dyn = dyn || t.ContainsDynamic();
  }
  rep.hash = h;
  rep.has_dynamic = dyn;
  return std::make_shared<const Type::Rep>(std::move(rep));
}

// Hands out one shared Rep per primitive kind, so equal primitives compare by pointer alone. The
// switch indexes must follow the order of the table. Any other kind falls to the dynamic entry.
const std::shared_ptr<const Type::Rep>& PrimitiveRep(Kind kind) {
  static const std::shared_ptr<const Type::Rep> reps[] = {
      NewTypeRep(Kind::kString),
      NewTypeRep(Kind::kNumber),
      NewTypeRep(Kind::kBool),
      NewTypeRep(Kind::kDynamic),
  };
  switch (kind) {
    case Kind::kString: return reps[0];
    case Kind::kNumber: return reps[1];
    case Kind::kBool: return reps[2];
    default: return reps[3];
  }
}

}  // namespace

Type::Type() : rep_(PrimitiveRep(Kind::kDynamic)) {}
Type Type::String() { return Type(PrimitiveRep(Kind::kString)); }
Type Type::Number() { return Type(PrimitiveRep(Kind::kNumber)); }
Type Type::Bool() { return Type(PrimitiveRep(Kind::kBool)); }
Type Type::Dynamic() { return Type(); }
Type Type::List(Type element) {
  return Type(NewTypeRep(Kind::kList, std::move(element)));
}
Type Type::Set(Type element) {
  return Type(NewTypeRep(Kind::kSet, std::move(element)));
}
Type Type::Map(Type element) {
  return Type(NewTypeRep(Kind::kMap, std::move(element)));
}
Type Type::Object(std::map<std::string, Type> attributes) {
  return Type(NewTypeRep(Kind::kObject, std::nullopt, std::move(attributes)));
}
Type Type::Tuple(std::vector<Type> elements) {
  return Type(NewTypeRep(Kind::kTuple, std::nullopt, {}, std::move(elements)));
}

Kind Type::kind() const { return rep_->kind; }
bool Type::IsPrimitive() const {
  return rep_->kind == Kind::kString || rep_->kind == Kind::kNumber || rep_->kind == Kind::kBool;
}
bool Type::IsCollection() const {
  return rep_->kind == Kind::kList || rep_->kind == Kind::kSet || rep_->kind == Kind::kMap;
}
// Callers should check IsCollection first. For other kinds the assert fires, or, where asserts are
// compiled out, the result is the dynamic type.
const Type& Type::Element() const {
  static const Type dynamic;
  assert(rep_->element);
  return rep_->element ? *rep_->element : dynamic;
}
const std::map<std::string, Type>& Type::Attributes() const { return rep_->attributes; }
const std::vector<Type>& Type::Elements() const { return rep_->elements; }
bool Type::ContainsDynamic() const { return rep_->has_dynamic; }
size_t Type::Hash() const { return rep_->hash; }

// Tries the cheap tests first: same Rep, then kind and stored hash. Differing hashes prove the
// types differ, but equal hashes prove nothing, so the children are still compared, recursively.
bool Type::operator==(const Type& other) const {
  if (rep_ == other.rep_) return true;
  const Rep& a = *rep_;
  const Rep& b = *other.rep_;
  if (a.kind != b.kind || a.hash != b.hash) return false;
  return a.element == b.element && a.attributes == b.attributes && a.elements == b.elements;
}

// Collections spell out their element, as in "list of map of string", while objects and tuples
// give only their kind.
std::string Type::FriendlyName() const {
  switch (rep_->kind) {
    case Kind::kString: return "string";
    case Kind::kNumber: return "number";
    case Kind::kBool: return "bool";
    case Kind::kList: return "list of " + Element().FriendlyName();
    case Kind::kSet: return "set of " + Element().FriendlyName();
    case Kind::kMap: return "map of " + Element().FriendlyName();
    case Kind::kObject: return "object";
    case Kind::kTuple: return "tuple";
    case Kind::kDynamic: return "dynamic";
  }
  return "dynamic";
}

// ---------------------------------------------------------------- Number

namespace {

// Exactly representable as a double, unlike the largest int64_t, so range checks use it as an
// exclusive upper bound.
constexpr double kTwoTo63 = 9223372036854775808.0;
// Numbers whose decimal point lies further than this from their first
// digit are refused rather than expanded: a few bytes of exponent would
// otherwise become that many digits, per number. Every double (about
// 1.8e308 down to 4.9e-324) lies well within.
constexpr int64_t kMaxDecimalExponent = 500;

bool IsIntegral(double d) { return std::isfinite(d) && std::trunc(d) == d; }

// Integers print exactly; other doubles in their shortest round-trip form.
std::string DoubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest needs 324 places after it.
  char buf[1100];
  auto r = IsIntegral(d) ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0)
                         : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Number Number::FromInt(int64_t v) {
  Number n;
  n.int_ = v;
  return n;
}

// Whole values in int64_t range become ints, so 3.0 and FromInt(3) are equal and hash alike, and
// -0.0 becomes plain 0. The range test must precede the cast, which is undefined for values that
// do not fit. Fractions, infinities, NaN and larger whole values keep the double form.
Number Number::FromDouble(double v) {
  if (IsIntegral(v) && v >= -kTwoTo63 && v < kTwoTo63) return FromInt(static_cast<int64_t>(v));
  Number n;
  n.form_ = Form::kDouble;
  n.double_ = v;
  return n;
}

// Parses an optional sign, digits with an optional point, and an optional exponent, or an infinity
// word in any letter case. Returns nullopt for malformed text, including trailing characters, and
// for numbers beyond the exponent limit. The digits are normalized to one plain decimal spelling,
// then stored in the first form that holds it: int, double, text.
std::optional<Number> Number::FromText(std::string_view t) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string_view rest = t.substr(i);
  if (base::EqualFold(rest, "inf") || base::EqualFold(rest, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return FromDouble(negative ? -inf : inf);
  }
  // The value is digits × 10^exponent.
  std::string digits;
  int64_t exponent = 0;
  bool any = false;
  for (; i < t.size() && IsDigit(t[i]); ++i, any = true) digits.push_back(t[i]);
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && IsDigit(t[i]); ++i, any = true) {
      digits.push_back(t[i]);
      --exponent;
    }
  }
  // At least one digit is required on either side of the point: "5." and ".5" pass, "." does not.
  if (!any) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    if (i == t.size() || !IsDigit(t[i])) return std::nullopt;
    int64_t e = 0;
    // Capping at each step keeps e * 10 from overflowing however many exponent digits follow. The
    // cap is far above the limit checked later, so a huge exponent is still refused for nonzero
    // numbers.
    for (; i < t.size() && IsDigit(t[i]); ++i) e = std::min<int64_t>(e * 10 + (t[i] - '0'), 1LL << 40);
    exponent += exp_negative ? -e : e;
  }
  if (i != t.size()) return std::nullopt;

  size_t first = digits.find_first_not_of('0');
  // Zero is settled before the exponent limit applies, so "0e9999" is accepted, and "-0" loses its
  // sign.
  if (first == std::string::npos) return FromInt(0);
  size_t last = digits.find_last_not_of('0');
  // Trailing zeros move into the exponent and leading zeros are dropped, so equal numbers end up
  // with equal digits. For "01.50" the digits are "0150" with exponent -2; one trailing zero
  // raises it to -1, the digits become "15", and point is 2 - 1 = 1, giving "1.5".
  exponent += static_cast<int64_t>(digits.size() - 1 - last);
  digits = digits.substr(first, last + 1 - first);
  // Position of the decimal point relative to the first digit.
  int64_t point = static_cast<int64_t>(digits.size()) + exponent;
  if (point > kMaxDecimalExponent || point < -kMaxDecimalExponent) return std::nullopt;

  std::string text = negative ? "-" : "";
  // Three layouts: "12" with exponent 2 is padded to "1200", "15" with point 1 is split into
  // "1.5", and "5" with point -2 becomes "0.005".
  if (exponent >= 0) {
    text += digits;
    text.append(static_cast<size_t>(exponent), '0');
  } else if (point > 0) {
    text.append(digits, 0, static_cast<size_t>(point));
    text += '.';
    text.append(digits, static_cast<size_t>(point));
  } else {
    text += "0.";
    text.append(static_cast<size_t>(-point), '0');
    text += digits;
  }

  const char* begin = text.data();
  const char* end = begin + text.size();
  // The largest int64_t has 19 digits, so longer numbers skip this attempt. A 19-digit number may
  // still be out of range; from_chars then reports an error and the double form is tried.
  if (exponent >= 0 && point <= 19) {
    int64_t v;
    auto r = std::from_chars(begin, end, v);
    if (r.ec == std::errc() && r.ptr == end) return FromInt(v);
  }
  double d;
  auto r = std::from_chars(begin, end, d);
  // A double is accepted only if it prints back as the same text, so no digits are lost. "0.1"
  // passes. 9223372036854775808 passes too, being a power of two, but 9223372036854775809 rounds
  // to that same double, prints differently and stays as text.
  if (r.ec == std::errc() && r.ptr == end && DoubleText(d) == text) return FromDouble(d);
  Number n;
  n.form_ = Form::kText;
  n.text_ = std::move(text);
  return n;
}

std::optional<int64_t> Number::AsInt64() const {
  if (form_ == Form::kInt) return int_;
  return std::nullopt;
}

bool Number::IsInteger() const {
  switch (form_) {
    case Form::kInt: return true;
    case Form::kDouble: return IsIntegral(double_);
    case Form::kText: break;
  }
  // The canonical text has no exponent: only a fraction has a point.
  return text_.find('.') == std::string::npos;
}

// May round for large ints and for text. Text beyond the range of a double, such as 1e400 written
// out, gives nullopt.
std::optional<double> Number::AsDouble() const {
  switch (form_) {
    case Form::kInt: return static_cast<double>(int_);
    case Form::kDouble: return double_;
    case Form::kText: break;
  }
  double d;
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), d);
  if (r.ec != std::errc()) return std::nullopt;
  return d;
}

std::string Number::ToString() const {
  switch (form_) {
    case Form::kInt: return std::to_string(int_);
    case Form::kDouble: return DoubleText(double_);
    case Form::kText: break;
  }
  return text_;
}

// Comparing forms first is enough because the factories store a given decimal spelling in one form
// only.
bool Number::operator==(const Number& other) const {
  if (form_ != other.form_) return false;
  switch (form_) {
    case Form::kInt: return int_ == other.int_;
    case Form::kDouble: return double_ == other.double_;
    case Form::kText: break;
  }
  return text_ == other.text_;
}

// Answers only for the double form. FromDouble(3.0) is stored as an int, so it gives nullopt here
// while AsDouble gives 3.0.
std::optional<double> Number::AsExactDouble() const {
  if (form_ == Form::kDouble) return double_;
  return std::nullopt;
}

size_t Number::Hash() const {
  switch (form_) {
    case Form::kInt: return std::hash<int64_t>()(int_);
    case Form::kDouble: return Mix(1, std::hash<double>()(double_));
    case Form::kText: break;
  }
  return Mix(2, std::hash<std::string>()(text_));
}

// ---------------------------------------------------------------- Value

struct Value::Rep {
  enum class State : uint8_t { kNull, kUnknown, kKnown };
  Type type;
  State state = State::kNull;
  // Stays true for nulls: a null is a known value. Only unknowns, and containers with one at any
  // depth, clear it.
  bool wholly_known = true;
  std::shared_ptr<const Refinements> refinements;  // unknowns only, when not empty
  // Holds monostate for null and unknown values. Lists, sets and tuples share the vector; maps and
  // objects share the string map, and type tells them apart.
  std::variant<std::monostate, std::string, value::Number, bool, std::vector<Value>,
               std::map<std::string, Value>>
      data;
};

namespace {

using State = Value::Rep::State;

// Wraps data of one of the variant's alternatives in a known Rep. Container factories must pass
// wholly_known themselves, since the default suits scalars only.
template <typename T>
std::shared_ptr<const Value::Rep> Known(Type type, T data, bool wholly_known = true) {
  auto rep = std::make_shared<Value::Rep>();
  rep->type = std::move(type);
  rep->state = State::kKnown;
  rep->wholly_known = wholly_known;
  rep->data = std::move(data);
  return rep;
}

// Default-constructed values share this one Rep, a null of dynamic type.
const std::shared_ptr<const Value::Rep>& NullDynamicRep() {
  static const std::shared_ptr<const Value::Rep> rep = std::make_shared<const Value::Rep>();
  return rep;
}

bool AllWhollyKnown(const std::vector<Value>& elements) {
  return std::all_of(elements.begin(), elements.end(),
                     [](const Value& v) { return v.IsWhollyKnown(); });
}

bool AllWhollyKnown(const std::map<std::string, Value>& elements) {
  return std::all_of(elements.begin(), elements.end(),
                     [](const auto& kv) { return kv.second.IsWhollyKnown(); });
}

// (hash, index) pairs sorted by hash: equal values land next to each other.
std::vector<std::pair<size_t, size_t>> SortedHashes(const std::vector<Value>& elements) {
  std::vector<std::pair<size_t, size_t>> out;
  out.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) out.emplace_back(elements[i].Hash(), i);
  // Pairs sort by hash, then index. Set relies on the index order to keep the first of several
  // duplicates.
  std::sort(out.begin(), out.end());
  return out;
}

// Multiset equality in O(n log n): only elements of equal hash are compared.
bool SameElementsUnordered(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  auto ha = SortedHashes(a);
  auto hb = SortedHashes(b);
  // Once the hash sequences match, each run of equal hashes covers the same positions in ha and
  // hb, so one start and end serve both below.
  for (size_t i = 0; i < ha.size(); ++i) {
    if (ha[i].first != hb[i].first) return false;
  }
  // Indexed by position in hb, not in b. Marking matches stops one element of b from pairing with
  // two of a, so repeated elements must occur equally often on both sides.
  std::vector<bool> used(b.size());
  for (size_t start = 0; start < ha.size();) {
    size_t end = start;
    while (end < ha.size() && ha[end].first == ha[start].first) ++end;
    for (size_t i = start; i < end; ++i) {
      bool matched = false;
      for (size_t j = start; j < end && !matched; ++j) {
        if (!used[j] && a[ha[i].second] == b[hb[j].second]) used[j] = matched = true;
      }
      if (!matched) return false;
    }
    start = end;
  }
  return true;
}

}  // namespace

Value::Value() : rep_(NullDynamicRep()) {}

Value Value::Null(Type type) {
  auto rep = std::make_shared<Rep>();
  rep->type = std::move(type);
  return Value(std::move(rep));
}

Value Value::Unknown(Type type, Refinements refinements) {
  auto rep = std::make_shared<Rep>();
  rep->type = std::move(type);
  rep->state = State::kUnknown;
  rep->wholly_known = false;
  // Empty refinements are not stored; refinements() returns a shared empty object for them.
  if (!refinements.empty()) {
    rep->refinements = std::make_shared<const Refinements>(std::move(refinements));
  }
  return Value(std::move(rep));
}

Value Value::String(std::string v) { return Value(Known(Type::String(), std::move(v))); }
Value Value::Number(value::Number v) { return Value(Known(Type::Number(), std::move(v))); }
// Inside Value the bare name Number is the factory function, so the type is written value::Number.
Value Value::Int(int64_t v) { return Number(value::Number::FromInt(v)); }
Value Value::Bool(bool v) { return Value(Known(Type::Bool(), v)); }

Value Value::List(Type element, std::vector<Value> elements) {
  // Must be computed in its own statement, before elements is moved from.
  bool known = AllWhollyKnown(elements);
  return Value(Known(Type::List(std::move(element)), std::move(elements), known));
}

// Removes duplicates among wholly known elements and keeps the rest in their given order. Elements
// that are not wholly known are all kept, since two that look alike now may turn out different:
// "a", unknown, "a", unknown becomes "a", unknown, unknown.
Value Value::Set(Type element, std::vector<Value> elements) {
  auto hashes = SortedHashes(elements);
  std::vector<bool> drop(elements.size());
  for (size_t i = 0; i < hashes.size(); ++i) {
    const Value& v = elements[hashes[i].second];
    if (drop[hashes[i].second] || !v.IsWhollyKnown()) continue;
    for (size_t j = i + 1; j < hashes.size() && hashes[j].first == hashes[i].first; ++j) {
      // Indices ascend within a run of equal hashes, so the first occurrence stays.
      if (!drop[hashes[j].second] && elements[hashes[j].second] == v) drop[hashes[j].second] = true;
    }
  }
  if (std::find(drop.begin(), drop.end(), true) != drop.end()) {
    std::vector<Value> kept;
    for (size_t i = 0; i < elements.size(); ++i) {
      // Moving is possible only now that all comparisons, which read elements in place, are
      // finished.
      if (!drop[i]) kept.push_back(std::move(elements[i]));
    }
    elements = std::move(kept);
  }
  bool known = AllWhollyKnown(elements);
  return Value(Known(Type::Set(std::move(element)), std::move(elements), known));
}

Value Value::Map(Type element, std::map<std::string, Value> elements) {
  bool known = AllWhollyKnown(elements);
  return Value(Known(Type::Map(std::move(element)), std::move(elements), known));
}

// The type comes from the caller rather than from the attributes. The asserts cover kind and
// count; matching names and attribute types is up to the caller.
Value Value::Object(Type object_type, std::map<std::string, Value> attributes) {
  assert(object_type.kind() == Kind::kObject);
  assert(attributes.size() == object_type.Attributes().size());
  bool known = AllWhollyKnown(attributes);
  return Value(Known(std::move(object_type), std::move(attributes), known));
}

Value Value::Tuple(Type tuple_type, std::vector<Value> elements) {
  assert(tuple_type.kind() == Kind::kTuple);
  assert(elements.size() == tuple_type.Elements().size());
  bool known = AllWhollyKnown(elements);
  return Value(Known(std::move(tuple_type), std::move(elements), known));
}

const Type& Value::type() const { return rep_->type; }
bool Value::IsNull() const { return rep_->state == State::kNull; }
bool Value::IsUnknown() const { return rep_->state == State::kUnknown; }
bool Value::IsWhollyKnown() const { return rep_->wholly_known; }

const Refinements& Value::refinements() const {
  static const Refinements none;
  return rep_->refinements ? *rep_->refinements : none;
}

namespace {

// Reads one alternative of the variant. Asking for the wrong one trips the assert, or yields a
// shared empty T where asserts are compiled out. Elements and Attributes test the state first, so
// null and unknown containers do not reach it.
template <typename T>
const T& Get(const Value::Rep& rep) {
  static const T empty{};
  const T* v = std::get_if<T>(&rep.data);
  assert(v != nullptr);
  return v ? *v : empty;
}

}  // namespace

const std::string& Value::AsString() const { return Get<std::string>(*rep_); }
const value::Number& Value::AsNumber() const { return Get<value::Number>(*rep_); }
bool Value::AsBool() const { return Get<bool>(*rep_); }
// Null and unknown collections read as empty.
const std::vector<Value>& Value::Elements() const {
  static const std::vector<Value> none;
  return rep_->state == State::kKnown ? Get<std::vector<Value>>(*rep_) : none;
}
const std::map<std::string, Value>& Value::Attributes() const {
  static const std::map<std::string, Value> none;
  return rep_->state == State::kKnown ? Get<std::map<std::string, Value>>(*rep_) : none;
}

// Type is part of equality, so an empty list of string differs from an empty list of number. Sets
// ignore order; other containers compare element by element through this same operator, which lets
// sets nested inside them ignore order too.
bool Value::operator==(const Value& other) const {
  if (rep_ == other.rep_) return true;
  const Rep& a = *rep_;
  const Rep& b = *other.rep_;
  if (a.state != b.state || a.type != b.type) return false;
  // Two nulls or two unknowns of the same type are equal; refinements are not compared, and Hash
  // leaves them out as well.
  if (a.state != State::kKnown) return true;
  if (a.type.kind() == Kind::kSet) {
    return SameElementsUnordered(Get<std::vector<Value>>(a), Get<std::vector<Value>>(b));
  }
  return a.data == b.data;
}

// Must agree with operator==: equal values need equal hashes, or Set would miss duplicates and set
// comparison would fail early. Hence sets add up their element hashes, which gives the same sum in
// any order, while lists and tuples chain theirs in sequence.
size_t Value::Hash() const {
  const Rep& r = *rep_;
  size_t h = Mix(r.type.Hash(), static_cast<size_t>(r.state));
  if (r.state != State::kKnown) return h;
  if (auto* s = std::get_if<std::string>(&r.data)) return Mix(h, std::hash<std::string>()(*s));
  if (auto* n = std::get_if<value::Number>(&r.data)) return Mix(h, n->Hash());
  if (auto* b = std::get_if<bool>(&r.data)) return Mix(h, *b ? 1 : 2);
  if (auto* elements = std::get_if<std::vector<Value>>(&r.data)) {
    if (r.type.kind() == Kind::kSet) {
      size_t sum = 0;  // order-independent
      for (const auto& e : *elements) sum += e.Hash();
      return Mix(h, sum);
    }
    for (const auto& e : *elements) h = Mix(h, e.Hash());
    return h;
  }
  // Maps and objects are what remains. Their keys iterate in sorted order, so chaining gives a
  // stable result.
  for (const auto& [k, v] : Get<std::map<std::string, Value>>(r)) {
    h = Mix(Mix(h, std::hash<std::string>()(k)), v.Hash());
  }
  return h;
}

}  // namespace framework::value
