#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"

namespace sdk::core::oidcadapters {

// A source of federated tokens (the workload's own JSON Web Token).
using OIDCTokenFunc = std::function<base::Result<std::string>(const base::Context&)>;

// Returns a token source that reads the file anew on every call, so a file
// its platform rotates is followed. The content is used as read (no
// trimming) and must have the form of a JSON Web Token; the signature and
// the claims' values are not checked.
OIDCTokenFunc ReadJWTFromFileSystem(std::string path);

// The decoded parts of a JSON Web Token, read without checking its signature.
struct UnverifiedJWT {
  nlohmann::ordered_json header;  // a JSON object
  nlohmann::ordered_json claims;  // a JSON object
};

// Splits a compact JWT into its three base64url parts and decodes the header
// and the claims as JSON objects. Error texts never quote the token.
base::Result<UnverifiedJWT> ParseUnverified(std::string_view token);

// base64url without padding (RFC 7515), as JWTs use it.
std::string Base64URLEncode(std::string_view data);
base::Result<std::string> Base64URLDecode(std::string_view text);

// Small helpers the client core shares for files and documents that may hold
// secrets: their errors name the file or the byte position, never the content.

// The whole file; errors read like "open /path: No such file or directory".
base::Result<std::string> ReadFile(const std::string& path);

// Parses JSON; a syntax error reads "invalid JSON at byte N" (the library's
// own messages quote the input).
base::Result<nlohmann::ordered_json> ParseJSON(std::string_view text);

}  // namespace sdk::core::oidcadapters
