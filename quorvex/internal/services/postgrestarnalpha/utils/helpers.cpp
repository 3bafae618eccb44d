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

bool IsNotFound(const base::Error& err) {
  const auto* api_err = base::As<sdk::core::oapierror::GenericOpenAPIError>(err);
  return api_err != nullptr && api_err->StatusCode == 404;
}

std::string QuoteNumber(int64_t v) { return base::Quote(std::to_string(v)); }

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
  if (auto n = KnownInt64(first.number)) {
    address.number = *n;
  } else if (auto other = KnownInt64(fallback.number)) {
    address.number = *other;
  } else {
    return base::New(fmt::format("{} not found in config", numberAttribute));
  }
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
  address.region = providerData.GetRegionWithOverride(types::StringValue(address.region));
  if (base::Error err = pick(first.instanceId, fallback.instanceId, "instance_id", address.instanceId)) {
    return err;
  }
  return address;
}

ImportParse ParseImportIdentifier(std::string_view id, std::string_view numberAttribute) {
  std::vector<std::string> parts = base::Split(id, ",");
  bool complete = parts.size() == 4;
  for (const std::string& part : parts) {
    complete = complete && !part.empty();
  }
  if (!complete) {
    return {std::nullopt,
            fmt::format("Expected import identifier with format [project_id],[region],[instance_id],[{}], got {}",
                        numberAttribute, base::Quote(id))};
  }
  int64_t number = 0;
  const std::string& text = parts[3];
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, 10);
  // A leading "+" is what Go's parser accepts and from_chars does not.
  if (ec != std::errc() || end != text.data() + text.size()) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
      auto [end2, ec2] = std::from_chars(text.data() + 1, text.data() + text.size(), number, 10);
      if (ec2 == std::errc() && end2 == text.data() + text.size()) {
        return {ImportIdentifier{parts[0], parts[1], parts[2], number}, {}};
      }
    }
    return {std::nullopt, fmt::format("Invalid {} format: {}. It must be a valid integer.", numberAttribute,
                                      base::Quote(text))};
  }
  return {ImportIdentifier{parts[0], parts[1], parts[2], number}, {}};
}

framework::diag::Diagnostics SetImportedState(framework::tfsdk::State& state, std::string_view numberAttribute,
                                             const types::String& projectId, const types::String& region,
                                             const types::String& instanceId, const types::Int64& number) {
  framework::diag::Diagnostics diags;
  diags.Append(state.SetAttribute(path::Root("project_id"), projectId));
  diags.Append(state.SetAttribute(path::Root("region"), region));
  diags.Append(state.SetAttribute(path::Root("instance_id"), instanceId));
  diags.Append(state.SetAttribute(path::Root(std::string(numberAttribute)), number));
  return diags;
}

void UnknownsAsNull(framework::tfsdk::State& state) {
  const value::Value& raw = state.Raw();
  if (raw.IsNull() || raw.IsUnknown()) {
    return;
  }
  std::map<std::string, value::Value> attributes = raw.Attributes();
  for (auto& [name, v] : attributes) {
    if (v.IsUnknown()) {
      v = value::Value::Null(v.type());
    }
  }
  state.SetRaw(value::Value::Object(raw.type(), std::move(attributes)));
}

base::Error PageError(std::string_view what, int32_t page, const base::Error& err) {
  return base::Wrap(err, fmt::format("requesting {} (page {}): %w", what, page));
}

base::Error TooManyPages(std::string_view what, int32_t maxPages) {
  return base::New(fmt::format("{} has more than {} pages", what, maxPages));
}

}  // namespace quorvex::internal::services::postgrestarnalpha::utils
