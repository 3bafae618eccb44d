/*
 * Checks the JSON codec through its two public functions, mostly with tables of cases that run in
 * one loop per test. Decoding is tried on a realistic stored state, on the accepted conversions
 * and on malformed input, where the full error message is compared. Encoding is compared as exact
 * text and then decoded again against the same type, so the two directions are held to each other.
 * The case name is streamed into each table assertion to tell which row failed.
 */
#include "framework/value/json.h"

#include <gtest/gtest.h>

namespace framework::value {
namespace {

const Type kStr = Type::String();
const Type kNum = Type::Number();
const Type kDyn = Type::Dynamic();

// The parse result is dereferenced unchecked, so the text must be one that FromText accepts.
Value Num(const char* text) { return Value::Number(*Number::FromText(text)); }

// Raw state as UpgradeResourceState delivers it: indented, with attributes
// an older schema had, and numbers no double holds.
constexpr const char* kStoredState = R"({
  "id": "db-1",
  "size": 123456789012345678901234567890,
  "exact": 9007199254740993,
  "ratio": 0.1,
  "huge": 1e400,
  "removed_long_ago": {
    "x": [1, 2]
  },
  "labels": {
    "env": "prod"
  },
  "nodes": [
    {
      "name": "a",
      "old_flag": true
    }
  ],
  "extra": {
    "value": ["x"],
    "type": ["list", "string"]
  }
}
)";

// The schema differs from the stored text on purpose: it lacks removed_long_ago and old_flag, and
// adds port and added_later. One decode thus covers both dropped and missing attributes, at the
// top level and inside a list element.
TEST(JsonTest, DecodesStoredState) {
  Type node = Type::Object({{"name", kStr}, {"port", kNum}});
  Type schema = Type::Object({
      {"id", kStr},
      {"size", kNum},
      {"exact", kNum},
      {"ratio", kNum},
      {"huge", kNum},
      {"labels", Type::Map(kStr)},
      {"nodes", Type::List(node)},
      {"added_later", kStr},
      {"extra", kDyn},
  });
  auto got = DecodeJSON(kStoredState, schema);
  // ASSERT stops the test here, because the value of a failed result must not be read below.
  ASSERT_TRUE(got.ok()) << got.error().Message();
  const auto& a = got.value().Attributes();
  EXPECT_EQ(a.at("id"), Value::String("db-1"));
  EXPECT_EQ(a.at("size").AsNumber().ToString(), "123456789012345678901234567890");
  // This is 2^53 + 1, the first positive integer a double cannot hold; a detour through double
  // would give 9007199254740992.
  EXPECT_EQ(a.at("exact").AsNumber().AsInt64(), 9007199254740993);
  EXPECT_EQ(a.at("ratio"), Value::Number(Number::FromDouble(0.1)));
  // 1e400 lies beyond the largest double, about 1.8e308. The text form is expected in plain
  // digits, a one and 400 zeros, with no exponent.
  EXPECT_EQ(a.at("huge").AsNumber().ToString(), "1" + std::string(400, '0'));
  EXPECT_EQ(a.at("labels"), Value::Map(kStr, {{"env", Value::String("prod")}}));
  // The element keeps name, loses old_flag and gains a null port of number type.
  EXPECT_EQ(a.at("nodes"),
            Value::List(node, {Value::Object(node, {{"name", Value::String("a")},
                                                    {"port", Value::Null(kNum)}})}));
  EXPECT_EQ(a.at("added_later"), Value::Null(kStr));
  // The attribute holds the list itself: the value/type wrapper is gone, and the element type
  // string came from the data.
  EXPECT_EQ(a.at("extra"), Value::List(kStr, {Value::String("x")}));
  // A dropped attribute must be absent from the map, not present as null.
  EXPECT_EQ(a.count("removed_long_ago"), 0u);
}

TEST(JsonTest, DecodesLikeCty) {
  struct Case {
    const char* name;
    const char* json;
    Type type;
    Value want;
  };
  const Case cases[] = {
      {"number into string keeps its text", "1.50", kStr, Value::String("1.50")},
      {"bool into string", "false", kStr, Value::String("false")},
      {"string into number", R"("12")", kNum, Value::Int(12)},
      {"string into bool", R"("true")", Type::Bool(), Value::Bool(true)},
      {"negative big integer", "-9223372036854775809", kNum, Num("-9223372036854775809")},
      {"null object", "null", Type::Object({{"a", kStr}}), Value::Null(Type::Object({{"a", kStr}}))},
      {"null dynamic", "null", kDyn, Value::Null(kDyn)},
      {"typed null in dynamic", R"({"type": "string", "value": null})", kDyn, Value::Null(kStr)},
      {"set", R"(["b", "a", "b"])", Type::Set(kStr),
       Value::Set(kStr, {Value::String("a"), Value::String("b")})},
      {"tuple", R"([1, "x"])", Type::Tuple({kNum, kStr}),
       Value::Tuple(Type::Tuple({kNum, kStr}), {Value::Int(1), Value::String("x")})},
      {"escaped text", R"("a\u00e9\n")", kStr, Value::String("a\xc3\xa9\n")},
  };
  for (const auto& c : cases) {
    auto got = DecodeJSON(c.json, c.type);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got.value(), c.want) << c.name;
  }
}

TEST(JsonTest, DecodeErrors) {
  struct Case {
    const char* name;
    const char* json;
    Type type;
    const char* message;
  };
  // Columns count from 1: in {"a": 1,} the closing brace is the ninth character. The text cut
  // inside a string has 13 characters, so its error points at column 14, just past the end. The
  // parser's wording is part of the expected messages, and a change in it fails these rows.
  const Case cases[] = {
      {"array for a string", "[]", kStr, "string is required"},
      {"nested, with its path", R"({"a": [{"n": "x"}]})",
       Type::Object({{"a", Type::List(Type::Object({{"n", kNum}}))}}),
       ".a[0].n: invalid number \"x\""},
      {"object wanted", "1", Type::Object({}), "an object is required"},
      {"tuple length", "[1]", Type::Tuple({kNum, kNum}), "a tuple of length 2 is required"},
      {"repeated attribute", R"({"a": 1, "a": 2})", Type::Object({{"a", kNum}}),
       "duplicate attribute \"a\""},
      {"dynamic without type", R"({"value": 1})", kDyn, "missing type in dynamically-typed value"},
      {"dynamic with a stray key", R"({"value": 1, "type": "number", "x": 0})", kDyn,
       "invalid key \"x\" in dynamically-typed value"},
      {"bad JSON", R"({"a": 1,})", Type::Object({{"a", kNum}}),
       "invalid JSON: parse error at line 1, column 9: syntax error while parsing object key - "
       "unexpected '}'; expected string literal"},
      // A state holds sensitive values: nothing of the text is quoted.
      {"cut inside a string", R"({"a": "s3cr3t)", Type::Object({{"a", Type::String()}}),
       "invalid JSON: parse error at line 1, column 14: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {"trailing data", "1 2", kNum,
       "invalid JSON: parse error at line 1, column 3: syntax error while parsing value - "
       "unexpected number literal; expected end of input"},
  };
  for (const auto& c : cases) {
    auto got = DecodeJSON(c.json, c.type);
    ASSERT_FALSE(got.ok()) << c.name;
    // The whole message is compared, so the path prefix, such as .a[0].n, is tested along with the
    // reason.
    EXPECT_EQ(got.error().Message(), c.message) << c.name;
  }
}

TEST(JsonTest, Encodes) {
  // Declared with b before a, so the expected a-then-b output shows that sorting, not declaration
  // order, decides.
  Type ab = Type::Object({{"b", kNum}, {"a", Type::List(kStr)}});
  struct Case {
    const char* name;
    Value value;
    Type type;
    const char* json;
  };
  const Case cases[] = {
      {"object with null attribute in sorted order",
       Value::Object(ab, {{"a", Value::List(kStr, {Value::String("x")})}, {"b", Value::Null(kNum)}}),
       ab, R"({"a":["x"],"b":null})"},
      {"numbers in full precision",
       Value::Tuple(Type::Tuple({kNum, kNum, kNum}),
                    {Num("123456789012345678901234567890.25"), Num("-0.5"), Value::Int(INT64_MIN)}),
       Type::Tuple({kNum, kNum, kNum}), "[123456789012345678901234567890.25,-0.5,-9223372036854775808]"},
      {"escapes", Value::String("q\"\\\n\x01\xc3\xa9"), kStr, "\"q\\\"\\\\\\n\\u0001\xc3\xa9\""},
      {"map", Value::Map(Type::Bool(), {{"k", Value::Bool(true)}}), Type::Map(Type::Bool()),
       R"({"k":true})"},
      {"dynamic", Value::Set(kNum, {Value::Int(1)}), kDyn, R"({"value":[1],"type":["set","number"]})"},
      {"typed null in dynamic", Value::Null(kStr), kDyn, R"({"value":null,"type":"string"})"},
      {"null dynamic", Value::Null(kDyn), kDyn, "null"},
  };
  for (const auto& c : cases) {
    auto got = EncodeJSON(c.value, c.type);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got.value(), c.json) << c.name;
    // Decoding the output again shows that the text carries enough to rebuild the value, including
    // the set type inside the Dynamic wrapper.
    auto back = DecodeJSON(got.value(), c.type);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error().Message();
    EXPECT_EQ(back.value(), c.value) << c.name;
  }
}

TEST(JsonTest, RepairsInvalidUTF8) {
  // Byte ff never occurs in UTF-8, and c3 opens a two-byte sequence that is cut off here. Each is
  // replaced by U+FFFD, the bytes ef bf bd, in the key as well as in the value.
  Value v = Value::Map(kStr, {{"k\xff", Value::String("a\xc3")}});
  EXPECT_EQ(EncodeJSON(v, Type::Map(kStr)).value(), "{\"k\xef\xbf\xbd\":\"a\xef\xbf\xbd\"}");
}

TEST(JsonTest, EncodeErrors) {
  Type t = Type::Object({{"a", Type::List(kNum)}});
  // The unknown sits inside a list inside an object, so the error must surface through both levels
  // and collect the path .a[0].
  auto unknown = EncodeJSON(Value::Object(t, {{"a", Value::List(kNum, {Value::Unknown(kNum)})}}), t);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message(), ".a[0]: value is not known");
  auto inf = EncodeJSON(Num("+Inf"), kNum);
  ASSERT_FALSE(inf.ok());
  EXPECT_EQ(inf.error().Message(), "cannot serialize infinity as JSON");
}

}  // namespace
}  // namespace framework::value
