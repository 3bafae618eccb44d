#include "sdk/core/oidcadapters/oidcadapters.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sdk::core::oidcadapters {

std::string Base64URLEncode(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') {
    out.pop_back();
  }
  for (char& c : out) {
    c = c == '+' ? '-' : (c == '/' ? '_' : c);
  }
  return out;
}

base::Result<std::string> Base64URLDecode(std::string_view text) {
  if (text.size() % 4 == 1) {
    return base::New("illegal base64 data");
  }
  std::string std_text;
  std_text.reserve(text.size() + 3);
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      std_text.push_back(c);
    } else if (c == '-') {
      std_text.push_back('+');
    } else if (c == '_') {
      std_text.push_back('/');
    } else {
      return base::New("illegal base64 data");
    }
  }
  size_t padding = (4 - std_text.size() % 4) % 4;
  std_text.append(padding, '=');
  std::string out(std_text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(std_text.data()), static_cast<int>(std_text.size()));
  if (n < 0) {
    return base::New("illegal base64 data");
  }
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

base::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return base::New("open " + path + ": " + std::strerror(errno));
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    return base::New("read " + path + ": " + std::strerror(errno));
  }
  return content.str();
}

base::Result<nlohmann::ordered_json> ParseJSON(std::string_view text) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return base::New("invalid JSON at byte " + std::to_string(e.byte));
  } catch (const std::exception&) {
    return base::New("invalid JSON");
  }
}

base::Result<UnverifiedJWT> ParseUnverified(std::string_view token) {
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return base::New("token is malformed: token contains an invalid number of segments");
  }
  UnverifiedJWT jwt;
  struct PartSpec {
    std::string_view text;
    const char* name;
    nlohmann::ordered_json* into;
  };
  const PartSpec parts[] = {{token.substr(0, first), "header", &jwt.header},
                            {token.substr(first + 1, second - first - 1), "claims", &jwt.claims}};
  for (const auto& part : parts) {
    auto bytes = Base64URLDecode(part.text);
    if (!bytes.ok()) {
      return base::New(std::string("token is malformed: could not base64 decode ") + part.name);
    }
    auto json = ParseJSON(*bytes);
    if (!json.ok() || !json->is_object()) {
      return base::New(std::string("token is malformed: could not JSON decode ") + part.name);
    }
    *part.into = std::move(*json);
  }
  if (!Base64URLDecode(token.substr(second + 1)).ok()) {
    return base::New("token is malformed: could not base64 decode signature");
  }
  return jwt;
}

OIDCTokenFunc ReadJWTFromFileSystem(std::string path) {
  return [path = std::move(path)](const base::Context&) -> base::Result<std::string> {
    auto content = ReadFile(path);
    if (!content.ok()) {
      return content.error();
    }
    if (auto jwt = ParseUnverified(*content); !jwt.ok()) {
      return jwt.error();
    }
    return content;
  };
}

}  // namespace sdk::core::oidcadapters
