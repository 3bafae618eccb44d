#pragma once

// The PostgreSQL waits: the service accepts a change at once and finishes it
// later; each handler polls until the object is usable.
//
//   auto handler = wait::CreateInstanceWaitHandler(ctx, *client->DefaultAPI, project, region, id);
//   auto [record, err, unanswered] = handler.WaitWithContext(ctx);  // test err first: a record may come with it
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
#include "quorvex/internal/wait/handler.h"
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
corewait::AsyncActionResult<api::GetInstanceResponse> JudgeUpdatedInstance(
    std::shared_ptr<api::GetInstanceResponse> record, const std::string& instanceId);

// The reads of the waits, as their policies number them.
inline constexpr size_t kInstanceRead = 0;
inline constexpr size_t kUsersProbe = 1;  // the create wait's, once the instance is ready
inline constexpr size_t kChildRead = 0;   // a database's or user's

// What each wait's polls may meet.
corewait::Policy CreateInstancePolicy();
corewait::Policy UpdateInstancePolicy();
corewait::Policy ReadAfterDeletePolicy();
// The database's and user's: a 404 passes for `notYetFor` from the start.
corewait::Policy ChildPolicy(std::chrono::nanoseconds notYetFor);

// The database and user checks share one design; they differ in their texts.
struct ChildTexts {
  const char* rangeError;
  const char* notFound;
  const char* gateway;  // nullptr: nothing logged
};
extern const ChildTexts kDatabaseTexts;
extern const ChildTexts kUserTexts;
// Logs what a failed fetch met of the service's answers: its 404, a 502 to
// 504. What is not its answer the wait's outage lines tell.
void LogChildFailure(const base::Context& ctx, const ChildTexts& texts, const base::Error& err);

template <typename T, typename Fetch>
corewait::AsyncActionHandler<T> ChildHandler(const base::Context& ctx, const ChildTexts& texts, int64_t id,
                                             Fetch fetch, std::chrono::nanoseconds sleep,
                                             std::shared_ptr<const Clock> clock) {
  auto check = [ctx, &texts, id, fetch](const corewait::PollBound& bound) -> corewait::AsyncActionResult<T> {
    if (id > INT32_MAX) {
      return {false, nullptr, base::New(texts.rangeError)};
    }
    // The lower bound is checked where the identifier enters the provider.
    const base::Context poll = bound.Within(ctx);
    auto result = fetch(poll, static_cast<int32_t>(id));
    if (result.ok()) {
      return {true, std::move(result).value(), {}};
    }
    LogChildFailure(ctx, texts, result.error());
    return {false, nullptr, result.error(), kChildRead};
  };
  // A change waits through the service's 404 until its time-out; a create
  // bounds that itself (SetWaitThroughNotFound).
  constexpr std::chrono::minutes kTimeout{15};
  auto handler = wait::NewHandler<T>(std::move(check), ChildPolicy(kTimeout), std::move(clock));
  handler.SetTimeout(kTimeout).SetSleepBeforeWait(sleep);
  return handler;
}

// A check of one read of the instance within the poll's bound; `judge`
// reads the record that came.
template <APIClientInstanceInterface C, typename Judge>
corewait::AsyncActionCheck<api::GetInstanceResponse> InstanceRead(const base::Context& ctx, C& client,
                                                                  std::string projectId, std::string region,
                                                                  std::string instanceId, Judge judge) {
  return [ctx, &client, projectId, region, instanceId,
          judge](const corewait::PollBound& bound) -> corewait::AsyncActionResult<api::GetInstanceResponse> {
    auto fetched = client.GetInstanceRequest(bound.Within(ctx), projectId, region, instanceId).Execute();
    if (!fetched.ok()) {
      return {false, nullptr, fetched.error(), kInstanceRead};
    }
    return judge(std::move(fetched).value());
  };
}

}  // namespace internal

template <APIClientInstanceInterface C>
corewait::AsyncActionHandler<api::GetInstanceResponse> CreateInstanceWaitHandler(
    const base::Context& ctx, C& client, std::string projectId, std::string region, std::string instanceId,
    std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr()) {
  auto state = std::make_shared<internal::CreateInstanceState>();
  state->start = clock->Now();
  auto check = [ctx, &client, projectId, region, instanceId, state,
                clock](const corewait::PollBound& bound) -> corewait::AsyncActionResult<api::GetInstanceResponse> {
    const base::Context poll = bound.Within(ctx);
    if (!state->ready) {
      auto fetched = client.GetInstanceRequest(poll, projectId, region, instanceId).Execute();
      if (!fetched.ok()) {
        return {false, nullptr, fetched.error(), internal::kInstanceRead};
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
    framework::log::Info(ctx, "Waiting for instance (calling list users");
    auto users = client.ListUsersRequest(poll, projectId, region, instanceId).Execute();
    if (!users.ok()) {
      return {false, state->saved, users.error(), internal::kUsersProbe};
    }
    return {true, state->saved, {}};
  };
  auto handler = wait::NewHandler<api::GetInstanceResponse>(std::move(check), internal::CreateInstancePolicy(), clock);
  handler.SetTimeout(std::chrono::minutes(90)).SetSleepBeforeWait(std::chrono::seconds(30));
  return handler;
}

template <APIClientInstanceInterface C>
corewait::AsyncActionHandler<api::GetInstanceResponse> PartialUpdateInstanceWaitHandler(
    const base::Context& ctx, C& client, std::string projectId, std::string region, std::string instanceId,
    std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr()) {
  auto check = internal::InstanceRead(ctx, client, projectId, region, instanceId, [instanceId](auto record) {
    return internal::JudgeUpdatedInstance(std::move(record), instanceId);
  });
  auto handler = wait::NewHandler<api::GetInstanceResponse>(std::move(check), internal::UpdateInstancePolicy(),
                                                            std::move(clock));
  handler.SetTimeout(std::chrono::minutes(45)).SetSleepBeforeWait(std::chrono::seconds(30));
  return handler;
}

// After an accepted delete, the instance is read once more, as often as that
// read gets no answer of the service (like every delete wait, it rides out an
// outage): the service's 404, or the instance still read, ends the wait well;
// any other answer of the service ends it with that answer.
template <APIClientInstanceInterface C>
corewait::AsyncActionHandler<api::GetInstanceResponse> ReadAfterDeleteWaitHandler(
    const base::Context& ctx, C& client, std::string projectId, std::string region, std::string instanceId,
    std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr()) {
  auto check = internal::InstanceRead(ctx, client, projectId, region, instanceId, [](auto record) {
    return corewait::AsyncActionResult<api::GetInstanceResponse>{true, std::move(record), {}};
  });
  return wait::NewHandler<api::GetInstanceResponse>(std::move(check), internal::ReadAfterDeletePolicy(),
                                                    std::move(clock));
}

template <APIClientDatabaseInterface C>
corewait::AsyncActionHandler<api::GetDatabaseResponse> GetDatabaseByIdWaitHandler(
    const base::Context& ctx, C& client, std::string projectId, std::string region, std::string instanceId,
    int64_t databaseId, std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr()) {
  return internal::ChildHandler<api::GetDatabaseResponse>(
      ctx, internal::kDatabaseTexts, databaseId,
      [&client, projectId, region, instanceId](const base::Context& poll, int32_t id) {
        return client.GetDatabaseRequest(poll, projectId, region, instanceId, id).Execute();
      },
      std::chrono::seconds(15), std::move(clock));
}

template <APIClientUserInterface C>
corewait::AsyncActionHandler<api::GetUserResponse> GetUserByIdWaitHandler(
    const base::Context& ctx, C& client, std::string projectId, std::string region, std::string instanceId,
    int64_t userId, std::shared_ptr<const base::Clock> clock = base::DefaultClockPtr()) {
  return internal::ChildHandler<api::GetUserResponse>(
      ctx, internal::kUserTexts, userId,
      [&client, projectId, region, instanceId](const base::Context& poll, int32_t id) {
        return client.GetUserRequest(poll, projectId, region, instanceId, id).Execute();
      },
      std::chrono::seconds(10), std::move(clock));
}

}  // namespace quorvex::internal::wait::postgrestarnalpha
