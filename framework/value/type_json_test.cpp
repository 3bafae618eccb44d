/*
 * Checks the type JSON codec in both directions and pins its exact error messages. Each table row
 * runs through the public functions, so writer, tree parser and type builder are exercised
 * together.
 */
#include "framework/value/type_json.h"

#include <gtest/gtest.h>

namespace framework::value {
namespace {

TEST(TypeJsonTest, RoundTrips) {
  struct Case {
    Type type;
    const char* json;
  };
  // The object row lists z before a, yet expects a first, which pins the sorted output. The empty
  // object and tuple rows check that their argument is still written as {} or [].
  const Case cases[] = {
      {Type::String(), R"("string")"},
      {Type::Dynamic(), R"("dynamic")"},
      {Type::List(Type::Number()), R"(["list","number"])"},
      {Type::Map(Type::Set(Type::Bool())), R"(["map",["set","bool"]])"},
      {Type::Object({{"z", Type::String()}, {"a", Type::List(Type::Dynamic())}}),
       R"(["object",{"a":["list","dynamic"],"z":"string"}])"},
      {Type::Object({}), R"(["object",{}])"},
      {Type::Tuple({Type::String(), Type::Object({{"n", Type::Number()}})}),
       R"(["tuple",["string",["object",{"n":"number"}]]])"},
      {Type::Tuple({}), R"(["tuple",[]])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeJSON(c.type), c.json);
    auto parsed = ParseTypeJSON(c.json);
    // ASSERT stops the test here on failure, before value() is called on an error result.
    ASSERT_TRUE(parsed.ok()) << c.json << ": " << parsed.error().Message();
    EXPECT_EQ(parsed.value(), c.type) << c.json;
  }
}

TEST(TypeJsonTest, AcceptsWhitespace) {
  auto t = ParseTypeJSON("[ \"object\", {\n  \"a\": \"string\"\n} ]");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value(), Type::Object({{"a", Type::String()}}));
}

TEST(TypeJsonTest, RejectsInvalid) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Messages are compared in full, so rewording one means changing its row. The nested "strin" row
  // shows that an inner error gains no prefix on its way out. In the last row column 17 is the end
  // of the second literal: 8 characters, a space, then 8 more.
  const Case cases[] = {
      {R"("text")", "invalid primitive type name \"text\""},
      {R"(["array","string"])", "invalid complex type kind name \"array\""},
      {R"(["list"])", "\"list\" type must have exactly one argument"},
      {R"(["object",{"a":"string"},["a"]])", "\"object\" type must have exactly one argument"},
      {R"(["object",["a"]])", "object type attributes must be a JSON object"},
      {R"(["object",{"a":"string","a":"number"}])", "duplicate object attribute \"a\""},
      {R"(["tuple",{}])", "tuple type elements must be a JSON array"},
      {R"(["list",["map","strin"]])", "invalid primitive type name \"strin\""},
      {"{}", "invalid type description"},
      {R"("string" "string")",
       "invalid JSON: parse error at line 1, column 17: syntax error while parsing value - "
       "unexpected string literal; expected end of input"},
  };
  for (const auto& c : cases) {
    auto t = ParseTypeJSON(c.json);
    ASSERT_FALSE(t.ok()) << c.json;
    EXPECT_EQ(t.error().Message(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace framework::value
