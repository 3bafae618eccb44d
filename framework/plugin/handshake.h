#pragma once

// The go-plugin process handshake: pure functions, shared with the test client.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace framework::plugin {

inline constexpr std::string_view kMagicCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kMagicCookieValue =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
inline constexpr std::string_view kNotAPluginHint =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";
inline constexpr int kCoreProtocolVersion = 1;

// Base64, standard alphabet, without '=' padding (Go's RawStdEncoding).
std::string Base64RawStd(std::string_view bytes);
// Accepts padded and unpadded input; rejects other alphabets and stray bytes.
base::Result<std::string> DecodeBase64Std(std::string_view text);

// The highest of `served` listed in PLUGIN_PROTOCOL_VERSIONS (comma list).
std::optional<int> NegotiateVersion(std::string_view client_versions, const std::vector<int>& served);

struct HandshakeLine {
  int core_version = kCoreProtocolVersion;
  int app_version = 0;
  std::string network;  // "unix" or "tcp"
  std::string address;
  std::string protocol;  // "grpc"
  std::string server_cert_der;  // empty when serving plaintext
};

// "CORE|APP|NETWORK|ADDRESS|PROTOCOL|CERT" without the newline.
std::string FormatHandshake(const HandshakeLine& line);
base::Result<HandshakeLine> ParseHandshake(std::string_view line);

// The TF_REATTACH_PROVIDERS value for a debug-mode process (Test: Terraform never stops it).
std::string ReattachConfig(std::string_view provider_address, int app_version, long pid, std::string_view network,
                           std::string_view address);
// What a debug-mode process prints to stdout.
std::string DebugBanner(std::string_view reattach_config);

}  // namespace framework::plugin
