/*
 * Provides fixtures for authentication tests: one RSA key in several encodings, tokens and key
 * documents built from fixed values, and a token endpoint on a loopback server. A test queues
 * replies with Answer or sets a fallback, points a flow at URL() and then inspects the recorded
 * posts. The server handles requests on its own threads, so the handler and Answer share the
 * script under one mutex.
 */
#pragma once

// Tests only: RSA keys, unsigned tokens with a given expiry and key documents.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/core/oidcadapters/oidcadapters.h"
#include "sdk/core/runtime/loopback_server_test_util.h"

namespace sdk::core::clients::testutil {

struct TestKey {
  std::string pkcs1_pem;
  std::string pkcs8_pem;
  std::string public_pem;
};

// Takes ownership of `bio`. The text is copied out first, because `data` points into memory that
// BIO_free releases.
inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// One 2048-bit key per test binary.
inline const TestKey& Key() {
  // A function-local static is initialised once even when threads race, so the cost of generating
  // a key is paid a single time and all callers see the same key.
  static const TestKey key = [] {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    TestKey k;
    BIO* b = BIO_new(BIO_s_mem());
    // This call writes the traditional RSA form, while the one below writes PKCS#8, so tests can
    // feed both encodings of one key. The null cipher leaves them unencrypted.
    PEM_write_bio_PrivateKey_traditional(b, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    k.pkcs1_pem = BioText(b);
    b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    k.pkcs8_pem = BioText(b);
    b = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(b, pkey);
    k.public_pem = BioText(b);
    EVP_PKEY_free(pkey);
    return k;
  }();
  return key;
}

// An unsigned JWT whose "exp" is `exp` seconds since 1970 (none when negative).
inline std::string TokenWithExp(int64_t exp, const std::string& id = "t") {
  // The id tells apart tokens that share an expiry, which would otherwise be identical strings.
  nlohmann::json claims = {{"jti", id}};
  // Zero is a real expiry at the start of 1970 and is kept; -1 leaves the claim out.
  if (exp >= 0) {
    claims["exp"] = exp;
  }
  // The fixed last segment completes the three-part JWT form without signing anything.
  return oidcadapters::Base64URLEncode(R"({"alg":"none","typ":"JWT"})") + "." +
         oidcadapters::Base64URLEncode(claims.dump()) + ".c2ln";
}

inline nlohmann::json KeyDocument(bool embed_private_key) {
  nlohmann::json credentials = {{"kid", "kid-1"},
                                {"iss", "sa@example.invalid"},
                                {"sub", "6F1B8E5A-3C2D-4E5F-9A8B-7C6D5E4F3A2B"},
                                {"aud", "https://token.example.invalid"}};
  // Without this member the caller has to supply the private key separately.
  if (embed_private_key) {
    credentials["privateKey"] = Key().pkcs8_pem;
  }
  return {{"id", "0d4f2c1e-8b7a-4c3d-9e2f-1a0b9c8d7e6f"},
          {"publicKey", "unused"},
          {"createdAt", "2024-01-02T03:04:05.123Z"},
          {"keyType", "USER_MANAGED"},
          {"keyOrigin", "GENERATED"},
          {"keyAlgorithm", "RSA_2048"},
          {"active", true},
          {"credentials", credentials}};
}

// A token endpoint that answers from a script and records every form post.
class TokenEndpoint {
 public:
  struct Reply {
    int status;
    std::string body;
    std::string retry_after = "";  // sent as Retry-After unless empty
  };
  TokenEndpoint() {
    srv.server.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      // Held while `fallback` runs too, so a fallback must not lock `mu` or call Answer, which
      // would deadlock.
      std::lock_guard lock(mu);
      // The four lists grow together, so one index describes one post, including posts that get an
      // error reply.
      posts.push_back(req.params);
      bodies.push_back(req.body);
      content_types.push_back(req.get_header_value("Content-Type"));
      authorizations.push_back(req.get_header_value("Authorization"));
      // Scripted replies go first, in order, then the fallback; with neither, a 500 makes an
      // unexpected post visible.
      Reply reply = !replies.empty() ? replies.front() : (fallback ? fallback() : Reply{500, "no reply scripted"});
      if (!replies.empty()) {
        replies.pop_front();
      }
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
      if (!reply.retry_after.empty()) {
        res.set_header("Retry-After", reply.retry_after);
      }
    });
  }
  void Answer(Reply reply) {
    std::lock_guard lock(mu);
    replies.push_back(std::move(reply));
  }
  void Answer(int status, std::string body) { Answer({status, std::move(body)}); }
  void AnswerTokens(const std::string& access, const std::string& refresh) { Answer(200, Tokens(access, refresh)); }
  std::string URL() const { return srv.URL("/token"); }
  static std::string Tokens(const std::string& access, const std::string& refresh) {
    nlohmann::json body = {{"access_token", access}, {"expires_in", 3600}, {"token_type", "Bearer"}, {"scope", "x"}};
    // An empty `refresh` omits the member instead of sending an empty string.
    if (!refresh.empty()) {
      body["refresh_token"] = refresh;
    }
    return body.dump();
  }

  // Answers posts once the script is used up (called under the lock).
  std::function<Reply()> fallback;

  runtime::testutil::LoopbackServer srv;
  std::mutex mu;
  std::deque<Reply> replies;
  std::vector<httplib::Params> posts;
  std::vector<std::string> bodies;
  std::vector<std::string> content_types;
  std::vector<std::string> authorizations;
};

inline std::string Param(const httplib::Params& params, const std::string& key) {
  auto it = params.find(key);
  // The marker separates a missing parameter from one sent with an empty value.
  return it == params.end() ? "<absent>" : it->second;
}

}  // namespace sdk::core::clients::testutil
