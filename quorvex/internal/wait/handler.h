#pragma once

// The one factory of the provider's waits: a handler over a check and the
// wait's policy, on the given clock, whose outages go to the provider log.
//
//   auto handler = wait::NewHandler<Record>(std::move(check), Policy{{ReadRule{}}}, clock);

#include <memory>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "framework/log/log.h"
#include "sdk/core/wait/wait.h"

namespace quorvex::internal::wait {

// What a wait puts around a failure that is no reply at all
// (ReadRule::NoReplyAs).
inline constexpr std::string_view kNotConverted = "could not convert error to oapierror.GenericOpenAPIError: %w";

template <typename T>
sdk::core::wait::AsyncActionHandler<T> NewHandler(sdk::core::wait::AsyncActionCheck<T> check,
                                                  sdk::core::wait::Policy policy,
                                                  std::shared_ptr<const base::Clock> clock) {
  sdk::core::wait::AsyncActionHandler<T> handler(std::move(check), std::move(policy));
  handler.SetClock(std::move(clock)).SetLog(framework::log::Warn);
  return handler;
}

}  // namespace quorvex::internal::wait
