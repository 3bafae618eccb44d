/*
 * Drives KeyFlow with a fake clock and a scripted token endpoint, and checks both the returned
 * tokens and the posts that reached the endpoint. The renewal tests build a Fixture, call Init,
 * queue the endpoint's answers in the order they will be used, and then ask for tokens while
 * moving the clock to make them expire. Other tests call tokenExpired and ParseServiceAccountKey
 * directly, or check that Init refuses unusable keys.
 */
#include "sdk/core/clients/key_flow.h"

#include <gtest/gtest.h>


#include <re2/re2.h>

#include "base/strings.h"
#include "sdk/core/clients/clients_test_util.h"
#include "sdk/core/oapierror/oapierror.h"

namespace sdk::core::clients {
namespace {

using std::chrono::seconds;
using testutil::Param;
using testutil::TokenEndpoint;
using testutil::TokenWithExp;

int64_t Epoch(base::Clock::time_point t) {
  return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
}

// Ties one fake clock, one endpoint and one flow together. The flow shares the clock, so Advance
// moves the time it sees. Init must run before tokens are asked for.
struct Fixture {
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  TokenEndpoint endpoint;
  std::shared_ptr<KeyFlow> flow = std::make_shared<KeyFlow>(clock);

  base::Error Init(const std::string& pem = testutil::Key().pkcs1_pem) {
    auto key = ParseServiceAccountKey(testutil::KeyDocument(false).dump());
    EXPECT_TRUE(key.ok()) << key.error().Message();
    return flow->Init(
        KeyFlowConfig{std::make_shared<const ServiceAccountKeyResponse>(*key), pem, endpoint.URL()});
  }
  int64_t Now() const { return Epoch(clock->Now()); }
};

// Checks a signature with OpenSSL directly rather than through the flow's code. It expects raw
// signature bytes, so the caller decodes the base64url part first, while input is the header and
// claims still encoded.
bool VerifyRS512(const std::string& public_pem, const std::string& input, const std::string& signature) {
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* pub = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha512(), nullptr, pub) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pub);
  return ok;
}

TEST(KeyFlow, AssertionClaimsAndSignature) {
  // Both encodings must give signatures that the one public key accepts, which covers the PKCS #1
  // and PKCS #8 paths of the parser.
  for (const std::string* pem : {&testutil::Key().pkcs1_pem, &testutil::Key().pkcs8_pem}) {
    Fixture f;
    ASSERT_TRUE(f.Init(*pem).ok());
    auto jwt = f.flow->generateSelfSignedJWT();
    ASSERT_TRUE(jwt.ok()) << jwt.error().Message();
    auto parts = base::Split(*jwt, ".");
    ASSERT_EQ(parts.size(), 3u);
    auto decoded = oidcadapters::ParseUnverified(*jwt);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->header, nlohmann::ordered_json::parse(R"({"alg":"RS512","kid":"kid-1","typ":"JWT"})"));
    const auto& c = decoded->claims;
    EXPECT_EQ(c["iss"], "sa@example.invalid");
    EXPECT_EQ(c["sub"], "6f1b8e5a-3c2d-4e5f-9a8b-7c6d5e4f3a2b");
    EXPECT_EQ(c["aud"], "https://token.example.invalid");  // one string, not a list
    EXPECT_EQ(c["iat"], f.Now());
    EXPECT_EQ(c["exp"], f.Now() + 3600);
    // The fixed 4 and the [89ab] are the version and variant bits that NewUUIDv4 sets.
    EXPECT_TRUE(RE2::FullMatch(c["jti"].get<std::string>(),
                               "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    auto signature = oidcadapters::Base64URLDecode(parts[2]);
    ASSERT_TRUE(signature.ok());
    EXPECT_TRUE(VerifyRS512(testutil::Key().public_pem, parts[0] + "." + parts[1], *signature));
  }
}

// Walks one flow through assertion, reuse, refresh grant and assertion again. With 5 s of leeway,
// a1 (t0 + 60) is good up to and including t0 + 55. At t0 + 56 it has 4 s left, and r1, with 44 s
// left, is traded for a2. At t0 + 116 a2 has 4 s left and came without a refresh token, so a new
// assertion is signed.
TEST(KeyFlow, RenewsByRefreshTokenThenByAssertion) {
  Fixture f;
  ASSERT_TRUE(f.Init().ok());
  const int64_t t0 = f.Now();
  const std::string a1 = TokenWithExp(t0 + 60, "a1");
  const std::string r1 = TokenWithExp(t0 + 100, "r1");
  const std::string a2 = TokenWithExp(t0 + 120, "a2");
  const std::string a3 = TokenWithExp(t0 + 400, "a3");
  f.endpoint.AnswerTokens(a1, r1);
  f.endpoint.AnswerTokens(a2, "");  // no refresh token: later renewals sign a new assertion
  f.endpoint.AnswerTokens(a3, "");

  struct Step {
    const char* name;
    int64_t at;  // seconds after t0
    std::string want_token;
    size_t want_posts;
  };
  const Step steps[] = {
      {"first request fetches with an assertion", 0, a1, 1},
      {"6 seconds left: reused", 54, a1, 1},
      {"exactly 5 seconds left: reused", 55, a1, 1},
      {"4 seconds left: renewed with the refresh token", 56, a2, 2},
      {"renewal without refresh token: new assertion", 116, a3, 3},
  };
  for (const auto& s : steps) {
    // Advance takes a difference, so the step's time is turned into one: from 54 to 55 the clock
    // moves 1 s.
    f.clock->Advance(seconds(t0 + s.at - f.Now()));
    auto token = f.flow->GetAccessToken(base::Context::Background());
    ASSERT_TRUE(token.ok()) << s.name << ": " << token.error().Message();
    EXPECT_EQ(*token, s.want_token) << s.name;
    // The post count tells reuse from renewal: it stays at 1 while a1 is reused.
    EXPECT_EQ(f.endpoint.posts.size(), s.want_posts) << s.name;
  }
  const auto& posts = f.endpoint.posts;
  EXPECT_EQ(Param(posts[0], "grant_type"), "urn:ietf:params:oauth:grant-type:jwt-bearer");
  EXPECT_EQ(Param(posts[0], "refresh_token"), "<absent>");
  EXPECT_EQ(Param(posts[1], "grant_type"), "refresh_token");
  EXPECT_EQ(Param(posts[1], "refresh_token"), r1);
  EXPECT_EQ(Param(posts[1], "assertion"), "<absent>");
  EXPECT_EQ(Param(posts[2], "grant_type"), "urn:ietf:params:oauth:grant-type:jwt-bearer");
  // rfind with position 0 matches just at the start, so the body must begin with assertion=.
  EXPECT_EQ(f.endpoint.bodies[0].rfind("assertion=", 0), 0u) << "keys in sorted order";
  EXPECT_EQ(f.endpoint.content_types[0], "application/x-www-form-urlencoded");
  EXPECT_EQ(f.endpoint.authorizations[0], "");
}

// A failed refresh grant has to surface as an error after one post, with the exact text. The
// advice repeats the wording of kKeyFlowSettings, so a change there has to be made here too.
TEST(KeyFlow, RefusedRenewals) {
  const std::string advice =
      "Check the service account key (service_account_key / service_account_key_path, QUORVEX_SERVICE_ACCOUNT_KEY / "
      "QUORVEX_SERVICE_ACCOUNT_KEY_PATH), its private key (private_key / private_key_path, QUORVEX_PRIVATE_KEY / "
      "QUORVEX_PRIVATE_KEY_PATH) and the token endpoint (token_custom_endpoint, QUORVEX_TOKEN_BASEURL).";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want_error;
  };
  // The truncated reply is 24 bytes long, so the parser stops at byte 25, one past its end; the
  // message gives that position and not the content.
  const Case cases[] = {
      {"refused refresh grant: no fallback to an assertion", 400, R"({"error":"invalid_grant"})",
       "get new access token: status code 400, Body: {\"error\":\"invalid_grant\"}\n" + advice + "\n"},
      // The hint says what the advice would, which is left out.
      {"unknown kid gets the key hint", 401, "Key with kid kid-1 was not found",
       "get new access token: check if your configured key is valid and if the token endpoint is configured "
       "correct: status code 401, Body: Key with kid kid-1 was not found\n"},
      {"undecodable reply keeps the secret out", 200, R"({"access_token": "s3cr3t)",
       "get new access token: unmarshal token response: invalid JSON at byte 25\n" + advice},
      {"wrong type", 200, R"({"access_token": 5})",
       "get new access token: unmarshal token response: cannot unmarshal number into field "
       "TokenResponseBody.access_token of type string\n" + advice},
  };
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.Init().ok());
    // a1 lives 10 s; after the 6 s advance it has 4 s left, under the 5 s leeway, while r1 still
    // has 994 s. The second call must therefore use the refresh grant.
    const std::string a1 = TokenWithExp(f.Now() + 10, "a1");
    f.endpoint.AnswerTokens(a1, TokenWithExp(f.Now() + 1000, "r1"));
    f.endpoint.Answer(c.status, c.body);
    ASSERT_TRUE(f.flow->GetAccessToken(base::Context::Background()).ok());
    f.clock->Advance(seconds(6));
    auto renewed = f.flow->GetAccessToken(base::Context::Background());
    ASSERT_FALSE(renewed.ok()) << c.name;
    EXPECT_EQ(renewed.error().Message(), c.want_error) << c.name;
    EXPECT_EQ(f.endpoint.posts.size(), 2u) << c.name << ": one try, no fallback";
    EXPECT_EQ(Param(f.endpoint.posts[1], "grant_type"), "refresh_token") << c.name;
    // The API error is still found inside the wrapped one, so callers can read the status code.
    // The replies with status 200 fail in decoding instead.
    if (c.status != 200) {
      const auto* api = base::As<oapierror::GenericOpenAPIError>(renewed.error());
      ASSERT_NE(api, nullptr) << c.name;
      EXPECT_EQ(api->StatusCode, c.status) << c.name;
      EXPECT_EQ(api->ErrorMessage, "") << c.name;
    }
  }
}

// The private key is the flow's own secret: a refusal that echoes it shows none of it.
TEST(KeyFlow, ARefusalEchoingThePrivateKeyShowsNoneOfIt) {
  Fixture f;
  ASSERT_TRUE(f.Init().ok());
  const std::string pem = testutil::Key().pkcs1_pem;
  // The first fetch is refused, so the echo answers an assertion. dump writes the PEM's newlines
  // as escapes, which is why the text is searched line by line below.
  f.endpoint.Answer(400, nlohmann::json{{"error", "bad key"}, {"key", pem}}.dump());
  auto token = f.flow->GetAccessToken(base::Context::Background());
  ASSERT_FALSE(token.ok());
  const std::string text = token.error().Message();
  // The rest of the body must survive, or an error that dropped the body would pass as well.
  EXPECT_NE(text.find("bad key"), std::string::npos) << text;
  for (std::string_view line : base::Split(pem, "\n")) {
    // Leaves out the BEGIN and END lines and lines of at most 8 characters; of the others, the
    // first 8 characters must be absent.
    if (line.size() > 8 && !line.starts_with("-----")) {
      EXPECT_EQ(text.find(line.substr(0, 8)), std::string::npos) << text;
    }
  }
}

// An access token with no usable expiry is not reused, so two calls make two posts and the second
// returns a2.
TEST(KeyFlow, TokenWithoutExpiryIsRenewedNotACrash) {
  Fixture f;
  ASSERT_TRUE(f.Init().ok());
  f.endpoint.AnswerTokens(TokenWithExp(-1, "a1"), TokenWithExp(-1, "r1"));
  f.endpoint.AnswerTokens(TokenWithExp(-1, "a2"), "");
  ASSERT_TRUE(f.flow->GetAccessToken(base::Context::Background()).ok());
  auto second = f.flow->GetAccessToken(base::Context::Background());
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(*second, TokenWithExp(-1, "a2"));
  // A refresh token without expiry counts as expired too: a new assertion, not the refresh grant.
  EXPECT_EQ(Param(f.endpoint.posts[1], "grant_type"), "urn:ietf:params:oauth:grant-type:jwt-bearer");
}

// An "exp" the clock cannot hold is clamped, not converted with overflow:
// a far future stays valid on every request, a far past stays expired.
TEST(TokenExpired, ExpiryBeyondTheClockIsClamped) {
  struct Case {
    const char* name;
    const char* exp;  // the claim's JSON text
    bool expired;
  };
  // The last row is an ordinary value with a fraction, 3600.5 s after now, and shows that clamping
  // leaves normal floats alone.
  const Case cases[] = {
      {"int64 max", "9223372036854775807", false},
      {"uint64 max", "18446744073709551615", false},
      {"huge float", "1e300", false},
      {"largest double", "1.7976931348623157e308", false},
      {"int64 min", "-9223372036854775808", true},
      {"huge negative float", "-1e300", true},
      {"an hour from now, as float", "1700003600.5", false},
  };
  const auto now = base::Clock::time_point(seconds(1700000000));
  for (const auto& c : cases) {
    // The token is put together by hand so that the number reaches the parser as written. The
    // third part is filler, as tokenExpired does not check signatures.
    std::string token = oidcadapters::Base64URLEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                        oidcadapters::Base64URLEncode(std::string(R"({"exp":)") + c.exp + "}") + ".c2ln";
    for (auto leeway : {seconds(5), seconds(0)}) {
      auto expired = tokenExpired(token, leeway, now);
      ASSERT_TRUE(expired.ok()) << c.name << ": " << expired.error().Message();
      EXPECT_EQ(*expired, c.expired) << c.name;
    }
  }
}

// Init must refuse each key with its own message, and the flow must go on refusing afterwards.
TEST(KeyFlow, InitFailures) {
  struct Case {
    const char* name;
    std::string pem;
    bool with_credentials;
    std::string want;
  };
  // An EC key in PKCS #8 form gets through the PEM and PKCS #8 steps and is stopped by the key
  // type check.
  const std::string ec_pkcs8 = [] {
    EVP_PKEY* ec = EVP_EC_gen("P-256");
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, ec, nullptr, nullptr, 0, nullptr, nullptr);
    EVP_PKEY_free(ec);
    return testutil::BioText(b);
  }();
  const Case cases[] = {
      {"no PEM block", "not a key", true,
       "parse private key from PEM file: invalid key: Key must be a PEM encoded PKCS1 or PKCS8 key"},
      {"not RSA", ec_pkcs8, true, "parse private key from PEM file: key is not a valid RSA private key"},
      {"document without credentials", testutil::Key().pkcs1_pem, false, "service account key has no \"credentials\""},
  };
  for (const auto& c : cases) {
    auto doc = testutil::KeyDocument(false);
    if (!c.with_credentials) {
      doc.erase("credentials");
    }
    auto key = ParseServiceAccountKey(doc.dump());
    ASSERT_TRUE(key.ok()) << c.name;
    KeyFlow flow;
    auto err = flow.Init(KeyFlowConfig{std::make_shared<const ServiceAccountKeyResponse>(*key), c.pem, ""});
    EXPECT_EQ(err.Message(), c.want) << c.name;
    // Nothing is sent to the default URL: validate never stored the key, so generateSelfSignedJWT
    // fails before a post.
    EXPECT_FALSE(flow.GetAccessToken(base::Context::Background()).ok()) << c.name;
  }
}

TEST(ServiceAccountKey, Reading) {
  struct Case {
    const char* name;
    std::string json;
    std::string want_error;
  };
  // The first row gives SUB as 32 upper-case digits without dashes and expects the dashed
  // lower-case text, so it covers that form of ParseUUID too. The text nope has 4 characters,
  // hence the length in its message.
  const Case cases[] = {
      {"names match without regard to case", R"({"CREDENTIALS":{"Kid":"k","SUB":"0D4F2C1E8B7A4C3D9E2F1A0B9C8D7E6F"}})",
       ""},
      {"bad UUID", R"({"id":"nope"})", "invalid UUID length: 4"},
      {"bad date-time", R"({"createdAt":"yesterday"})", "cannot parse date-time: not in RFC 3339 form"},
      {"wrong type", R"({"active":"yes"})",
       "cannot unmarshal string into field ServiceAccountKeyResponse.active of type bool"},
      {"not an object", "[1]", "cannot unmarshal array into a value of type ServiceAccountKeyResponse"},
  };
  for (const auto& c : cases) {
    auto key = ParseServiceAccountKey(c.json);
    if (c.want_error.empty()) {
      ASSERT_TRUE(key.ok()) << c.name << ": " << key.error().Message();
      ASSERT_TRUE(key->Credentials.has_value());
      EXPECT_EQ(key->Credentials->Kid, "k");
      EXPECT_EQ(key->Credentials->Sub, "0d4f2c1e-8b7a-4c3d-9e2f-1a0b9c8d7e6f");
    } else {
      ASSERT_FALSE(key.ok()) << c.name;
      EXPECT_EQ(key.error().Message(), c.want_error) << c.name;
    }
  }
}

}  // namespace
}  // namespace sdk::core::clients
