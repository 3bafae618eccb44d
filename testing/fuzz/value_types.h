#pragma once

// The fixed schema types the value codecs are fuzzed against: every kind,
// nested, with Dynamic at the top and inside containers. The last case is
// none of them: the input then starts with a type JSON line and the value
// is decoded against that type.

#include <vector>

#include "base/strings.h"
#include "framework/value/value.h"

namespace fuzz {

inline const std::vector<framework::value::Type>& FixedTypes() {
  using framework::value::Type;
  static const std::vector<Type> types = [] {
    Type inner = Type::Object({{"c", Type::Number()}, {"d", Type::Set(Type::String())}});
    return std::vector<Type>{
        Type::String(),
        Type::Number(),
        Type::Bool(),
        Type::Dynamic(),
        Type::List(Type::String()),
        Type::Set(Type::Number()),
        Type::Map(Type::Bool()),
        Type::List(Type::Dynamic()),
        Type::Map(Type::Dynamic()),
        Type::Tuple({Type::String(), Type::Number(), Type::Dynamic()}),
        Type::Set(Type::Object({{"x", Type::String()}, {"y", Type::List(Type::Number())}})),
        Type::Object({
            {"a", Type::String()},
            {"b", Type::List(inner)},
            {"m", Type::Map(Type::Dynamic())},
            {"n", Type::Number()},
            {"o", inner},
            {"s", Type::Set(Type::List(Type::Bool()))},
            {"t", Type::Tuple({Type::Bool(), Type::Map(Type::String())})},
            {"v", Type::Dynamic()},
        }),
    };
  }();
  return types;
}

// Whether every string and key in the value is valid UTF-8: the encoders
// repair invalid text, so only such values promise an exact round trip.
inline bool AllTextValid(const framework::value::Value& v) {
  using framework::value::Kind;
  if (v.IsNull() || v.IsUnknown()) return true;
  switch (v.type().kind()) {
    case Kind::kString: return base::IsValidUTF8(v.AsString());
    case Kind::kList:
    case Kind::kSet:
    case Kind::kTuple:
      for (const auto& e : v.Elements()) {
        if (!AllTextValid(e)) return false;
      }
      return true;
    case Kind::kMap:
    case Kind::kObject:
      for (const auto& [k, e] : v.Attributes()) {
        if (!base::IsValidUTF8(k) || !AllTextValid(e)) return false;
      }
      return true;
    default: return true;
  }
}

}  // namespace fuzz
