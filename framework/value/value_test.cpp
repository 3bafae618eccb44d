/*
 * Pins down the value semantics of numbers, types and values: how text turns into a number's
 * canonical form, when two values are equal, and what unknown or null content does to a value.
 * Most tests run a table of named rows through one loop, which puts the row's name into a failure
 * message. Equality and hashing are tested together, since values that compare equal must also
 * hash alike. The number tests come first because object values later rely on numbers comparing by
 * value. No state is shared, so the tests can run in any order.
 */
#include "framework/value/value.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace framework::value {
namespace {

// One input text and what the parsed number must report. A null `canonical` means the expected
// text is too long to spell out, and the loop builds it.
struct TextCase {
  const char* name;
  const char* text;
  const char* canonical;
  // Empty when the number has a fraction, lies outside int64 or is infinite.
  std::optional<int64_t> as_int;
  // Tells which form holds the number, not whether a double could: 12 is false because it is kept
  // as an int64, while 0.1 is true because the double's shortest text is "0.1" again.
  bool exact_double;
};

// The rows around 2^63 show how a form is chosen. 9223372036854775808 is one past int64 but prints
// the same from a double, so it becomes one. The nearest double to -9223372036854775809 prints as
// ...808, so that number has to stay text.
TEST(NumberTest, FromTextCanonicalises) {
  const TextCase cases[] = {
      {"integer", "12", "12", 12, false},
      {"negative zero", "-0", "0", 0, false},
      {"integer written as decimal", "1.000", "1", 1, false},
      {"exponent on an integer", "25e2", "2500", 2500, false},
      {"int64 max", "9223372036854775807", "9223372036854775807", INT64_MAX, false},
      {"int64 min", "-9223372036854775808", "-9223372036854775808", INT64_MIN, false},
      {"2^63 is an exact double", "9223372036854775808", "9223372036854775808", {}, true},
      {"below int64 min, not a double", "-9223372036854775809", "-9223372036854775809", {}, false},
      {"uint64 max is only text", "18446744073709551615", "18446744073709551615", {}, false},
      {"1e400 expands exactly", "1e400", nullptr, {}, false},
      {"the smallest exponent kept", "1e-501", nullptr, {}, false},
      {"decimal", "-3.50", "-3.5", {}, true},
      {"shortest double text", "0.1", "0.1", {}, true},
      {"more digits than a double keeps", "0.10000000000000000001", "0.10000000000000000001", {}, false},
      {"small exponent", "1.5E-7", "0.00000015", {}, true},
      {"leading point", ".5", "0.5", {}, true},
      {"plus sign", "+7", "7", 7, false},
      {"infinity", "-Inf", "-Inf", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = Number::FromText(c.text);
    // Stops the whole test, not just this row, because the lines below dereference `n`.
    ASSERT_TRUE(n.has_value());
    // Two rows have no canonical text: "1e400" becomes 1 and 400 zeros, and "1e-501" becomes 500
    // zeros after the point and then 1. Another row with a null `canonical` would fall into that
    // last branch.
    std::string want = c.canonical                    ? c.canonical
                       : std::string_view(c.text) == "1e400" ? "1" + std::string(400, '0')
                                                             : "0." + std::string(500, '0') + "1";
    EXPECT_EQ(n->ToString(), want);
    EXPECT_EQ(n->AsInt64(), c.as_int);
    EXPECT_EQ(n->AsExactDouble().has_value(), c.exact_double);
    // The canonical text reads back as the same number.
    EXPECT_EQ(Number::FromText(n->ToString()), n);
  }
}

// Besides malformed text, this fixes the exponent limits: 1e-502 is refused where the test above
// accepts 1e-501, and 1e500 is refused where 1e400 is accepted.
TEST(NumberTest, FromTextRejectsNonNumbers) {
  for (const char* text : {"", "-", ".", "1e", "1e+", "0x10", "1 ", " 1", "1.2.3", "abc", "1e999999",
                           "1e500", "1e-502"}) {
    EXPECT_FALSE(Number::FromText(text).has_value()) << text;
  }
}

TEST(NumberTest, EqualityIsNumericAcrossForms) {
  struct Case {
    const char* name;
    Number a, b;
    bool equal;
  };
  // `*Number::FromText` is dereferenced unchecked, so each text here must be a valid number. The
  // 2^63 + 1 row would wrongly come out equal if the comparison went through doubles, as its
  // nearest double is 2^63.
  const Case cases[] = {
      {"int and integral double", Number::FromInt(12), Number::FromDouble(12.0), true},
      {"int and text", Number::FromInt(12), *Number::FromText("12.0"), true},
      {"double and its shortest text", Number::FromDouble(0.1), *Number::FromText("0.1"), true},
      {"negative zero and zero", Number::FromDouble(-0.0), Number::FromInt(0), true},
      {"2^63 as double and as text", Number::FromDouble(9223372036854775808.0),
       *Number::FromText("9223372036854775808"), true},
      {"big integer differs from the nearest double", Number::FromDouble(9223372036854775808.0),
       *Number::FromText("9223372036854775809"), false},
      {"float32 widening is not the decimal", Number::FromDouble(0.1f), *Number::FromText("0.1"),
       false},
      {"different decimals", *Number::FromText("1.5"), *Number::FromText("1.25"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    // Unequal numbers may share a hash, so only equal pairs are checked.
    if (c.equal) {
      EXPECT_EQ(c.a.Hash(), c.b.Hash()) << c.name;
    }
  }
}

TEST(NumberTest, AsDouble) {
  EXPECT_EQ(Number::FromText("0.1")->AsDouble(), 0.1);
  EXPECT_EQ(Number::FromText("0.10000000000000000001")->AsDouble(), 0.1);
  // Beyond a double's range, about 1.8e308, the result is empty rather than infinity; likewise
  // 1e-400 below gives empty, not 0.
  EXPECT_EQ(Number::FromText("1e400")->AsDouble(), std::nullopt);
  EXPECT_EQ(Number::FromText("1e-400")->AsDouble(), std::nullopt);
  EXPECT_EQ(Number::FromInt(-3).AsDouble(), -3.0);
}

TEST(TypeTest, StructuralEqualityAndNames) {
  // The attributes are listed as b, a here and as a, b below; the map sorts them, so the order
  // written has no effect on equality or hash.
  Type obj = Type::Object({{"b", Type::List(Type::Number())}, {"a", Type::String()}});
  EXPECT_EQ(obj, Type::Object({{"a", Type::String()}, {"b", Type::List(Type::Number())}}));
  EXPECT_NE(obj, Type::Object({{"a", Type::String()}, {"b", Type::Set(Type::Number())}}));
  EXPECT_NE(Type::List(Type::String()), Type::Set(Type::String()));
  EXPECT_NE(Type::Tuple({Type::String()}), Type::Tuple({Type::String(), Type::String()}));
  EXPECT_EQ(obj.Hash(), Type::Object({{"a", Type::String()}, {"b", Type::List(Type::Number())}}).Hash());

  EXPECT_EQ(Type::Map(Type::List(Type::Bool())).FriendlyName(), "map of list of bool");
  EXPECT_EQ(obj.FriendlyName(), "object");
  EXPECT_EQ(Type().FriendlyName(), "dynamic");

  EXPECT_FALSE(obj.ContainsDynamic());
  // The dynamic type sits two levels down, in a tuple inside a map, so the search has to recurse
  // through both.
  EXPECT_TRUE(Type::Map(Type::Tuple({Type::Bool(), Type::Dynamic()})).ContainsDynamic());
}

// Covers the state (null, unknown, known) before the contents. In the set of objects, the members
// are matched by their own equality in either order, including one with a null attribute.
TEST(ValueTest, Equality) {
  Type obj_type = Type::Object({{"a", Type::String()}});
  struct Case {
    const char* name;
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {"null of different types", Value::Null(Type::String()), Value::Null(Type::Number()), false},
      {"null and unknown", Value::Null(Type::String()), Value::Unknown(Type::String()), false},
      {"unknowns ignore refinements", Value::Unknown(Type::String()),
       Value::Unknown(Type::String(), {.is_null = false, .string_prefix = "pre-"}), true},
      {"known and unknown", Value::String("x"), Value::Unknown(Type::String()), false},
      {"list order matters",
       Value::List(Type::String(), {Value::String("a"), Value::String("b")}),
       Value::List(Type::String(), {Value::String("b"), Value::String("a")}), false},
      {"set order does not",
       Value::Set(Type::String(), {Value::String("a"), Value::String("b")}),
       Value::Set(Type::String(), {Value::String("b"), Value::String("a")}), true},
      {"sets of different sizes",
       Value::Set(Type::String(), {Value::String("a")}),
       Value::Set(Type::String(), {Value::String("a"), Value::String("b")}), false},
      {"sets of objects",
       Value::Set(obj_type, {Value::Object(obj_type, {{"a", Value::String("1")}}),
                             Value::Object(obj_type, {{"a", Value::Null(Type::String())}})}),
       Value::Set(obj_type, {Value::Object(obj_type, {{"a", Value::Null(Type::String())}}),
                             Value::Object(obj_type, {{"a", Value::String("1")}})}),
       true},
      {"numbers by value inside objects",
       Value::Object(Type::Object({{"n", Type::Number()}}), {{"n", Value::Int(3)}}),
       Value::Object(Type::Object({{"n", Type::Number()}}),
                     {{"n", Value::Number(Number::FromDouble(3.0))}}),
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    if (c.equal) {
      EXPECT_EQ(c.a.Hash(), c.b.Hash()) << c.name;
    }
  }
}

// Five elements go in and four stay: the second "b" is dropped and the rest keep their first-seen
// order. Both unknowns stay although they compare equal, since they may turn out to be different
// values.
TEST(ValueTest, SetDropsKnownDuplicatesOnly) {
  Value s = Value::Set(Type::String(), {Value::String("b"), Value::String("a"), Value::String("b"),
                                        Value::Unknown(Type::String()),
                                        Value::Unknown(Type::String())});
  // Must stop the test on a mismatch, as the indexing below relies on four elements.
  ASSERT_EQ(s.Elements().size(), 4u);
  EXPECT_EQ(s.Elements()[0], Value::String("b"));
  EXPECT_EQ(s.Elements()[1], Value::String("a"));
  EXPECT_TRUE(s.Elements()[2].IsUnknown());
  EXPECT_TRUE(s.Elements()[3].IsUnknown());
}

TEST(ValueTest, WhollyKnown) {
  Type obj = Type::Object({{"a", Type::List(Type::String())}});
  Value deep_unknown =
      Value::Object(obj, {{"a", Value::List(Type::String(), {Value::Unknown(Type::String())})}});
  // IsKnown looks at the outermost value alone; IsWhollyKnown descends through the object and its
  // list to the unknown string.
  EXPECT_TRUE(deep_unknown.IsKnown());
  EXPECT_FALSE(deep_unknown.IsWhollyKnown());
  EXPECT_TRUE(Value::Object(obj, {{"a", Value::Null(Type::List(Type::String()))}}).IsWhollyKnown());
  // A null object gives an empty attribute map here, not a failure.
  EXPECT_TRUE(Value::Null(obj).Attributes().empty());
}

}  // namespace
}  // namespace framework::value
