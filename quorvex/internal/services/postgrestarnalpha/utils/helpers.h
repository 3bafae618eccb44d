#pragma once

// What the database and user resources share: both are objects numbered
// inside an instance, addressed by project, region, instance and a number the
// service keeps in 32 bits. The paging walk also serves the flavor lookup.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "framework/diag/diag.h"
#include "framework/resource/resource.h"
#include "framework/tfsdk/tfsdk.h"
#include "framework/types/types.h"
#include "quorvex/internal/core/provider_data.h"
#include "quorvex/internal/utils/numbered.h"
#include "quorvex/internal/utils/utils.h"

namespace quorvex::internal::services::postgrestarnalpha::utils {

using internal::utils::IsNotFound;
using internal::utils::ImportIdentifier;
using internal::utils::ImportParse;
using internal::utils::ParseImportIdentifier;
using internal::utils::SetImportedState;

// The field table of a model that extends a generated one by inheritance:
// the generated attributes as its own, plus those of `extra`.
template <typename Derived, typename Base>
class ExtendedFieldTable : public framework::types::FieldTableBase {
 public:
  explicit ExtendedFieldTable(const framework::types::FieldTable<Derived>& extra) {
    for (Field f : Base::Fields().fields()) {
      auto get = f.get;
      auto set = f.set;
      f.get = [get](const void* r, const framework::value::Type& t) {
        return get(static_cast<const Base*>(static_cast<const Derived*>(r)), t);
      };
      f.set = [set](void* r, const framework::value::Value& v) {
        return set(static_cast<Base*>(static_cast<Derived*>(r)), v);
      };
      fields_.push_back(std::move(f));
    }
    for (const Field& f : extra.fields()) {
      fields_.push_back(f);
    }
    Sort();
  }
};

// Whether the service can address the number; anything else would wrap to
// another object once narrowed.
constexpr bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The number as a quoted text: "42" in double quotes, never a rune.
std::string QuoteNumber(int64_t v);

// The text of a string value when it is known and not null.
std::optional<std::string> KnownString(const framework::types::String& v);
std::optional<int64_t> KnownInt64(const framework::types::Int64& v);

// Where an existing object lives, and the values it is taken from.
struct AddressValues {
  framework::types::String projectId;
  framework::types::String region;
  framework::types::String instanceId;
  framework::types::Int64 number;
};
struct Address {
  std::string projectId;
  std::string region;
  std::string instanceId;
  int64_t number = 0;
};
// Each part from `first` when known, else from `fallback`, else the error
// "<attribute> not found in config"; checked number first. Never give it the
// plan: its identifiers are configurable and may name another object.
base::Result<Address> ExtractAddress(const core::ProviderData& providerData, const AddressValues& first,
                                     const AddressValues& fallback, std::string_view numberAttribute);

// Replaces every unknown top-level attribute of the state by null: a state
// written before the service finished may hold no unknown value.
void UnknownsAsNull(framework::tfsdk::State& state);

// Walks a paged list from page 1: `visit` sees each non-empty page and tells
// whether to stop. An empty page ends the walk, and so does `maxPages`, past
// which a service that never sends an empty page gets the error
// "<what> has more than <maxPages> pages". A failed page request comes back
// as "requesting <what> (page %d): %w".
template <typename Item>
base::Error WalkPages(std::string_view what, int32_t maxPages,
                      const std::function<base::Result<std::vector<Item>>(int32_t page)>& fetch,
                      const std::function<bool(std::vector<Item>& items)>& visit);

base::Error PageError(std::string_view what, int32_t page, const base::Error& err);
base::Error TooManyPages(std::string_view what, int32_t maxPages);

template <typename Item>
base::Error WalkPages(std::string_view what, int32_t maxPages,
                      const std::function<base::Result<std::vector<Item>>(int32_t page)>& fetch,
                      const std::function<bool(std::vector<Item>& items)>& visit) {
  for (int32_t page = 1; page <= maxPages; ++page) {
    base::Result<std::vector<Item>> items = fetch(page);
    if (!items.ok()) {
      return PageError(what, page, items.error());
    }
    if (items->empty() || visit(*items)) {
      return {};
    }
  }
  return TooManyPages(what, maxPages);
}

}  // namespace quorvex::internal::services::postgrestarnalpha::utils
