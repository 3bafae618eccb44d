#include "sdk/core/oidcadapters/oidcadapters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sdk::core::oidcadapters {
namespace {

std::string Jwt(const std::string& header, const std::string& claims) {
  return Base64URLEncode(header) + "." + Base64URLEncode(claims) + ".c2ln";
}

TEST(Base64URL, RoundTripsWithoutPadding) {
  for (std::string data : {"", "f", "fo", "foo", "\xff\xfe\xfd?>"}) {
    std::string text = Base64URLEncode(data);
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos) << text;
    auto back = Base64URLDecode(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, data);
  }
  EXPECT_FALSE(Base64URLDecode("ab=").ok());
  EXPECT_FALSE(Base64URLDecode("a").ok());
}

TEST(ParseUnverified, Forms) {
  struct Case {
    const char* name;
    std::string token;
    std::string want_error;
  };
  const Case cases[] = {
      {"valid", Jwt(R"({"alg":"RS512"})", R"({"exp":1})"), ""},
      {"two segments", "abc.def", "token is malformed: token contains an invalid number of segments"},
      {"four segments", "a.b.c.d", "token is malformed: token contains an invalid number of segments"},
      {"plain text", "secret-value", "token is malformed: token contains an invalid number of segments"},
      {"bad base64", "a*b.e30.x", "token is malformed: could not base64 decode header"},
      {"header not an object", Jwt("[1]", "{}"), "token is malformed: could not JSON decode header"},
      {"claims not JSON", Jwt("{}", "secret{"), "token is malformed: could not JSON decode claims"},
      {"bad signature", Jwt("{}", "{}") + "*", "token is malformed: could not base64 decode signature"},
  };
  for (const auto& c : cases) {
    auto jwt = ParseUnverified(c.token);
    if (c.want_error.empty()) {
      ASSERT_TRUE(jwt.ok()) << c.name << ": " << jwt.error().Message();
      EXPECT_EQ(jwt->claims["exp"], 1) << c.name;
    } else {
      ASSERT_FALSE(jwt.ok()) << c.name;
      EXPECT_EQ(jwt.error().Message(), c.want_error) << c.name;
    }
  }
}

TEST(ParseJSON, ErrorGivesPositionNotContent) {
  auto parsed = ParseJSON(R"({"private_key": "s3cr3t)");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().Message().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(parsed.error().Message().rfind("invalid JSON at byte ", 0), 0u) << parsed.error().Message();
}

TEST(ReadJWTFromFileSystem, ReadsAnewEachCall) {
  auto path = std::filesystem::path(testing::TempDir()) / "federated-token";
  auto write = [&](const std::string& content) { std::ofstream(path, std::ios::trunc) << content; };
  auto source = ReadJWTFromFileSystem(path.string());
  const std::string first = Jwt(R"({"alg":"RS256"})", R"({"sub":"a"})");
  const std::string second = Jwt(R"({"alg":"RS256"})", R"({"sub":"b"})");

  write(first);
  EXPECT_EQ(*source(base::Context::Background()), first);
  write(second);
  auto rotated = source(base::Context::Background());
  ASSERT_TRUE(rotated.ok()) << rotated.error().Message();
  EXPECT_EQ(*rotated, second);
  for (const std::string& bad : {std::string("plain text"), second + "\n"}) {  // used untrimmed
    write(bad);
    EXPECT_FALSE(source(base::Context::Background()).ok()) << bad;
  }
  std::filesystem::remove(path);
  auto missing = source(base::Context::Background());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open " + path.string() + ": No such file or directory");
}

}  // namespace
}  // namespace sdk::core::oidcadapters
