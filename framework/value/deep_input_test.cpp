// Input from a corrupted state file or a misbehaving peer: every decoder
// answers with an error, never a stack overflow or unbounded memory.

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/limits.h"
#include "framework/value/json.h"
#include "framework/value/msgpack.h"
#include "framework/value/type_json.h"

namespace framework::value {
namespace {

constexpr size_t kLimit = base::kMaxNestingDepth;

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// ["list",["list",...,"string"]] with `depth` lists.
std::string ListTypeJSON(size_t depth) {
  return Repeat(R"(["list",)", depth) + R"("string")" + std::string(depth, ']');
}

Type ListType(size_t depth) {
  Type t = Type::String();
  for (size_t i = 0; i < depth; ++i) t = Type::List(t);
  return t;
}

// A dynamic value in msgpack: [type JSON as bytes, the value].
std::string DynamicMsgpack(const std::string& type_json, const std::string& value) {
  std::string out = "\x92\xc6";
  uint32_t n = static_cast<uint32_t>(type_json.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(n >> shift);
  return out + type_json + value;
}

// Runs f on a thread of its own, as the plugin server runs every call.
template <typename F>
void OnServerThread(F f) {
  std::thread(f).join();
}

TEST(DeepInputTest, NestingBeyondTheLimitIsAnError) {
  const std::string too_deep_json = std::string(1000000, '[') + std::string(1000000, ']');
  const std::string too_deep_msgpack = std::string(1000000, '\x91') + "\xc0";
  struct Case {
    const char* name;
    std::function<base::Error()> decode;
    const char* message;
  };
  const Case cases[] = {
      {"raw state JSON",
       [&] { return DecodeJSON(too_deep_json, Type::Object({{"a", Type::String()}})).error(); },
       "invalid JSON: nesting exceeds 10000 levels"},
      {"raw state JSON one past the limit",
       [&] {
         return DecodeJSON(std::string(kLimit + 1, '[') + std::string(kLimit + 1, ']'), Type::String())
             .error();
       },
       "invalid JSON: nesting exceeds 10000 levels"},
      {"type JSON", [&] { return ParseTypeJSON(ListTypeJSON(1000000)).error(); },
       "invalid JSON: nesting exceeds 10000 levels"},
      {"dynamic JSON value with a deep type",
       [&] { return DecodeJSON(R"({"value":null,"type":)" + ListTypeJSON(1000000) + "}", Type::Dynamic()).error(); },
       "invalid JSON: nesting exceeds 10000 levels"},
      {"msgpack", [&] { return DecodeMsgpack(too_deep_msgpack, Type::List(Type::Dynamic())).error(); },
       "invalid msgpack: nesting exceeds 10000 levels"},
      {"msgpack dynamic value with a deep type",
       [&] { return DecodeMsgpack(DynamicMsgpack(ListTypeJSON(1000000), "\xc0"), Type::Dynamic()).error(); },
       "invalid JSON: nesting exceeds 10000 levels"},
  };
  for (const auto& c : cases) {
    base::Error err;
    OnServerThread([&] { err = c.decode(); });
    EXPECT_EQ(err.Message(), c.message) << c.name;
  }
}

// The deepest accepted values decode, and the values they make can be
// compared, encoded and freed, on the stack a server thread has.
TEST(DeepInputTest, NestingAtTheLimitDecodes) {
  // One level goes to the dynamic wrapper around the value.
  const size_t depth = kLimit - 1;
  const std::string type_json = ListTypeJSON(depth);
  const std::string value_json = std::string(depth, '[') + R"("x")" + std::string(depth, ']');
  OnServerThread([&] {
    auto from_json = DecodeJSON(R"({"value":)" + value_json + R"(,"type":)" + type_json + "}", Type::Dynamic());
    ASSERT_TRUE(from_json.ok()) << from_json.error().Message();
    EXPECT_EQ(from_json->type(), ListType(depth));

    auto packed = EncodeMsgpack(*from_json, Type::Dynamic());
    ASSERT_TRUE(packed.ok()) << packed.error().Message();
    EXPECT_EQ(*packed, DynamicMsgpack(type_json, std::string(depth, '\x91') + "\xa1x"));
    auto from_msgpack = DecodeMsgpack(*packed, Type::Dynamic());
    ASSERT_TRUE(from_msgpack.ok()) << from_msgpack.error().Message();
    EXPECT_EQ(*from_msgpack, *from_json);

    auto json = EncodeJSON(*from_msgpack, ListType(depth));
    ASSERT_TRUE(json.ok()) << json.error().Message();
    EXPECT_EQ(*json, value_json);
  });
}

// A few bytes of exponent must not expand into kilobytes of digits:
// 800 KB of "1e99999" once took 9.8 GB.
TEST(DeepInputTest, HugeExponentsAreRefusedNotExpanded) {
  std::string list = "\xdd";
  const uint32_t n = 100000;
  for (int shift = 24; shift >= 0; shift -= 8) list += static_cast<char>(n >> shift);
  list += Repeat("\xa7" "1e99999", n);
  auto got = DecodeMsgpack(list, Type::List(Type::Number()));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "[0]: invalid number \"1e99999\"");
}

}  // namespace
}  // namespace framework::value
