/*
 * Reads typed members out of a parsed JSON object and turns mismatches into error texts. Of checks
 * the document's kind and keeps a pointer to it, so the document must outlive the JsonFields.
 * String, Bool and Int go through Find and write their target just when it returns a value of the
 * right type.
 */
#include "sdk/core/clients/json_fields.h"

#include <cstdlib>

#include "base/strings.h"

namespace sdk::core::clients {

std::optional<std::string> LookupEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

base::Result<JsonFields> JsonFields::Of(const nlohmann::ordered_json& document, std::string_view record) {
  if (!document.is_object() && !document.is_null()) {
    return base::New("cannot unmarshal " + std::string(document.type_name()) + " into a value of type " +
                     std::string(record));
  }
  return JsonFields(&document, std::string(record));
}

const nlohmann::ordered_json* JsonFields::Find(std::string_view name) const {
  // A null document passes Of and ends here, so reads on it succeed and set nothing.
  if (!document_->is_object()) {
    return nullptr;
  }
  const nlohmann::ordered_json* found = nullptr;
  for (const auto& [key, value] : document_->items()) {
    if (base::EqualFold(key, name)) {
      // A null match keeps the earlier one: {"id":"a","ID":null} yields "a".
      found = value.is_null() ? found : &value;
    }
  }
  return found;
}

base::Error JsonFields::TypeError(std::string_view name, const nlohmann::ordered_json& value,
                                  std::string_view want) const {
  return base::New("cannot unmarshal " + std::string(value.type_name()) + " into field " + record_ + "." +
                   std::string(name) + " of type " + std::string(want));
}

base::Error JsonFields::String(std::string_view name, std::string& out) const {
  if (const auto* v = Find(name)) {
    if (!v->is_string()) {
      return TypeError(name, *v, "string");
    }
    out = v->get<std::string>();
  }
  return {};
}

base::Error JsonFields::Bool(std::string_view name, bool& out) const {
  if (const auto* v = Find(name)) {
    if (!v->is_boolean()) {
      return TypeError(name, *v, "bool");
    }
    out = v->get<bool>();
  }
  return {};
}

base::Error JsonFields::Int(std::string_view name, int64_t& out) const {
  if (const auto* v = Find(name)) {
    // A float such as 5.0 fails here, even though its value is whole.
    if (!v->is_number_integer()) {
      return TypeError(name, *v, "int64");
    }
    out = v->get<int64_t>();
  }
  return {};
}

}  // namespace sdk::core::clients
