/*
 * Builds and reads the single line of text that a plugin process prints at start-up, plus the JSON
 * and banner used instead in debug mode. FormatHandshake and ParseHandshake mirror each other: the
 * certificate's raw DER bytes go through the base64 pair, since binary data could hold a separator
 * or a newline. The functions share no mutable state, so they need no call order.
 */
#include "framework/plugin/handshake.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/strings.h"

namespace framework::plugin {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Accepts surrounding space but otherwise wants the whole text to be one number that fits an int,
// so "7z" and empty text both give nullopt.
std::optional<int> ParseInt(std::string_view s) {
  s = base::TrimSpace(s);
  int v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::string Base64RawStd(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The one or two leftover bytes sit at the top of a 24-bit group whose low bits stay zero. For
    // "f", 0x66 becomes 0x660000, giving sextets 25 and 32, hence "Zg".
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (rest == 2) {
      n |= uint8_t(bytes[i + 1]) << 8;
    }
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) {
      out += kAlphabet[(n >> 6) & 63];
    }
  }
  return out;
}

base::Result<std::string> DecodeBase64Std(std::string_view text) {
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
  }
  // One character over a multiple of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1) {
    return base::New("base64: truncated input");
  }
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = Sextet(c);
    if (v < 0) {
      return base::New("base64: illegal character " + base::Quote(std::string_view(&c, 1)));
    }
    // At most 4 unread bits remain before each shift, so older bits falling off the top of acc do
    // no harm.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::optional<int> NegotiateVersion(std::string_view client_versions, const std::vector<int>& served) {
  std::optional<int> best;
  for (const auto& part : base::Split(client_versions, ",")) {
    auto v = ParseInt(part);
    if (!v) {
      continue;
    }
    for (int s : served) {
      // Compares against the best so far, so neither list needs to be sorted.
      if (s == *v && (!best || s > *best)) {
        best = s;
      }
    }
  }
  return best;
}

std::string FormatHandshake(const HandshakeLine& line) {
  return std::to_string(line.core_version) + "|" + std::to_string(line.app_version) + "|" + line.network + "|" +
         line.address + "|" + line.protocol + "|" + Base64RawStd(line.server_cert_der);
}

base::Result<HandshakeLine> ParseHandshake(std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  auto parts = base::Split(text, "|");
  // The fields are not escaped, so a '|' inside one raises the count and the line is rejected
  // here.
  if (parts.size() != 6) {
    return base::New("handshake: want 6 fields, got " + std::to_string(parts.size()) + " in " + base::Quote(text));
  }
  HandshakeLine line;
  auto core = ParseInt(parts[0]);
  auto app = ParseInt(parts[1]);
  if (!core || !app) {
    return base::New("handshake: bad version fields in " + base::Quote(text));
  }
  line.core_version = *core;
  line.app_version = *app;
  line.network = parts[2];
  line.address = parts[3];
  line.protocol = parts[4];
  if (!parts[5].empty()) {
    auto der = DecodeBase64Std(parts[5]);
    if (!der.ok()) {
      return base::Wrap(der.error(), "handshake: server certificate: %w");
    }
    line.server_cert_der = std::move(der).value();
  }
  return line;
}

std::string ReattachConfig(std::string_view provider_address, int app_version, long pid, std::string_view network,
                           std::string_view address) {
  nlohmann::ordered_json entry = {
      {"Protocol", "grpc"},
      {"ProtocolVersion", app_version},
      {"Pid", pid},
      {"Test", true},
      {"Addr", {{"Network", network}, {"String", address}}},
  };
  // The inner braces form a key and value pair, which makes config an object keyed by the provider
  // address.
  nlohmann::ordered_json config = {{std::string(provider_address), entry}};
  // An indent of -1 keeps the JSON on one line, and the replace handler substitutes invalid UTF-8
  // where dump would otherwise throw.
  return config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string DebugBanner(std::string_view reattach_config) {
  return "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable with "
         "the following:\n\n\tTF_REATTACH_PROVIDERS='" +
         std::string(reattach_config) + "'\n";
}

}  // namespace framework::plugin
