#pragma once

// The request runtime that every generated API package shares: the package
// keeps only thin wrappers (its NewAPIClient, the DefaultAPIService execute
// steps) around these functions.

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "sdk/core/config/configuration.h"
#include "sdk/core/runtime/http.h"

namespace sdk::core::runtime {

// --- Record contracts (implemented by the record engine) ------------------

// A record that a reply body is read into. decode hands it the whole body;
// the record applies its own rules (required members, strictness, a body
// that is JSON null leaving an optional reply absent, ...).
class JsonReadable {
 public:
  virtual ~JsonReadable() = default;
  virtual base::Error ReadJSON(std::string_view body) = 0;
};

// A record that a request body is written from: its compact JSON text.
class JsonWritable {
 public:
  virtual ~JsonWritable() = default;
  virtual base::Result<std::string> WriteJSON() const = 0;
};

// The record contract behind optional members: the members as a map from
// JSON key to value.
class MappedNullable {
 public:
  virtual ~MappedNullable() = default;
  virtual base::Result<nlohmann::json> ToMap() const = 0;
};

// --- Building a client ----------------------------------------------------

// What differs between the API packages.
struct PackageSettings {
  std::string user_agent;           // e.g. "quorvex-sdk/postgrestarn"
  std::string server_url_template;  // e.g. "https://postgrestarn.api.{region}quorvex.cloud"
};

// The package's default Configuration: empty DefaultHeader, the package's
// user agent, Debug false, one server with the variable "region" ("eu01." only).
config::Configuration DefaultConfiguration(const PackageSettings& settings);

// Authentication set-up, passed in because it sits above this library
// (its flows use this library's transport): auth::SetupAuth.
using SetupAuthFunc = std::function<base::Result<std::shared_ptr<RoundTripper>>(config::Configuration&)>;

// Everything NewAPIClient does before it makes the client: defaults, the
// options in order ("configuring the client: %w"), ConfigureRegion
// ("configuring region: %w"), an HTTP client without time limit,
// SetupAuth ("setting up authentication: %w") and its transport.
base::Result<config::Configuration> NewClientConfiguration(const PackageSettings& settings,
                                                           const std::vector<config::ConfigurationOption>& options,
                                                           const SetupAuthFunc& setup_auth);

// --- Requests --------------------------------------------------------------

using HeaderParams = std::map<std::string, std::string>;
// Query values by key; std::map keeps the keys in ascending byte order.
using QueryParams = std::map<std::string, std::vector<std::string>>;

// A request body: a record, or JSON null (record == nullptr) for an optional
// payload that was never set.
struct Body {
  const JsonWritable* record = nullptr;
};

// The record's JSON text and one line feed ("null\n" for a null record), with
// "<", ">", "&", U+2028 and U+2029 escaped as \u003c ... as the services expect.
base::Result<std::string> setBody(const Body& body, std::string_view content_type);

// Builds the request: body (setBody, by the header map's "Content-Type"),
// URL parse, query (sorted, form-escaped, brackets in keys unescaped), the
// header map's entries, "User-Agent", the context, DefaultHeader.
base::Result<Request> prepareRequest(const config::Configuration& cfg, const base::Context& ctx, std::string_view url,
                                     std::string_view method, const std::optional<Body>& body,
                                     const HeaderParams& headers, const QueryParams& query);

// Sends through the configuration's HTTP client; response and error come back unchanged.
base::Result<Response> callAPI(const config::Configuration& cfg, Request req);

// Reads a reply body into the target by its content type. Empty body: success,
// the target is not called. XML (tested first) is turned into the JSON
// object of the root element's children (element names as keys, texts as
// strings) and handed to the same reader; JSON goes to it as is; any other
// or no content type fails with "undefined response type".
base::Error decode(JsonReadable& target, std::string_view body, std::string_view content_type);

// Whether decode reads a body of this type as JSON (the XML test comes first),
// or as XML.
bool IsJSONType(std::string_view content_type);
bool IsXMLType(std::string_view content_type);

// "" for an empty list; "application/json" when listed (any case); else the first entry.
std::string selectHeaderContentType(const std::vector<std::string>& content_types);
// "" for an empty list; "application/json" when listed (any case); else all joined by ",".
std::string selectHeaderAccept(const std::vector<std::string>& accepts);

// Go's url.PathEscape: one path segment ("/" becomes %2F, a blank %20).
std::string PathEscape(std::string_view s);
// Go's url.QueryEscape: a blank becomes "+".
std::string QueryEscape(std::string_view s);
// Keys in ascending order, "key=value" pairs joined by "&", both query-escaped.
std::string EncodeQuery(const QueryParams& values);

// Replaces every "{name}" in `path` by the escaped value. Refuses an empty
// value, "." and ".." before anything is sent: they would address another
// object once the path is resolved.
base::Error SetPathParameter(std::string& path, std::string_view name, std::string_view value);

// A plain error (not a GenericOpenAPIError) with the formatted text.
template <typename... Args>
base::Error reportError(fmt::format_string<Args...> format, Args&&... args) {
  return base::New(fmt::format(format, std::forward<Args>(args)...));
}

namespace internal {
template <typename T>
struct IsNullableHandle : std::is_pointer<T> {};
template <typename T>
struct IsNullableHandle<std::shared_ptr<T>> : std::true_type {};
template <typename T, typename D>
struct IsNullableHandle<std::unique_ptr<T, D>> : std::true_type {};
template <typename F>
struct IsNullableHandle<std::function<F>> : std::true_type {};
template <typename T>
concept Nullable = IsNullableHandle<T>::value;
template <typename T>
concept OptionalLike = requires(const T& v) {
  v.has_value();
  *v;
};
template <typename T>
struct IsStdArray : std::false_type {};
template <typename T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <typename T>
std::string ValueText(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(v);
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (OptionalLike<T>) {
    return v.has_value() ? ValueText(*v) : std::string();
  } else if constexpr (Nullable<T>) {
    return v == nullptr ? std::string() : ValueText(*v);
  } else if constexpr (requires { std::string(v.String()); }) {
    return std::string(v.String());  // enumerations: their text
  } else {
    static_assert(sizeof(T) == 0, "no text form for this parameter type");
  }
}
}  // namespace internal

// A path parameter's text: a string unchanged, an integer in decimal.
template <typename T>
std::string parameterValueToString(const T& value, std::string_view /*name*/) {
  return internal::ValueText(value);
}

// Adds the value's text under the key, after the values already there
// (references are followed; integers in decimal; texts and enumerations,
// whose String() gives their text, unchanged). With the collection format
// "csv" and a first value present, the key's list becomes "first,new".
template <typename T>
void parameterAddToHeaderOrQuery(QueryParams& target, const std::string& key, const T& value,
                                 std::string_view /*style*/, std::string_view collection_format) {
  std::string text = internal::ValueText(value);
  auto& list = target[key];
  if (collection_format == "csv" && !list.empty() && !list.front().empty()) {
    list = {list.front() + "," + text};
    return;
  }
  list.push_back(std::move(text));
}
template <typename T>
void parameterAddToHeaderOrQuery(HeaderParams& target, const std::string& key, const T& value,
                                 std::string_view /*style*/, std::string_view /*collection_format*/) {
  target[key] = internal::ValueText(value);
}

// Whether a value counts as absent: a null pointer/smart pointer/function,
// an empty optional (an absent list is std::nullopt; an existing empty
// list is not nil), a std::array of all-zero elements. Other values: false.
template <typename T>
bool IsNil(const T& value) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return true;
  } else if constexpr (internal::OptionalLike<T> && !internal::Nullable<T>) {
    return !value.has_value();
  } else if constexpr (internal::Nullable<T>) {
    return value == nullptr;
  } else if constexpr (internal::IsStdArray<T>::value) {
    for (const auto& e : value) {
      if (!(e == typename T::value_type{})) {
        return false;
      }
    }
    return true;
  } else {
    return false;
  }
}

}  // namespace sdk::core::runtime
