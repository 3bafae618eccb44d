/*
 * Turns a service-account key into access tokens: it parses the key document, signs a JWT with the
 * RSA key and posts it to the token endpoint. Init has to succeed first, since it stores the
 * config, builds the HTTP client and has validate load the key. GetAccessToken then hands the
 * token store a callback that runs recreateAccessToken when a new token is needed. That picks the
 * refresh grant or a fresh assertion by the stored refresh token's expiry, and both end in
 * requestToken.
 */
#include "sdk/core/clients/key_flow.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <re2/re2.h>

#include <cctype>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/secrets.h"
#include "base/strings.h"
#include "sdk/core/clients/json_fields.h"
#include "sdk/core/oapierror/oapierror.h"
#include "sdk/core/oidcadapters/oidcadapters.h"
#include "sdk/core/runtime/client.h"

namespace sdk::core::clients {
namespace {

// The forms a UUID may be written in; the result is the canonical lower-case text.
base::Result<std::string> ParseUUID(std::string_view text) {
  std::string_view s = text;
  // The wrapped forms are cut down to the 36-character one: the URN form has 9 + 36 = 45
  // characters, the braced one 1 + 36 + 1 = 38.
  if (s.size() == 45 && base::EqualFold(s.substr(0, 9), "urn:uuid:")) {
    s.remove_prefix(9);
  } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, 36);
  }
  std::string hex;
  if (s.size() == 36) {
    for (size_t i = 0; i < s.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Fails both for a dash out of place and for another character where a dash belongs.
      if (dash != (s[i] == '-')) {
        return base::New("invalid UUID format");
      }
      if (!dash) {
        hex.push_back(s[i]);
      }
    }
  } else if (s.size() == 32) {
    hex = std::string(s);
  } else {
    return base::New("invalid UUID length: " + std::to_string(text.size()));
  }
  // Both forms arrive here as 32 characters, which the substr calls below rely on.
  for (char& c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return base::New("invalid UUID format");
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Checks the form and the field ranges without converting the value, so callers keep the text as
// it came. The pattern has ten groups; the first six go to the ints.
base::Error CheckRFC3339(std::string_view text) {
  static const RE2 re(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-](\d{2}):(\d{2}))$)");
  int year, month, day, hour, minute, second;
  if (!RE2::FullMatch(text, re, &year, &month, &day, &hour, &minute, &second) || month < 1 || month > 12 ||
      day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return base::New("cannot parse date-time: not in RFC 3339 form");
  }
  return {};
}

base::Result<std::string> NewUUIDv4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof(b)) != 1) {
    return base::New("random source failed");
  }
  // Sets version 4 and the RFC variant: 0xff becomes 0x4f at index 6 and 0xbf at index 8, so the
  // third group starts with 4 and the fourth with 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Takes the first PEM block and tries its bytes as an RSA key, then as PKCS #8. The block's label
// is read but not used; the contents decide.
base::Result<Pkey> ParseRSAPrivateKeyFromPEM(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  int found = bio != nullptr ? PEM_read_bio(bio, &name, &header, &data, &len) : 0;
  BIO_free(bio);
  if (found != 1) {
    return base::New("invalid key: Key must be a PEM encoded PKCS1 or PKCS8 key");
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  // OpenSSL allocated data, so it must go back through OPENSSL_free; the holder does that on every
  // return below.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> der(data, [](unsigned char* p) { OPENSSL_free(p); });

  const unsigned char* p = der.get();
  if (EVP_PKEY* rsa = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len)) {
    return Pkey(rsa);
  }
  // The d2i functions may move the pointer they are given, so the second try starts again from the
  // front.
  p = der.get();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len);
  if (info == nullptr) {
    return base::New("x509: failed to parse private key");
  }
  Pkey key(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  if (key == nullptr) {
    return base::New("x509: failed to parse private key");
  }
  // PKCS #8 can hold other key types, such as EC, which RS512 cannot use.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return base::New("key is not a valid RSA private key");
  }
  return key;
}

// The first EVP_DigestSign call, with a null buffer, reports the largest possible size; the second
// writes the signature and sets its real length. The context is freed before the result is
// checked, so success and failure both release it.
base::Result<std::string> SignRS512(EVP_PKEY* key, std::string_view input) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t size = 0;
  std::string signature;
  bool ok = md != nullptr && EVP_DigestSignInit(md, nullptr, EVP_sha512(), nullptr, key) == 1 &&
            EVP_DigestSign(md, nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  if (ok) {
    signature.resize(size);
    ok = EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &size,
                        reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    signature.resize(size);
  }
  EVP_MD_CTX_free(md);
  if (!ok) {
    return base::New("crypto/rsa: signing failed");
  }
  return signature;
}

const RE2& UnknownKidPattern() {
  static const RE2 re("Key with kid .*? was not found");
  return re;
}

}  // namespace

struct KeyFlow::PrivateKeyHandle {
  Pkey key;
};

base::Result<ServiceAccountKeyResponse> ParseServiceAccountKey(std::string_view json) {
  auto document = oidcadapters::ParseJSON(json);
  if (!document.ok()) {
    return document.error();
  }
  auto fields = JsonFields::Of(*document, "ServiceAccountKeyResponse");
  if (!fields.ok()) {
    return fields.error();
  }
  ServiceAccountKeyResponse key;
  std::string valid_until;
  // All the readers run before the loop looks at their errors; the first error in list order is
  // returned.
  for (auto err : {fields->Bool("active", key.Active), fields->String("createdAt", key.CreatedAt),
                   fields->String("id", key.ID), fields->String("keyAlgorithm", key.KeyAlgorithm),
                   fields->String("keyOrigin", key.KeyOrigin), fields->String("keyType", key.KeyType),
                   fields->String("publicKey", key.PublicKey), fields->String("validUntil", valid_until)}) {
    if (err) {
      return err;
    }
  }
  // CheckRFC3339 refuses an empty string, so an absent or null member must skip it.
  if (fields->Find("createdAt") != nullptr) {
    if (auto err = CheckRFC3339(key.CreatedAt)) {
      return err;
    }
  }
  if (fields->Find("validUntil") != nullptr) {
    if (auto err = CheckRFC3339(valid_until)) {
      return err;
    }
    // Assigned after the check, so an absent member leaves nullopt rather than an empty string.
    key.ValidUntil = valid_until;
  }
  if (fields->Find("id") != nullptr) {
    auto id = ParseUUID(key.ID);
    if (!id.ok()) {
      return id.error();
    }
    key.ID = *id;
  }
  // Credentials are optional here; KeyFlow::validate is what insists on them.
  if (const auto* credentials = fields->Find("credentials")) {
    auto cf = JsonFields::Of(*credentials, "ServiceAccountKeyCredentials");
    if (!cf.ok()) {
      return cf.error();
    }
    ServiceAccountKeyCredentials c;
    for (auto err : {cf->String("aud", c.Aud), cf->String("iss", c.Iss), cf->String("kid", c.Kid),
                     cf->String("privateKey", c.PrivateKey), cf->String("sub", c.Sub)}) {
      if (err) {
        return err;
      }
    }
    if (cf->Find("sub") != nullptr) {
      auto sub = ParseUUID(c.Sub);
      if (!sub.ok()) {
        return sub.error();
      }
      c.Sub = *sub;
    }
    key.Credentials = std::move(c);
  }
  return key;
}

// The clock parameter has been moved from by the time token is initialised, so the store takes
// this->clock. That member is declared ahead of token and is therefore ready.
KeyFlow::KeyFlow(std::shared_ptr<const base::Clock> clock, std::shared_ptr<runtime::RoundTripper> rt)
    : AuthFlow(std::move(rt)), clock(std::move(clock)), token(this->clock) {}

// Defined here because PrivateKeyHandle is complete only in this file, and unique_ptr needs the
// complete type to delete it.
KeyFlow::~KeyFlow() = default;

base::Error KeyFlow::Init(KeyFlowConfig cfg) {
  // Starts from an empty token, so the first request has no refresh token to use and signs an
  // assertion.
  token.Install(TokenResponseBody{});
  config = std::move(cfg);
  if (config.TokenUrl.empty()) {
    config.TokenUrl = std::string(kDefaultTokenURL);
  }
  tokenExpirationLeeway = std::chrono::seconds(5);
  authClient = std::make_unique<runtime::HTTPClient>(rt, kTokenRequestTimeout);
  return validate();
}

base::Error KeyFlow::validate() {
  if (config.ServiceAccountKey == nullptr) {
    return base::New("service account key cannot be empty");
  }
  // Without credentials there is nothing to sign an assertion with.
  if (!config.ServiceAccountKey->Credentials.has_value()) {
    return base::New("service account key has no \"credentials\"");
  }
  auto parsed = ParseRSAPrivateKeyFromPEM(config.PrivateKey);
  if (!parsed.ok()) {
    return base::Wrap(parsed.error(), "parse private key from PEM file: %w");
  }
  // Both are stored after every check has passed; until a first success they stay null and
  // generateSelfSignedJWT refuses to sign.
  key = config.ServiceAccountKey;
  privateKey = std::make_unique<PrivateKeyHandle>(PrivateKeyHandle{std::move(*parsed)});
  return {};
}

base::Result<std::string> KeyFlow::GetAccessToken(const base::Context& ctx) {
  return token.Current(ctx, tokenExpirationLeeway, clock->Now(), [this](const base::Context& life) {
    // Naming the PEM as a secret keeps it out of the error text when the endpoint echoes it.
    auto body = recreateAccessToken(base::WithSecrets(life, {config.PrivateKey}));
    const auto* api = body.ok() ? nullptr : base::As<oapierror::GenericOpenAPIError>(body.error());
    if (api != nullptr && RE2::PartialMatch(api->Body, UnknownKidPattern())) {
      // This hint says what the refusal's advice would: it takes its place.
      return base::Result<TokenResponseBody>(
          base::Wrap(base::Unadvised(body.error()),
                     "check if your configured key is valid and if the token endpoint is configured correct: %w"));
    }
    return body;
  });
}

base::Result<TokenResponseBody> KeyFlow::recreateAccessToken(const base::Context& ctx) {
  // An empty refresh token counts as expired, so the first request and a renewal after a reply
  // without one both sign an assertion. With 5 s of leeway, a refresh token with 4 s left is not
  // used either.
  auto expired = tokenExpired(token.RefreshToken(), tokenExpirationLeeway, clock->Now());
  if (!expired.ok()) {
    return expired.error();
  }
  // No fallback from a refused refresh grant to a new assertion: the next request tries again.
  if (*expired) {
    return createAccessToken(ctx);
  }
  return createAccessTokenWithRefreshToken(ctx);
}

base::Result<TokenResponseBody> KeyFlow::createAccessToken(const base::Context& ctx) {
  auto assertion = generateSelfSignedJWT();
  if (!assertion.ok()) {
    return assertion.error();
  }
  return requestToken(ctx, "urn:ietf:params:oauth:grant-type:jwt-bearer", *assertion);
}

base::Result<TokenResponseBody> KeyFlow::createAccessTokenWithRefreshToken(const base::Context& ctx) {
  return requestToken(ctx, "refresh_token", token.RefreshToken());
}

base::Result<std::string> KeyFlow::generateSelfSignedJWT() const {
  if (key == nullptr || !key->Credentials.has_value() || privateKey == nullptr) {
    return base::New("service account key has no \"credentials\"");
  }
  const auto& credentials = *key->Credentials;
  auto jti = NewUUIDv4();
  if (!jti.ok()) {
    return base::Wrap(jti.error(), "generate jti: %w");
  }
  // JWT times are whole seconds since the epoch: with iat 1700000000, exp is 1700003600, one hour
  // later.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock->Now().time_since_epoch()).count();
  nlohmann::json header = {{"alg", "RS512"}, {"kid", credentials.Kid}, {"typ", "JWT"}};
  nlohmann::json claims = {{"aud", credentials.Aud}, {"exp", now + 3600},      {"iat", now},
                           {"iss", credentials.Iss}, {"jti", *jti},            {"sub", credentials.Sub}};
  // The signature covers these exact encoded bytes, so the string signed is also the one returned.
  const std::string input =
      oidcadapters::Base64URLEncode(header.dump()) + "." + oidcadapters::Base64URLEncode(claims.dump());
  auto signature = SignRS512(privateKey->key.get(), input);
  if (!signature.ok()) {
    return signature.error();
  }
  return input + "." + oidcadapters::Base64URLEncode(*signature);
}

base::Result<TokenResponseBody> KeyFlow::requestToken(const base::Context& ctx, std::string_view grant_type,
                                                      const std::string& value) const {
  runtime::QueryParams form{{"grant_type", {std::string(grant_type)}}};
  form[grant_type == "refresh_token" ? "refresh_token" : "assertion"] = {value};
  return postTokenForm(ctx, *authClient, config.TokenUrl, form, kKeyFlowSettings);
}

}  // namespace sdk::core::clients
