#pragma once

// The PostgreSQL waits: the service accepts a change at once and finishes it
// later; each handler polls until the object is usable.
//
//   auto handler = wait::CreateInstanceWaitHandler(ctx, *client->DefaultAPI, project, region, id);
//   auto [record, err] = handler.WaitWithContext(ctx);  // test err first: a record may come with it
//
// The clients are taken by what they must offer (the request builders each
// check calls), so tests hand in small fakes instead of the API client.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "framework/log/log.h"
#include "sdk/core/operation/operation.h"
#include "sdk/core/wait/wait.h"
#include "sdk/services/postgrestarn/v3alpha1api/client.h"

namespace quorvex::internal::wait::postgrestarnalpha {

namespace api = sdk::services::postgrestarn::v3alpha1api;
namespace corewait = sdk::core::wait;

template <typename C>
concept APIClientInstanceInterface =
    requires(C& c, const base::Context& ctx, const std::string& s) {
      { c.GetInstanceRequest(ctx, s, s, s).Execute() } -> std::same_as<base::Result<std::shared_ptr<api::GetInstanceResponse>>>;
      { c.ListUsersRequest(ctx, s, s, s).Execute() } -> std::same_as<base::Result<std::shared_ptr<api::ListUserResponse>>>;
    };

template <typename C>
concept APIClientDatabaseInterface = requires(C& c, const base::Context& ctx, const std::string& s, int32_t id) {
  { c.GetDatabaseRequest(ctx, s, s, s, id).Execute() } -> std::same_as<base::Result<std::shared_ptr<api::GetDatabaseResponse>>>;
};

template <typename C>
concept APIClientUserInterface = requires(C& c, const base::Context& ctx, const std::string& s, int32_t id) {
  { c.GetUserRequest(ctx, s, s, s, id).Execute() } -> std::same_as<base::Result<std::shared_ptr<api::GetUserResponse>>>;
};

namespace internal {

using Clock = base::Clock;

// What the create wait remembers between its checks.
struct CreateInstanceState {
  Clock::time_point start;
  std::chrono::nanoseconds extendedTimeout = std::chrono::minutes(45);
  int extensions = 0;
  bool ready = false;
  std::shared_ptr<api::GetInstanceResponse> saved;
};

// The status rules of one fetched instance: whether it is ready for the
// users probe, or whether the wait ends here (done, with `err` when it failed).
struct InstanceVerdict {
  bool ready = false;
  bool done = false;
  base::Error err;
};
InstanceVerdict JudgeCreatedInstance(const base::Context& ctx, CreateInstanceState& state,
                                     const api::GetInstanceResponse& record, const std::string& instanceId,
                                     Clock::time_point now);
corewait::AsyncActionResult<api::GetInstanceResponse> JudgeUsersProbe(CreateInstanceState& state,
                                                                      const base::Error& err);
corewait::AsyncActionResult<api::GetInstanceResponse> JudgeUpdatedInstance(
    std::shared_ptr<api::GetInstanceResponse> record, const std::string& instanceId);

// The database and user checks share one design; they differ in their texts.
struct ChildTexts {
  const char* rangeError;
  const char* notFound;
  const char* gateway;  // nullptr: nothing logged
};
extern const ChildTexts kDatabaseTexts;
extern const ChildTexts kUserTexts;
// The verdict on a failed fetch: keep waiting (no error), or the error for
// the handler to judge (the service's 404 passes while the handler lets it).
base::Error JudgeChildError(const base::Context& ctx, const ChildTexts& texts, const base::Error& err);

template <typename T, typename Fetch>
corewait::AsyncActionHandler<T> ChildHandler(const base::Context& ctx, const ChildTexts& texts, int64_t id,
                                             Fetch fetch, std::chrono::nanoseconds sleep,
                                             std::shared_ptr<const Clock> clock) {
  auto check = [ctx, &texts, id, fetch]() -> corewait::AsyncActionResult<T> {
    if (id > INT32_MAX) {
      return {false, nullptr, base::New(texts.rangeError)};
    }
    // The lower bound is checked where the identifier enters the provider.
    auto result = fetch(static_cast<int32_t>(id));
    if (result.ok()) {
      return {true, std::move(result).value(), {}};
    }
    base::Error judged = JudgeChildError(ctx, texts, result.error());
    return {false, nullptr, judged, judged ? base::Error() : result.error()};
  };
  auto handler = corewait::New<T>(std::move(check));
  // A change waits through the service's 404 until its time-out; a create
  // bounds that itself (SetWaitThroughNotFound).
  constexpr std::chrono::minutes kTimeout{15};
  handler.SetTimeout(kTimeout)
      .SetSleepBeforeWait(sleep)
      .SetWaitThroughNotFound(kTimeout)
      .SetClock(std::move(clock))
      .SetLog(framework::log::Warn);
  return handler;
}

}  // namespace internal

template <APIClientInstanceInterface C>
corewait::AsyncActionHandler<api::GetInstanceResponse> CreateInstanceWaitHandler(
    const base::Context& ctx, C& client, std::string projectId, std::string region, std::string instanceId,
    std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr()) {
  auto state = std::make_shared<internal::CreateInstanceState>();
  state->start = clock->Now();
  auto check = [ctx, &client, projectId, region, instanceId, state,
                clock]() -> corewait::AsyncActionResult<api::GetInstanceResponse> {
    if (!state->ready) {
      auto fetched = client.GetInstanceRequest(ctx, projectId, region, instanceId).Execute();
      if (!fetched.ok()) {
        return {false, nullptr, fetched.error()};
      }
      std::shared_ptr<api::GetInstanceResponse> record = std::move(fetched).value();
      if (record == nullptr || record->Id != instanceId) {
        return {false, nullptr, {}};
      }
      internal::InstanceVerdict verdict = internal::JudgeCreatedInstance(ctx, *state, *record, instanceId, clock->Now());
      if (verdict.done) {
        return {true, record, verdict.err};
      }
      if (!verdict.ready) {
        // A time-out hands back what the last check saw.
        return {false, record, {}};
      }
      state->ready = true;
      state->saved = record;
    }
    auto users = client.ListUsersRequest(ctx, projectId, region, instanceId).Execute();
    return internal::JudgeUsersProbe(*state, users.ok() ? base::Error() : users.error());
  };
  auto handler = corewait::New<api::GetInstanceResponse>(std::move(check));
  // A new instance may not be visible at once.
  handler.SetTimeout(std::chrono::minutes(90))
      .SetSleepBeforeWait(std::chrono::seconds(30))
      .SetWaitThroughNotFound(corewait::kNewObjectVisibleWithin)
      .SetClock(clock)
      .SetLog(framework::log::Warn);
  return handler;
}

template <APIClientInstanceInterface C>
corewait::AsyncActionHandler<api::GetInstanceResponse> PartialUpdateInstanceWaitHandler(
    const base::Context& ctx, C& client, std::string projectId, std::string region, std::string instanceId,
    std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr()) {
  auto check = [ctx, &client, projectId, region, instanceId]() -> corewait::AsyncActionResult<api::GetInstanceResponse> {
    auto fetched = client.GetInstanceRequest(ctx, projectId, region, instanceId).Execute();
    if (!fetched.ok()) {
      return {false, nullptr, fetched.error()};
    }
    return internal::JudgeUpdatedInstance(std::move(fetched).value(), instanceId);
  };
  auto handler = corewait::New<api::GetInstanceResponse>(std::move(check));
  handler.SetTimeout(std::chrono::minutes(45))
      .SetSleepBeforeWait(std::chrono::seconds(30))
      .SetClock(std::move(clock))
      .SetLog(framework::log::Warn);
  return handler;
}

// After an accepted delete, the instance is read once more, as often as
// that read gets no answer (like every delete wait, it rides out an outage),
// until the service answers; `answered` then holds the answer's error, none
// where the instance could still be read.
template <APIClientInstanceInterface C>
corewait::AsyncActionHandler<api::GetInstanceResponse> ReadAfterDeleteWaitHandler(
    const base::Context& ctx, C& client, std::string projectId, std::string region, std::string instanceId,
    std::shared_ptr<base::Error> answered, std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr()) {
  auto check = [ctx, &client, projectId, region, instanceId,
                answered]() -> corewait::AsyncActionResult<api::GetInstanceResponse> {
    auto fetched = client.GetInstanceRequest(ctx, projectId, region, instanceId).Execute();
    if (!fetched.ok() && sdk::core::operation::NoAnswer(fetched.error())) {
      return {false, nullptr, fetched.error()};
    }
    *answered = fetched.ok() ? base::Error() : fetched.error();
    return {true, fetched.ok() ? std::move(fetched).value() : nullptr, {}};
  };
  auto handler = corewait::New<api::GetInstanceResponse>(std::move(check));
  handler.SetClock(std::move(clock)).SetLog(framework::log::Warn);
  return handler;
}

template <APIClientDatabaseInterface C>
corewait::AsyncActionHandler<api::GetDatabaseResponse> GetDatabaseByIdWaitHandler(
    const base::Context& ctx, C& client, std::string projectId, std::string region, std::string instanceId,
    int64_t databaseId, std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr()) {
  return internal::ChildHandler<api::GetDatabaseResponse>(
      ctx, internal::kDatabaseTexts, databaseId,
      [ctx, &client, projectId, region, instanceId](int32_t id) {
        return client.GetDatabaseRequest(ctx, projectId, region, instanceId, id).Execute();
      },
      std::chrono::seconds(15), std::move(clock));
}

template <APIClientUserInterface C>
corewait::AsyncActionHandler<api::GetUserResponse> GetUserByIdWaitHandler(
    const base::Context& ctx, C& client, std::string projectId, std::string region, std::string instanceId,
    int64_t userId, std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr()) {
  return internal::ChildHandler<api::GetUserResponse>(
      ctx, internal::kUserTexts, userId,
      [ctx, &client, projectId, region, instanceId](int32_t id) {
        return client.GetUserRequest(ctx, projectId, region, instanceId, id).Execute();
      },
      std::chrono::seconds(10), std::move(clock));
}

}  // namespace quorvex::internal::wait::postgrestarnalpha
