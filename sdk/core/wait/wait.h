#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "sdk/core/oapierror/oapierror.h"

namespace sdk::core::wait {

// What one check reports: whether the action is finished, the latest record
// (may be null) and an error. `passed` is a failure the check itself lets
// pass (a gateway's 502 page to a read it waits through): no error, but what
// the wait names should it run out of time after it.
template <typename T>
struct AsyncActionResult {
  AsyncActionResult() = default;
  AsyncActionResult(bool d, std::shared_ptr<T> r, base::Error e, base::Error p = {})
      : done(d), record(std::move(r)), err(std::move(e)), passed(std::move(p)) {}

  bool done = false;
  std::shared_ptr<T> record;
  base::Error err;
  base::Error passed;
};

template <typename T>
using AsyncActionCheck = std::function<AsyncActionResult<T>()>;

// What WaitWithContext hands back: the last check's record and the error, if any.
template <typename T>
struct WaitResult {
  std::shared_ptr<T> record;
  base::Error err;
};

// Statuses of a GenericOpenAPIError that count as temporary.
inline constexpr std::array<int64_t, 2> kRetryHTTPErrorStatusCodes = {502, 504};

// How long after its create the service's 404 may mean only that a new
// object is not visible yet; later it means the object is gone.
inline constexpr std::chrono::minutes kNewObjectVisibleWithin{5};

// Where a wait writes its warnings: the provider log's Warn.
using Log = void (*)(const base::Context& ctx, std::string_view message,
                     const std::vector<std::pair<std::string, nlohmann::json>>& fields);

namespace internal {

// The rule for check errors, shared by every record type. A check error
// passes (none comes back) or ends the wait:
// - a poll without an answer (operation::NoAnswer) passes, with a warning,
//   until the wait's own time-out: an outage must not end a wait whose object
//   is being made;
// - the service's 404 passes while `notFoundPasses` lasts from the wait's
//   start, unless the check reported done with it;
// - an unwrapped GenericOpenAPIError of a temporary status passes until the
//   limit'th, counted over the whole wait;
// - any other GenericOpenAPIError ends it unchanged, any other error wrapped.
struct ErrorRule {
  int tempErrRetryLimit;
  std::chrono::nanoseconds notFoundPasses;
  std::chrono::nanoseconds timeout;
  Log log;
};
// What one wait keeps across its polls.
struct ErrorState {
  int temporary = 0;
  // When the first of the polls in a row without an answer began.
  std::optional<base::Clock::time_point> unansweredSince;
  // What the last poll met and let pass, for the time-out to name.
  base::Error last;
};
// What one check said, and when.
struct Poll {
  bool done;
  const base::Error& err;
  const base::Error& passed;
  base::Clock::time_point start;   // of the wait
  base::Clock::time_point polled;  // when the check began
  base::Clock::time_point now;     // when it ended
};
// The error that ends the wait after this poll, or none.
base::Error HandleError(const base::Context& ctx, ErrorState& state, const ErrorRule& rule, const Poll& poll);
// "WaitWithContext() has timed out", with what the last poll met where it
// let something pass: polls without an answer for a while, a gateway's page.
base::Error TimedOut(const ErrorState& state, base::Clock::time_point now);
// 1h30m0s, 2m5s, 45s: a duration as the log and the texts write it.
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace internal

// Polls a check until it reports done, an error ends the wait, the time runs
// out ("WaitWithContext() has timed out") or the caller's context ends (its
// Err). Made, configured and waited on once, on the caller's thread.
template <typename T>
class AsyncActionHandler {
 public:
  using duration = std::chrono::nanoseconds;

  explicit AsyncActionHandler(AsyncActionCheck<T> check) : checkFn(std::move(check)) {}

  AsyncActionHandler& SetThrottle(duration d) { throttle = d; return *this; }
  AsyncActionHandler& SetTimeout(duration d) { timeout = d; return *this; }
  AsyncActionHandler& SetSleepBeforeWait(duration d) { sleepBeforeWait = d; return *this; }
  AsyncActionHandler& SetTempErrRetryLimit(int limit) { tempErrRetryLimit = limit; return *this; }
  // For this long from the wait's start, the service's 404 means that the
  // object is not there yet, and the wait goes on; later it ends the wait.
  AsyncActionHandler& SetWaitThroughNotFound(duration d) { notFoundPasses = d; return *this; }
  // Tests replace the clock; the default is the process clock.
  AsyncActionHandler& SetClock(std::shared_ptr<const base::Clock> c) { clock = std::move(c); return *this; }
  // Each poll without an answer is logged there; none by default.
  AsyncActionHandler& SetLog(Log l) { log = l; return *this; }

  WaitResult<T> WaitWithContext(const base::Context& ctx) const;

 private:
  AsyncActionCheck<T> checkFn;
  duration sleepBeforeWait{0};
  duration throttle = std::chrono::seconds(5);
  duration timeout = std::chrono::minutes(30);
  int tempErrRetryLimit = 5;
  duration notFoundPasses{0};
  std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr();
  Log log = nullptr;
};

template <typename T>
AsyncActionHandler<T> New(AsyncActionCheck<T> check) {
  return AsyncActionHandler<T>(std::move(check));
}

template <typename T>
WaitResult<T> AsyncActionHandler<T>::WaitWithContext(const base::Context& ctx) const {
  if (throttle == duration(0)) {
    return {nullptr, base::New("throttle can't be 0")};
  }
  const auto start = clock->Now();
  const auto deadline = start + timeout;
  // Every sleep ends with the caller's context, the pause too: pauses run to
  // a minute and more, and a call that Terraform stopped must return while it
  // can still hand back what was created. The timeout never cuts it short.
  if (!clock->Sleep(ctx, sleepBeforeWait)) {
    return {nullptr, ctx.Err()};
  }

  const auto ticker_start = clock->Now();
  auto next_tick = ticker_start + throttle;
  internal::ErrorState errors;
  const internal::ErrorRule rule{tempErrRetryLimit, notFoundPasses, timeout, log};
  while (true) {
    const auto polled = clock->Now();
    AsyncActionResult<T> result = checkFn();
    base::Error err = internal::HandleError(ctx, errors, rule,
                                            {result.done, result.err, result.passed, start, polled, clock->Now()});
    if (result.done && !err) {
      return {result.record, {}};
    }
    // Once the caller has gone the wait ends; a check that failed then was
    // most likely cut short by it, so the cancellation is what to report.
    if (base::Error ended = ctx.Err()) {
      return {result.record, ended};
    }
    if (err) {
      return {result.record, err};
    }
    const auto now = clock->Now();
    if (now >= next_tick) {
      // A check that outlasted the period: the one pending tick fires at once,
      // the ones that passed meanwhile are dropped.
      auto periods = (now - ticker_start) / throttle;
      next_tick = ticker_start + (periods + 1) * throttle;
      if (now < deadline) {
        continue;
      }
      return {result.record, internal::TimedOut(errors, now)};
    }
    if (deadline <= next_tick) {
      if (deadline > now && !clock->Sleep(ctx, deadline - now)) {
        return {result.record, ctx.Err()};
      }
      return {result.record, internal::TimedOut(errors, clock->Now())};
    }
    if (!clock->Sleep(ctx, next_tick - now)) {
      return {result.record, ctx.Err()};
    }
    next_tick += throttle;
  }
}

}  // namespace sdk::core::wait
