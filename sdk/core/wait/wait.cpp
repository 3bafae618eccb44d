#include "sdk/core/wait/wait.h"

namespace sdk::core::wait::internal {

std::pair<int, base::Error> HandleError(int retry_count, const base::Error& err, int limit) {
  // Only the error itself counts: a check that wrapped a service error has
  // already decided that it is not temporary.
  const auto* api = base::IsA<oapierror::GenericOpenAPIError>(err);
  if (api == nullptr) {
    return {retry_count, base::Wrap(err, "found non-GenericOpenApiError: %w")};
  }
  for (int64_t code : kRetryHTTPErrorStatusCodes) {
    if (api->StatusCode == code) {
      ++retry_count;
      if (retry_count == limit) {
        return {retry_count, base::Wrap(err, "temporary error was found and the retry limit was reached: %w")};
      }
      return {retry_count, {}};
    }
  }
  return {retry_count, err};
}

}  // namespace sdk::core::wait::internal
