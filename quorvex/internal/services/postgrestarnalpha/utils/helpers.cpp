/*
 * Works out where an existing object lives from two sources of values, replaces unknown state
 * attributes by null, and words the errors of the paging walk. ExtractAddress relies on
 * KnownString and KnownInt64 to tell a usable value from a null or unknown one. Failures come back
 * as error values and nothing is logged here.
 */
#include "quorvex/internal/services/postgrestarnalpha/utils/helpers.h"

#include <charconv>

#include <fmt/format.h>

#include "base/strings.h"
#include "framework/path/path.h"
#include "sdk/core/oapierror/oapierror.h"

namespace quorvex::internal::services::postgrestarnalpha::utils {

namespace path = framework::path;
namespace types = framework::types;
namespace value = framework::value;

std::string QuoteNumber(int64_t v) { return base::Quote(std::to_string(v)); }

// A known empty text is still a value and is returned as such, so in ExtractAddress it keeps the
// fallback from being used.
std::optional<std::string> KnownString(const types::String& v) {
  if (v.IsNull() || v.IsUnknown()) {
    return std::nullopt;
  }
  return v.ValueString();
}

std::optional<int64_t> KnownInt64(const types::Int64& v) {
  if (v.IsNull() || v.IsUnknown()) {
    return std::nullopt;
  }
  return v.ValueInt64();
}

base::Result<Address> ExtractAddress(const core::ProviderData& providerData, const AddressValues& first,
                                     const AddressValues& fallback, std::string_view numberAttribute) {
  Address address;
  // Zero counts as known too. With a null first number and a fallback of 5 the result is 5, but a
  // first number of 0 stays 0.
  if (auto n = KnownInt64(first.number)) {
    address.number = *n;
  } else if (auto other = KnownInt64(fallback.number)) {
    address.number = *other;
  } else {
    return base::New(fmt::format("{} not found in config", numberAttribute));
  }
  // Each part is chosen on its own, so one address may combine a project from the first source
  // with an instance from the fallback.
  auto pick = [](const types::String& a, const types::String& b, std::string_view name,
                 std::string& out) -> base::Error {
    if (auto v = KnownString(a)) {
      out = *v;
    } else if (auto other = KnownString(b)) {
      out = *other;
    } else {
      return base::New(fmt::format("{} not found in config", name));
    }
    return {};
  };
  if (base::Error err = pick(first.projectId, fallback.projectId, "project_id", address.projectId)) {
    return err;
  }
  if (base::Error err = pick(first.region, fallback.region, "region", address.region)) {
    return err;
  }
  // Runs after the pick, so a region missing from both sources is an error before the provider
  // data is asked.
  address.region = providerData.GetRegionWithOverride(types::StringValue(address.region));
  if (base::Error err = pick(first.instanceId, fallback.instanceId, "instance_id", address.instanceId)) {
    return err;
  }
  return address;
}

void UnknownsAsNull(framework::tfsdk::State& state) {
  const value::Value& raw = state.Raw();
  // A null or unknown state has no attributes to go through and is left as it is.
  if (raw.IsNull() || raw.IsUnknown()) {
    return;
  }
  std::map<std::string, value::Value> attributes = raw.Attributes();
  for (auto& [name, v] : attributes) {
    if (v.IsUnknown()) {
      // The null keeps the attribute's type, so the rebuilt object still matches its schema.
      // Unknown values nested inside a known attribute are not touched.
      v = value::Value::Null(v.type());
    }
  }
  state.SetRaw(value::Value::Object(raw.type(), std::move(attributes)));
}

base::Error PageError(std::string_view what, int32_t page, const base::Error& err) {
  // Only braces are special to fmt, so %w passes through for Wrap to fill: users and page 3 give
  // "requesting users (page 3): %w".
  return base::Wrap(err, fmt::format("requesting {} (page {}): %w", what, page));
}

base::Error TooManyPages(std::string_view what, int32_t maxPages) {
  return base::New(fmt::format("{} has more than {} pages", what, maxPages));
}

}  // namespace quorvex::internal::services::postgrestarnalpha::utils
