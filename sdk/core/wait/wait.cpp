#include "sdk/core/wait/wait.h"

#include <fmt/format.h>

#include "sdk/core/operation/operation.h"

namespace sdk::core::wait::internal {

std::string DurationText(std::chrono::nanoseconds d) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  const auto hours = total / 3600;
  const auto minutes = total % 3600 / 60;
  const auto seconds = total % 60;
  if (hours > 0) {
    return fmt::format("{}h{}m{}s", hours, minutes, seconds);
  }
  if (minutes > 0) {
    return fmt::format("{}m{}s", minutes, seconds);
  }
  return fmt::format("{}s", seconds);
}

base::Error HandleError(const base::Context& ctx, ErrorState& state, const ErrorRule& rule, const Poll& poll) {
  const base::Error& err = poll.err;
  if (!err) {
    state.unansweredSince.reset();
    state.last = poll.passed;
    return {};
  }
  // Asked of the whole chain: a check may have wrapped what its request met.
  if (operation::NoAnswer(err)) {
    if (!state.unansweredSince) {
      state.unansweredSince = poll.polled;
    }
    state.last = err;
    if (rule.log != nullptr) {
      const std::string none_for = DurationText(poll.now - *state.unansweredSince);
      rule.log(ctx,
               fmt::format("the poll got no answer, and polls have had none for {}: the wait polls on until the "
                           "service answers or its time-out of {} ends it",
                           none_for, DurationText(rule.timeout)),
               {{"error", err.Message()}, {"unanswered_for", none_for}});
    }
    return {};
  }
  state.unansweredSince.reset();
  state.last = err;
  // A check that reports done says the object is there: a 404 with it is no
  // object on its way.
  if (!poll.done && operation::IsNotFound(err) && poll.polled - poll.start < rule.notFoundPasses) {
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

// A wait that ran out names what its last poll met, who answered included,
// but not to ask again: the caller's own text says what to do.
base::Error TimedOut(const ErrorState& state, base::Clock::time_point now) {
  constexpr std::string_view kTimedOut = "WaitWithContext() has timed out";
  if (!state.last) {
    return base::New(std::string(kTimedOut));
  }
  if (state.unansweredSince) {
    return base::New(fmt::format("{}: its polls had no answer for the last {}, so the service may have finished "
                                 "meanwhile: {}",
                                 kTimedOut, DurationText(now - *state.unansweredSince),
                                 oapierror::MessageWithoutRetry(state.last)));
  }
  return base::New(
      fmt::format("{}; its last poll was answered so: {}", kTimedOut, oapierror::MessageWithoutRetry(state.last)));
}

}  // namespace sdk::core::wait::internal
