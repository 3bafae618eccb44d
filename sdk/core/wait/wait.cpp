#include "sdk/core/wait/wait.h"

#include <fmt/format.h>

#include "sdk/core/operation/operation.h"

namespace sdk::core::wait::internal {

base::Error HandleError(ErrorState& state, const base::Error& err, const ErrorRule& rule,
                        base::Clock::time_point start, base::Clock::time_point polled, base::Clock::time_point now) {
  // Asked of the whole chain: a check may have wrapped what its request met.
  if (operation::NoAnswer(err)) {
    if (!state.unansweredSince) {
      state.unansweredSince = polled;
    }
    if (now - *state.unansweredSince <= kUnansweredLimit) {
      return {};
    }
    return base::Wrap(err, fmt::format("found non-GenericOpenApiError: the polls had no answer for more than {} "
                                       "minutes: %w",
                                       kUnansweredLimit.count()));
  }
  state.unansweredSince.reset();
  if (operation::IsNotFound(err) && polled - start < rule.notFoundPasses) {
    return {};
  }
  // Only the error itself counts: a check that wrapped a service error has
  // already decided that it is not temporary.
  const auto* api = base::IsA<oapierror::GenericOpenAPIError>(err);
  if (api == nullptr) {
    return base::Wrap(err, "found non-GenericOpenApiError: %w");
  }
  for (int64_t code : kRetryHTTPErrorStatusCodes) {
    if (api->StatusCode == code) {
      ++state.temporary;
      if (state.temporary == rule.tempErrRetryLimit) {
        return base::Wrap(err, "temporary error was found and the retry limit was reached: %w");
      }
      return {};
    }
  }
  return err;
}

}  // namespace sdk::core::wait::internal
