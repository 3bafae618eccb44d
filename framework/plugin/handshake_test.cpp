/*
 * Checks the handshake helpers without starting a server: base64 in both directions, the version
 * choice, the six-field line and the debug-mode JSON. The handshake test uses a freshly generated
 * certificate, so it also exercises the PEM and DER conversions.
 */
#include "framework/plugin/handshake.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/plugin/tls.h"

namespace framework::plugin {
namespace {

TEST(Base64Test, RawStdEncodingRoundTrips) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The lengths cover each remainder modulo three. The last case reaches '+' and '/': 0xFB 0xFF
  // 0x00 splits into sextets 62, 63, 60 and 0. Its explicit length keeps the NUL byte in the
  // string.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64RawStd(c.bytes), c.text);
    auto back = DecodeBase64Std(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, c.bytes);
  }
  EXPECT_EQ(DecodeBase64Std("Zm8=").value(), "fo") << "padding is accepted when reading";
  EXPECT_FALSE(DecodeBase64Std("Zm-v").ok()) << "URL alphabet";
  EXPECT_FALSE(DecodeBase64Std("Zm9vY").ok()) << "truncated";
}

TEST(NegotiateVersionTest, HighestServedVersionTheClientLists) {
  struct Case {
    const char* name;
    std::string client;
    std::vector<int> served;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"terraform lists 5 and 6", "5,6", {6}, 6},
      {"spaces and order", " 6 , 5", {5, 6}, 6},
      {"client lacks ours", "5", {6}, std::nullopt},
      {"unset", "", {6}, std::nullopt},
      {"junk entries ignored", "x,6,7z", {6}, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NegotiateVersion(c.client, c.served), c.want) << c.name;
  }
}

TEST(HandshakeLineTest, FormatsAndParsesTheSixFields) {
  auto cert = GenerateCertificate();
  ASSERT_TRUE(cert.ok()) << cert.error().Message();
  HandshakeLine line{1, 6, "unix", "/tmp/plugin123/plugin.sock", "grpc", cert->cert_der};
  std::string text = FormatHandshake(line);
  EXPECT_EQ(text.find('='), std::string::npos) << "no base64 padding";
  // A DER certificate of this size opens with 0x30 0x82 and a length whose top two bits are zero,
  // which base64 turns into "MII".
  EXPECT_EQ(text.rfind("1|6|unix|/tmp/plugin123/plugin.sock|grpc|MII", 0), 0u) << text;
  auto parsed = ParseHandshake(text + "\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  EXPECT_EQ(parsed->address, line.address);
  EXPECT_EQ(parsed->server_cert_der, cert->cert_der);
  EXPECT_EQ(PemToDer(DerToPem(parsed->server_cert_der).value()).value(), cert->cert_der);

  EXPECT_EQ(FormatHandshake({1, 6, "unix", "/s", "grpc", ""}), "1|6|unix|/s|grpc|") << "plaintext";
  // In turn: five fields, a core version that is not a number, and a certificate outside the
  // base64 alphabet.
  for (const char* bad : {"1|6|unix|/s|grpc", "x|6|unix|/s|grpc|", "1|6|unix|/s|grpc|@@"}) {
    EXPECT_FALSE(ParseHandshake(bad).ok()) << bad;
  }
}

TEST(ReattachTest, ConfigKeysTheAddressAndNeverAsksToBeStopped) {
  // The quote in the path shows that the address is escaped as JSON.
  std::string config = ReattachConfig("registry.terraform.io/q/p", 6, 4242, "unix", "/tmp/a\"b/plugin.sock");
  auto j = nlohmann::json::parse(config);
  // Comparing parsed values leaves member order and spacing out of the check.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"registry.terraform.io/q/p":{"Protocol":"grpc","ProtocolVersion":6,
      "Pid":4242,"Test":true,"Addr":{"Network":"unix","String":"/tmp/a\"b/plugin.sock"}}})"));
  std::string banner = DebugBanner(config);
  EXPECT_NE(banner.find("\n\n\tTF_REATTACH_PROVIDERS='" + config + "'\n"), std::string::npos) << banner;
}

}  // namespace
}  // namespace framework::plugin
