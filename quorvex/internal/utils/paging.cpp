/*
 * Words the two errors that end a page walk.
 */
#include "quorvex/internal/utils/paging.h"

#include <fmt/format.h>

namespace quorvex::internal::utils {

base::Error PageError(std::string_view what, int32_t page, const base::Error& err) {
  // fmt fills the braces and leaves %w for Wrap to replace with err.
  return base::Wrap(err, fmt::format("requesting {} (page {}): %w", what, page));
}

base::Error TooManyPages(std::string_view what, int32_t maxPages) {
  return base::New(fmt::format("{} has more than {} pages", what, maxPages));
}

}  // namespace quorvex::internal::utils
