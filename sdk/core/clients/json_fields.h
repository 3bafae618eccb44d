#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"

namespace sdk::core::clients {

// The environment variable's value when it exists (empty values included).
std::optional<std::string> LookupEnv(const char* name);

// Reading documents by the ordinary JSON rules of the credentials file, the
// key document and token replies: member names match without regard to
// case (a later match wins), undeclared members are ignored, null leaves the
// target as it was, a value of another type fails. Error texts name the
// member and the type, never the value.
class JsonFields {
 public:
  // `document` must be an object (or null: nothing is set).
  static base::Result<JsonFields> Of(const nlohmann::ordered_json& document, std::string_view record);

  base::Error String(std::string_view name, std::string& out) const;
  base::Error Bool(std::string_view name, bool& out) const;
  base::Error Int(std::string_view name, int64_t& out) const;
  // The member's value when present and not null.
  const nlohmann::ordered_json* Find(std::string_view name) const;

 private:
  JsonFields(const nlohmann::ordered_json* document, std::string record) : document_(document), record_(std::move(record)) {}
  base::Error TypeError(std::string_view name, const nlohmann::ordered_json& value, std::string_view want) const;

  const nlohmann::ordered_json* document_;
  std::string record_;
};

}  // namespace sdk::core::clients
