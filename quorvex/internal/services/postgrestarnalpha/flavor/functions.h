#pragma once

// The flavor list, walked page by page.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"

namespace quorvex::internal::services::postgrestarnalpha::flavor {

namespace api = sdk::services::postgrestarn::v3alpha1api;

inline constexpr int32_t kFlavorPageSize = 25;
// The catalogue is a few dozen flavors; a service that never answers an empty
// page must not keep a read going, or filling memory, forever.
inline constexpr int32_t kMaxFlavorPages = 400;

using FlavorPageFetcher = std::function<base::Result<std::shared_ptr<api::GetFlavorsResponse>>(int32_t page)>;

template <typename C>
concept flavorsClientReader = requires(C& c, const base::Context& ctx, const std::string& s) {
  c.GetFlavorsRequest(ctx, s, s);
};

template <flavorsClientReader C>
FlavorPageFetcher flavorPages(const base::Context& ctx, C& client, const std::string& projectId,
                              const std::string& region) {
  return [ctx, &client, projectId, region](int32_t page) {
    return client.GetFlavorsRequest(ctx, projectId, region)
        .Page(page)
        .Size(kFlavorPageSize)
        .Sort(api::FlavorSort("id.asc"))
        .Execute();
  };
}

// The flavors the predicate accepts, in the service's order.
base::Result<std::vector<api::ListFlavors>> getFlavorsByFilter(
    const FlavorPageFetcher& fetch, const std::string& projectId, const std::string& region,
    const std::function<bool(const api::ListFlavors&)>& predicate);
base::Result<std::vector<api::ListFlavors>> getAllFlavors(const FlavorPageFetcher& fetch, const std::string& projectId,
                                                          const std::string& region);

// One entry per storage class equal to `storageClass` of every flavor with
// that cpu, memory and node type: a flavor listing the class twice counts twice.
std::vector<const api::ListFlavors*> matchingFlavors(const std::vector<api::ListFlavors>& flavors, int32_t cpu,
                                                     int32_t memory, const std::string& nodeType,
                                                     const std::string& storageClass);

}  // namespace quorvex::internal::services::postgrestarnalpha::flavor
