#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace quorvex::internal::utils {

base::Error PageError(std::string_view what, int32_t page, const base::Error& err);
base::Error TooManyPages(std::string_view what, int32_t maxPages);

// Walks a paged list from page 1: `visit` sees each non-empty page and tells
// whether to stop. An empty page ends the walk, and so does `maxPages`, past
// which a service that never sends an empty page gets the error
// "<what> has more than <maxPages> pages". A failed page request comes back
// as "requesting <what> (page %d): %w".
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

}  // namespace quorvex::internal::utils
