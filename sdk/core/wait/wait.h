#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "sdk/core/oapierror/oapierror.h"

namespace sdk::core::wait {

// What one check reports: whether the action is finished, the latest record
// (may be null) and an error.
template <typename T>
struct AsyncActionResult {
  bool done = false;
  std::shared_ptr<T> record;
  base::Error err;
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
  // Tests replace the clock; the default is the process clock.
  AsyncActionHandler& SetClock(std::shared_ptr<const base::Clock> c) { clock = std::move(c); return *this; }

  WaitResult<T> WaitWithContext(const base::Context& ctx) const;

 private:
  std::pair<int, base::Error> handleError(int retry_count, const base::Error& err) const;

  AsyncActionCheck<T> checkFn;
  duration sleepBeforeWait{0};
  duration throttle = std::chrono::seconds(5);
  duration timeout = std::chrono::minutes(30);
  int tempErrRetryLimit = 5;
  std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr();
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
  int retry_count = 0;
  const base::Error timed_out = base::New("WaitWithContext() has timed out");
  while (true) {
    AsyncActionResult<T> result = checkFn();
    base::Error err;
    if (result.err) {
      std::tie(retry_count, err) = handleError(retry_count, result.err);
    }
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
      return {result.record, timed_out};
    }
    if (deadline <= next_tick) {
      if (deadline > now && !clock->Sleep(ctx, deadline - now)) {
        return {result.record, ctx.Err()};
      }
      return {result.record, timed_out};
    }
    if (!clock->Sleep(ctx, next_tick - now)) {
      return {result.record, ctx.Err()};
    }
    next_tick += throttle;
  }
}

namespace internal {
// The rule for check errors, shared by every record type.
std::pair<int, base::Error> HandleError(int retry_count, const base::Error& err, int limit);
}  // namespace internal

template <typename T>
std::pair<int, base::Error> AsyncActionHandler<T>::handleError(int retry_count, const base::Error& err) const {
  return internal::HandleError(retry_count, err, tempErrRetryLimit);
}

}  // namespace sdk::core::wait
