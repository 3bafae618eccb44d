/*
 * Checks the msgpack codec against byte sequences written as spaced hex, which two helpers turn
 * into bytes and back. One shared fixture table is used for encoding and for decoding, and so
 * fixes the form that is sent. Further tables cover encodings that are accepted but not produced,
 * refinements of unknowns, and the messages of failures. A nested round trip and a CPU time limit
 * close the set.
 */
#include "framework/value/msgpack.h"

#include <time.h>

#include <chrono>

#include <gtest/gtest.h>

namespace framework::value {
namespace {

// "c0 a1 61" -> bytes; spaces are for reading.
std::string Bytes(std::string_view hex) {
  // Two digits make one byte: for "c0" the first digit leaves high at 12, the second gives 12 << 4
  // | 0, which is c0. A high of -1 means that no digit is pending. The input must consist of hex
  // digits and spaces, in full pairs.
  std::string out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    // In ASCII the digits sort before the letters, so one comparison separates them; OR with 0x20
    // folds upper case to lower. The letter c gives 99 - 97 + 10 = 12.
    int nibble = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      out += static_cast<char>(high << 4 | nibble);
      high = -1;
    }
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The byte must be unsigned: with a signed char, c0 would be negative and the shift below would
  // index before the table.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

const Type kStr = Type::String();
const Type kNum = Type::Number();
const Type kDyn = Type::Dynamic();
// bin8 of the type JSON "string"
const char* const kStringTypeBin = "c4 08 22 73 74 72 69 6e 67 22";

// Dereferences without a check, so the text has to parse.
Value Num(const char* text) { return Value::Number(*Number::FromText(text)); }

// For a Dynamic schema, type differs from the value's own type; the encoder is given type, the
// decode test compares both.
struct Fixture {
  const char* name;
  Value value;
  Type type;
  std::string hex;
};

// Byte-exact in both directions.
std::vector<Fixture> Fixtures() {
  Type ab = Type::Object({{"b", kNum}, {"a", kStr}});
  // 1e400 written out has 401 digits. 401 is hex 0191, which is the length in the fixture's da 01
  // 91 header.
  std::string big = "1" + std::string(400, '0');
  // Short strings carry their length in the first byte: b3 is a0 plus 19, for the 19 digits of
  // 2^63, and b4 stands for 20 digits. In the Dynamic rows 92 opens the pair and c4 a binary with
  // a one-byte length, 11 hex being the 17 characters of ["list","string"]. The int64 maximum uses
  // the unsigned form cf, as the packer does for non-negative integers.
  return {
      {"null", Value::Null(kStr), kStr, "c0"},
      {"unknown", Value::Unknown(kStr), kStr, "d4 00 00"},
      {"string", Value::String("hi"), kStr, "a2 68 69"},
      {"small int", Value::Int(1), kNum, "01"},
      {"negative int", Value::Int(-1), kNum, "ff"},
      {"uint8", Value::Int(200), kNum, "cc c8"},
      {"int64 max", Value::Int(INT64_MAX), kNum, "cf 7f ff ff ff ff ff ff ff"},
      {"int64 min", Value::Int(INT64_MIN), kNum, "d3 80 00 00 00 00 00 00 00"},
      {"non-integer double", Num("1.5"), kNum, "cb 3f f8 00 00 00 00 00 00"},
      {"2^63 as text", Num("9223372036854775808"), kNum, "b3 " + Hex("9223372036854775808")},
      {"+Inf", Num("+Inf"), kNum, "cb 7f f0 00 00 00 00 00 00"},
      {"beyond int64 and double as text", Num("18446744073709551615"), kNum,
       "b4 " + Hex("18446744073709551615")},
      {"1e400 as text", Num("1e400"), kNum, "da 01 91 " + Hex(big)},
      {"bool", Value::Bool(true), Type::Bool(), "c3"},
      {"object in sorted order, nulls included",
       Value::Object(ab, {{"a", Value::String("x")}, {"b", Value::Null(kNum)}}), ab,
       "82 a1 61 a1 78 a1 62 c0"},
      {"empty object", Value::Object(Type::Object({}), {}), Type::Object({}), "80"},
      {"list", Value::List(kStr, {Value::String("a")}), Type::List(kStr), "91 a1 61"},
      {"map", Value::Map(Type::Bool(), {{"k", Value::Bool(true)}}), Type::Map(Type::Bool()),
       "81 a1 6b c3"},
      {"tuple", Value::Tuple(Type::Tuple({kNum, kStr}), {Value::Int(1), Value::String("a")}),
       Type::Tuple({kNum, kStr}), "92 01 a1 61"},
      {"dynamic string", Value::String("x"), kDyn, std::string("92 ") + kStringTypeBin + " a1 78"},
      {"dynamic typed null", Value::Null(kStr), kDyn, std::string("92 ") + kStringTypeBin + " c0"},
      {"dynamic typed unknown", Value::Unknown(kStr), kDyn,
       std::string("92 ") + kStringTypeBin + " d4 00 00"},
      {"dynamic null", Value::Null(kDyn), kDyn, "c0"},
      {"dynamic unknown", Value::Unknown(kDyn), kDyn, "d4 00 00"},
      {"dynamic list",
       Value::List(kStr, {Value::String("a")}), kDyn,
       "92 c4 11 " + Hex(R"(["list","string"])") + " 91 a1 61"},
      {"dynamic attribute takes its type from the data",
       Value::Object(Type::Object({{"a", kNum}}), {{"a", Value::Int(5)}}),
       Type::Object({{"a", kDyn}}), "81 a1 61 92 c4 08 " + Hex(R"("number")") + " 05"},
  };
}

TEST(MsgpackTest, EncodesFixtures) {
  for (const auto& f : Fixtures()) {
    auto got = EncodeMsgpack(f.value, f.type);
    ASSERT_TRUE(got.ok()) << f.name << ": " << got.error().Message();
    // Passing the expected text through Bytes and Hex evens out its spacing, and a mismatch is
    // printed as readable hex.
    EXPECT_EQ(Hex(got.value()), Hex(Bytes(f.hex))) << f.name;
  }
}

TEST(MsgpackTest, DecodesFixtures) {
  for (const auto& f : Fixtures()) {
    auto got = DecodeMsgpack(Bytes(f.hex), f.type);
    ASSERT_TRUE(got.ok()) << f.name << ": " << got.error().Message();
    EXPECT_EQ(got.value(), f.value) << f.name;
    // Compared with the value's type, not with the schema type: under Dynamic, the decoded type
    // has to come from the data.
    EXPECT_EQ(got.value().type(), f.value.type()) << f.name;
  }
}

// Inputs here differ from what the encoder would send for the same value, so they are checked in
// the decoding direction alone.
TEST(MsgpackTest, DecodesOtherEncodings) {
  struct Case {
    const char* name;
    std::string hex;
    Type type;
    Value want;
  };
  // The 2^63 rows give the same number as an unsigned integer and as a double, and both must stay
  // positive and exact. A float32 0.1 is not the double 0.1, so the wanted value is built from
  // 0.1f. d6 05 is a four-byte extension of type 5 and d4 ff one of type -1; neither type has a
  // meaning here, and both become plain unknowns.
  const Case cases[] = {
      {"int8", "d0 80", kNum, Value::Int(-128)},
      {"uint64 beyond int64", "cf ff ff ff ff ff ff ff ff", kNum, Num("18446744073709551615")},
      {"uint64 2^63", "cf 80 00 00 00 00 00 00 00", kNum, Num("9223372036854775808")},
      {"float64 2^63", "cb 43 e0 00 00 00 00 00 00", kNum, Num("9223372036854775808")},
      {"integral float64", "cb 40 08 00 00 00 00 00 00", kNum, Value::Int(3)},
      {"negative zero", "cb 80 00 00 00 00 00 00 00", kNum, Value::Int(0)},
      {"float32", "ca 3f c0 00 00", kNum, Num("1.5")},
      {"float32 0.1 widens", "ca 3d cc cc cd", kNum, Value::Number(Number::FromDouble(0.1f))},
      {"-Inf", "cb ff f0 00 00 00 00 00 00", kNum, Num("-Inf")},
      {"number as exponent text", "a5 " + Hex("1e400"), kNum, Num("1e400")},
      {"number text of an int", "a2 31 32", kNum, Value::Int(12)},
      {"string as bin", "c4 02 68 69", kStr, Value::String("hi")},
      {"dynamic type as str", "92 a8 22 73 74 72 69 6e 67 22 a1 78", kDyn, Value::String("x")},
      {"set order is free", "92 a1 62 a1 61", Type::Set(kStr),
       Value::Set(kStr, {Value::String("a"), Value::String("b")})},
      {"object keys in any order", "82 a1 62 c0 a1 61 a1 78", Type::Object({{"a", kStr}, {"b", kNum}}),
       Value::Object(Type::Object({{"a", kStr}, {"b", kNum}}),
                     {{"a", Value::String("x")}, {"b", Value::Null(kNum)}})},
      {"any extension is unknown", "d6 05 00 00 00 00", kStr, Value::Unknown(kStr)},
      {"negative extension type", "d4 ff 00", Type::List(kStr), Value::Unknown(Type::List(kStr))},
      {"ext 12 saying null is null", "c7 03 0c 81 01 c3", kStr, Value::Null(kStr)},
  };
  for (const auto& c : cases) {
    auto got = DecodeMsgpack(Bytes(c.hex), c.type);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got.value(), c.want) << c.name;
  }
}

TEST(MsgpackTest, ReadsRefinements) {
  struct Case {
    const char* name;
    std::string hex;
    Type type;
    Refinements want;
  };
  // In the second row c7 09 0c announces nine bytes of extension type 12; then 82 opens a map of
  // two pairs, 01 c2 says null is false, and 02 a4 starts the four-byte prefix "pre-". In the
  // bounds row, cb 40 25 followed by zeros is the double 10.5, and c2 makes it exclusive. Key 63
  // hex, or 99, is not defined and must be passed over without losing the pair after it. The byte
  // c1 is unused in msgpack, so that payload cannot be parsed.
  const Case cases[] = {
      {"plain unknown", "d4 00 00", kStr, {}},
      {"not null with prefix, as Terraform sends it", "c7 09 0c 82 01 c2 02 a4 70 72 65 2d", kStr,
       {.is_null = false, .string_prefix = "pre-"}},
      {"number bounds", "c7 11 0c 82 03 92 00 c3 04 92 cb 40 25 00 00 00 00 00 00 c2", kNum,
       {.number_lower = NumberBound{Number::FromInt(0), true},
        .number_upper = NumberBound{*Number::FromText("10.5"), false}}},
      {"length bounds", "c7 05 0c 82 05 01 06 03", Type::List(kStr),
       {.length_lower = 1, .length_upper = 3}},
      {"unknown keys ignored", "c7 08 0c 82 63 a1 78 02 a2 61 62", kStr, {.string_prefix = "ab"}},
      {"prefix on a number ignored", "c7 04 0c 81 02 a1 78", kNum, {}},
      {"unreadable payload leaves a plain unknown", "c7 01 0c c1", kStr, {}},
      {"payload that is not a map", "c7 01 0c 01", kStr, {}},
      {"dropped for dynamic", "c7 09 0c 82 01 c2 02 a4 70 72 65 2d", kDyn, {}},
  };
  for (const auto& c : cases) {
    auto got = DecodeMsgpack(Bytes(c.hex), c.type);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_TRUE(got.value().IsUnknown()) << c.name;
    EXPECT_EQ(got.value().type(), c.type) << c.name;
    // Compared separately, because a lost or misread refinement would not change that the value is
    // unknown or what type it has.
    EXPECT_EQ(got.value().refinements(), c.want) << c.name;
  }
  // Refinements are never sent back: the plan stays valid without them.
  auto refined = DecodeMsgpack(Bytes(cases[1].hex), kStr);
  // Uses the second table row by position, so rows must not be inserted ahead of it without
  // changing the index.
  EXPECT_EQ(Hex(EncodeMsgpack(refined.value(), kStr).value()), "d4 00 00");
}

TEST(MsgpackTest, RoundTripsNestedValues) {
  Type inner = Type::Object({{"n", kNum}, {"tags", Type::Map(kStr)}});
  // The schema is built from this map while extra is still Dynamic; the map is then changed and
  // used again for the value's type. Swapping those steps would leave no Dynamic attribute to
  // test.
  std::map<std::string, Type> attrs = {
      {"id", kStr},
      {"items", Type::Set(inner)},
      {"pair", Type::Tuple({kStr, Type::Bool()})},
      {"extra", kDyn},
      {"pending", Type::List(kStr)},
  };
  Type schema = Type::Object(attrs);
  // A value's type is concrete; the data fills in what the schema leaves dynamic.
  attrs["extra"] = Type::Map(Type::List(kNum));
  Type concrete = Type::Object(attrs);
  Value item1 = Value::Object(
      inner, {{"n", Num("0.30000000000000004")}, {"tags", Value::Map(kStr, {{"k", Value::String("v")}})}});
  // Puts an unknown and a null map inside a set element, so both have to survive below the top
  // level.
  Value item2 = Value::Object(inner, {{"n", Value::Unknown(kNum)}, {"tags", Value::Null(Type::Map(kStr))}});
  // The value has the concrete type and is encoded against the schema, so extra alone gets a type
  // wrapper. Its 1e400 travels as text, and the three-byte character in pair checks that valid
  // UTF-8 is left as it is.
  Value v = Value::Object(
      concrete, {{"id", Value::Unknown(kStr, {.is_null = false, .string_prefix = "db-"})},
               {"items", Value::Set(inner, {item1, item2})},
               {"pair", Value::Tuple(Type::Tuple({kStr, Type::Bool()}),
                                     {Value::String("\xe2\x82\xac"), Value::Bool(false)})},
               {"extra", Value::Map(Type::List(kNum), {{"x", Value::List(kNum, {Num("1e400")})}})},
               {"pending", Value::List(kStr, {Value::Unknown(kStr), Value::Null(kStr)})}});
  auto bytes = EncodeMsgpack(v, schema);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  auto back = DecodeMsgpack(bytes.value(), schema);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // Equality is expected although the refinements of id are not sent, so the comparison must not
  // depend on them.
  EXPECT_EQ(back.value(), v);
  // Guards against unknowns that come back as nulls or as known values.
  EXPECT_FALSE(back.value().IsWhollyKnown());
}

TEST(MsgpackTest, RepairsInvalidUTF8) {
  Type t = Type::Map(kStr);
  Value v = Value::Map(kStr, {{"k\xff", Value::String("a\xc3")}});
  auto got = EncodeMsgpack(v, t);
  ASSERT_TRUE(got.ok());
  // a4 announces four bytes where each source string had two. The header therefore has to count
  // the repaired text; the old length would make a reader take the remaining bytes for further
  // values.
  EXPECT_EQ(Hex(got.value()), "81 a4 6b ef bf bd a4 61 ef bf bd");
}

TEST(MsgpackTest, DecodeErrors) {
  Type ab = Type::Object({{"a", kStr}, {"b", kStr}});
  struct Case {
    const char* name;
    std::string hex;
    Type type;
    const char* message;
  };
  // The extra attribute row has the right count, so the name lookup and not the count must reject
  // it. The repeated row also passes the count, and fails when the second a is inserted. In the
  // last row dd claims 2147483647 elements in a five-byte input; the limit taken from the input
  // size refuses it before the array is read.
  const Case cases[] = {
      {"missing attribute", "81 a1 61 a1 78", ab, "an object with 2 attributes is required (1 given)"},
      {"extra attribute", "81 a1 7a c0", Type::Object({{"a", kStr}}), "unsupported attribute \"z\""},
      {"repeated attribute", "82 a1 61 c0 a1 61 c0", ab, "duplicate attribute \"a\""},
      {"nested, with its path", "81 a1 61 91 80",
       Type::Object({{"a", Type::List(Type::Object({{"b", kStr}}))}}),
       ".a[0]: an object with 1 attributes is required (0 given)"},
      {"map key in path", "81 a1 6b 01", Type::Map(kStr), "[\"k\"]: string is required"},
      {"wrong kind", "01", kStr, "string is required"},
      {"list wanted", "a1 61", Type::List(kStr), "a list is required"},
      {"NaN", "cb 7f f8 00 00 00 00 00 00", kNum, "number is required"},
      {"bad number text", "a1 78", kNum, "invalid number \"x\""},
      {"tuple length", "91 a1 61", Type::Tuple({kStr, kStr}), "a tuple of length 2 is required"},
      {"dynamic without type", "91 c0", kDyn, "dynamic value array must have exactly two elements"},
      {"dynamic with a bad type", "92 c4 05 22 66 6f 6f 22 c0", kDyn,
       "invalid primitive type name \"foo\""},
      {"map keys", "81 01 a1 61", Type::Map(kStr), "map keys must be strings"},
      {"truncated", "a5 61", kStr, "invalid msgpack: insufficient bytes"},
      {"empty input", "", kStr, "invalid msgpack: insufficient bytes"},
      {"trailing data", "c0 c0", kStr, "invalid msgpack: unexpected data after the value"},
      {"array longer than the input", "dd 7f ff ff ff", Type::List(kStr),
       "invalid msgpack: array size overflow"},
  };
  for (const auto& c : cases) {
    auto got = DecodeMsgpack(Bytes(c.hex), c.type);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Message(), c.message) << c.name;
  }
}

TEST(MsgpackTest, EncodeErrors) {
  Type a = Type::Object({{"a", kNum}});
  struct Case {
    const char* name;
    Value value;
    Type type;
    const char* message;
  };
  // The first two rows differ in depth: the mismatch at the top has no path, while the nested one
  // is reported under .a. The other two show that encoding is as strict about missing and extra
  // attributes as decoding is.
  const Case cases[] = {
      {"kind mismatch", Value::String("x"), kNum, "number is required"},
      {"nested mismatch", Value::Object(Type::Object({{"a", kStr}}), {{"a", Value::String("x")}}), a,
       ".a: number is required"},
      {"missing attribute", Value::Object(Type::Object({}), {}), a, "attribute \"a\" is required"},
      {"extra attribute",
       Value::Object(Type::Object({{"a", kNum}, {"z", kNum}}),
                     {{"a", Value::Int(1)}, {"z", Value::Int(2)}}),
       a, "unsupported attribute \"z\""},
  };
  for (const auto& c : cases) {
    auto got = EncodeMsgpack(c.value, c.type);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Message(), c.message) << c.name;
  }
}

// Every RPC decodes and encodes the resource object; 40 attributes must stay
// in the microseconds.
TEST(MsgpackTest, FortyAttributeObjectIsCheap) {
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The macro returns from the test, so in such builds nothing below is run.
  GTEST_SKIP() << "timing needs an optimised build without sanitizers";
#endif
  std::map<std::string, Type> types;
  std::map<std::string, Value> attrs;
  for (int i = 0; i < 40; ++i) {
    std::string name = "attribute_" + std::to_string(i);
    // Gives ten attributes each of string, number, null bool and list, so the timing covers
    // different paths. The list holds an unknown beside a known string.
    switch (i % 4) {
      case 0: types[name] = kStr; attrs[name] = Value::String("value of " + name); break;
      case 1: types[name] = kNum; attrs[name] = Value::Int(i * 1000); break;
      case 2: types[name] = Type::Bool(); attrs[name] = Value::Null(Type::Bool()); break;
      default:
        types[name] = Type::List(kStr);
        attrs[name] = Value::List(kStr, {Value::String("a"), Value::Unknown(kStr)});
    }
  }
  Type t = Type::Object(types);
  Value v = Value::Object(t, attrs);
  // The thread's CPU time: a loaded machine stretches the wall clock, not this.
  auto cpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Adding seconds to nanoseconds yields a nanosecond duration, so differences keep the full
    // clock resolution.
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  // Averaging over many rounds hides single outliers. At the limit of 200 microseconds each, 2000
  // rounds may take 0.4 seconds of CPU time.
  constexpr int kRounds = 2000;
  auto start = cpu();
  for (int i = 0; i < kRounds; ++i) {
    auto bytes = EncodeMsgpack(v, t);
    auto back = DecodeMsgpack(bytes.value(), t);
    // A failed decode could return early and make the measured time meaningless, so each round is
    // checked.
    ASSERT_TRUE(back.ok());
  }
  auto per_round = (cpu() - start) / kRounds;
  EXPECT_LT(per_round, std::chrono::microseconds(200));
  // Stored with the test results, so a slowdown can be followed while it is still below the limit.
  RecordProperty("round_trip_ns", std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(per_round).count()));
}

}  // namespace
}  // namespace framework::value
