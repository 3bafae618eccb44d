/*
 * Gathers the paged flavor list into one vector and picks entries out of it by their properties.
 * getAllFlavors is getFlavorsByFilter with a predicate that accepts everything, and
 * matchingFlavors then works on the finished vector without further requests. Fetching goes
 * through the supplied FlavorPageFetcher, so the logic runs the same against the real client or a
 * fake.
 */
#include "quorvex/internal/services/postgrestarnalpha/flavor/functions.h"

#include "quorvex/internal/utils/paging.h"

namespace quorvex::internal::services::postgrestarnalpha::flavor {

base::Result<std::vector<api::ListFlavors>> getFlavorsByFilter(
    const FlavorPageFetcher& fetch, const std::string& projectId, const std::string& region,
    const std::function<bool(const api::ListFlavors&)>& predicate) {
  // Checked before the walk, so missing values cost no request.
  if (projectId.empty() || region.empty()) {
    return base::New("listing postgrestarn flavors: projectId and region are required");
  }
  std::vector<api::ListFlavors> kept;
  base::Error err = internal::utils::WalkPages<api::ListFlavors>(
      "flavors list", kMaxFlavorPages,
      [&fetch](int32_t page) -> base::Result<std::vector<api::ListFlavors>> {
        auto reply = fetch(page);
        if (!reply.ok()) {
          return reply.error();
        }
        // A missing body counts as an empty page, not as an error.
        if (reply.value() == nullptr) {
          return std::vector<api::ListFlavors>{};
        }
        return reply.value()->GetFlavors();
      },
      [&kept, &predicate](std::vector<api::ListFlavors>& page) {
        for (api::ListFlavors& f : page) {
          if (predicate(f)) {
            // Moving is possible because the page is passed as non-const; the predicate has to see
            // the flavor first, as it is emptied here.
            kept.push_back(std::move(f));
          }
        }
        // False lets the walk continue to the next page; no match ends it early.
        return false;
      });
  if (err) {
    // Flavors kept from earlier pages are dropped, so callers never get a partial list.
    return err;
  }
  return kept;
}

base::Result<std::vector<api::ListFlavors>> getAllFlavors(const FlavorPageFetcher& fetch, const std::string& projectId,
                                                          const std::string& region) {
  return getFlavorsByFilter(fetch, projectId, region, [](const api::ListFlavors&) { return true; });
}

std::vector<const api::ListFlavors*> matchingFlavors(const std::vector<api::ListFlavors>& flavors, int32_t cpu,
                                                     int32_t memory, const std::string& nodeType,
                                                     const std::string& storageClass) {
  std::vector<const api::ListFlavors*> matches;
  for (const api::ListFlavors& f : flavors) {
    // All comparisons are exact, so "single" does not match "Single".
    if (f.Cpu != cpu || f.Memory != memory || f.NodeType != nodeType) {
      continue;
    }
    for (const auto& sc : f.GetStorageClasses()) {
      if (sc.Class == storageClass) {
        // Points into the caller's vector, which must outlive the result.
        matches.push_back(&f);
      }
    }
  }
  return matches;
}

}  // namespace quorvex::internal::services::postgrestarnalpha::flavor
