#pragma once

// The instance waits of both SQL Server generations. The service accepts a
// create, update or delete at once and works on it afterwards; each handler
// polls the instance until the awaited condition holds:
//
//   using Waits = sqlservertarn::Waits<Api, Generation::kAlpha>;
//   auto [record, err, unanswered] = Waits::CreateInstanceWaitHandler(ctx, *client->DefaultAPI(), project, region, id)
//                            .WaitWithContext(ctx);
//
// A check keeps nothing between polls; its service calls and its own sleeps
// use the context the handler was built with. A sleep cut short by it ends the
// poll without a verdict, and the handler reports the context's end.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "framework/log/log.h"
#include "quorvex/internal/wait/handler.h"
#include "quorvex/internal/wait/sqlservertarn/api.h"
#include "quorvex/internal/wait/sqlservertarn/generation.h"
#include "sdk/core/operation/operation.h"
#include "sdk/core/wait/wait.h"

namespace quorvex::internal::wait::sqlservertarn {

namespace internal {

inline constexpr std::chrono::seconds kCheckSleep{10};

// Statuses compare without regard to case.
bool StatusIs(std::string_view received, std::string_view name);

// Beta ends its create wait on any failed read of the instance but the 404
// and "try again later".
base::Error ApiError(const base::Error& reply, int64_t status);

// Logs what the service answered a failed roles or users listing of a READY
// instance; its 500 pauses the poll (the listings need a while after READY).
void LogListingFailure(const base::Context& ctx, const base::Clock& clock, std::string_view what,
                       const base::Error& err);

// The reads of the instance waits, as their policies number them.
inline constexpr size_t kInstanceRead = 0;
inline constexpr size_t kRolesRead = 1;
inline constexpr size_t kUsersRead = 2;

}  // namespace internal

// Where the create wait of the two generations differs.
struct CreateInstanceDifferences {
  // What the service's own answer to a failed read of the new instance
  // means: both pass its "try again later" (counted) and end on any other
  // status, alpha with the reply itself, beta as "api error: %w". Both let
  // the 404 pass for a while (corewait::kNewObjectVisibleWithin), since a
  // new instance is not visible at once.
  PerGeneration<sdk::core::wait::ReadRule> read{
      sdk::core::wait::ReadRule{}.NotFoundIs(sdk::core::wait::NotFound::kNotYet),
      sdk::core::wait::ReadRule{}
          .NotFoundIs(sdk::core::wait::NotFound::kNotYet)
          .EndingAs(internal::ApiError)
          .NoReplyAs(wait::kNotConverted)};
  // The failure of an UNKNOWN or FAILURE status; {0} the instance, {1} the status.
  PerGeneration<std::string_view> failed{"create failed for instance with id {0}",
                                         "create failed for instance {0} with status {1}"};
};
inline constexpr CreateInstanceDifferences kCreateInstance{};

namespace internal {

// What each instance wait's polls may meet.
sdk::core::wait::Policy CreateInstancePolicy(const sdk::core::wait::ReadRule& read);
sdk::core::wait::Policy UpdateInstancePolicy();
sdk::core::wait::Policy DeleteInstancePolicy();

}  // namespace internal

template <typename A, Generation G>
struct Waits {
  using Api = A;
  static constexpr Generation kGeneration = G;
  using Record = typename A::GetInstanceResponse;
  using Handler = sdk::core::wait::AsyncActionHandler<Record>;
  using Result = sdk::core::wait::AsyncActionResult<Record>;
  using ClockPtr = std::shared_ptr<const base::Clock>;

  enum class Kind { kCreate, kUpdate, kDelete };

  // What every check holds from its constructor.
  struct Target {
    base::Context ctx;
    std::string projectId, region, instanceId;
    ClockPtr clock;
  };

  // A handler constructor: Waits::CreateInstanceWaitHandler(ctx, client, project, region, id).
  struct Constructor {
    Kind kind;
    base::Clock::duration sleepBeforeWait;
    base::Clock::duration timeout;

    template <APIClientInterface<A> C>
    Handler operator()(const base::Context& ctx, C& client, std::string projectId, std::string region,
                       std::string instanceId, ClockPtr clock = base::DefaultClockPtr()) const {
      auto check = [kind = kind, &client,
                    t = Target{ctx, projectId, region, instanceId, clock}](const sdk::core::wait::PollBound& bound) {
        const Target polled{bound.Within(t.ctx), t.projectId, t.region, t.instanceId, t.clock};
        return kind == Kind::kDelete ? DeleteCheck(client, polled) : ChangeCheck(client, polled, kind == Kind::kCreate);
      };
      sdk::core::wait::Policy policy = kind == Kind::kCreate   ? internal::CreateInstancePolicy(kCreateInstance.read[G])
                                       : kind == Kind::kUpdate ? internal::UpdateInstancePolicy()
                                                               : internal::DeleteInstancePolicy();
      Handler handler = wait::NewHandler<Record>(std::move(check), std::move(policy), std::move(clock));
      handler.SetSleepBeforeWait(sleepBeforeWait).SetTimeout(timeout);
      return handler;
    }
  };

  // The throttle (5 s) and the limit of temporary errors (5) are the handler's defaults.
  static constexpr Constructor CreateInstanceWaitHandler{Kind::kCreate, std::chrono::seconds(10),
                                                         std::chrono::minutes(90)};
  static constexpr Constructor UpdateInstanceWaitHandler{Kind::kUpdate, std::chrono::seconds(15),
                                                         std::chrono::minutes(45)};
  static constexpr Constructor DeleteInstanceWaitHandler{Kind::kDelete, {}, std::chrono::minutes(30)};

  // One poll of the create or the update wait: the instance's status decides.
  template <typename C>
  static Result ChangeCheck(C& client, const Target& t, bool create) {
    namespace log = framework::log;
    auto fetched = client.GetInstanceRequest(t.ctx, t.projectId, t.region, t.instanceId).Execute();
    if (!fetched.ok()) {
      return {false, nullptr, fetched.error(), internal::kInstanceRead};
    }
    std::shared_ptr<Record> record = std::move(fetched).value();
    if (record == nullptr || record->Id != t.instanceId) {
      return {false, nullptr, {}};
    }
    const std::string& status = record->Status.value();
    if (internal::StatusIs(status, "READY")) {
      return create ? ProbeCreated(client, t, std::move(record)) : Result{true, record, {}};
    }
    for (std::string_view failed : {"UNKNOWN", "FAILURE"}) {
      if (internal::StatusIs(status, failed)) {
        return {true, record,
                base::New(create ? fmt::format(fmt::runtime(kCreateInstance.failed[G]), t.instanceId, failed)
                                 : fmt::format("update failed for instance with id {}", t.instanceId))};
      }
    }
    if (internal::StatusIs(status, "PENDING") || internal::StatusIs(status, "PROGRESSING")) {
      log::Info(t.ctx, "request is being handled", {{"status", status}});
      if (!create) {
        return {false, record, {}};
      }
      t.clock->Sleep(t.ctx, internal::kCheckSleep);
      return {false, nullptr, {}};
    }
    log::Warn(t.ctx, create ? "Wait (create) received unknown status" : "Wait (update) received unknown status",
              {{"instanceId", t.instanceId}, {"status", status}});
    // An update waits on: only READY, UNKNOWN or FAILURE end it, or the time-out.
    return create ? Result{true, record, base::New("unknown status received")} : Result{false, record, {}};
  }

  // A READY instance is usable once it has its addresses (access scope "QNA")
  // and its roles and users can be listed.
  template <typename C>
  static Result ProbeCreated(C& client, const Target& t, std::shared_ptr<Record> record) {
    namespace log = framework::log;
    const auto& network = record->Network;
    if (network.AccessScope.has_value() && network.AccessScope->value() == "QNA") {
      if (!network.InstanceAddress.has_value()) {
        log::Info(t.ctx, "Waiting for instance_address");
        return {false, nullptr, {}};
      }
      if (!network.RouterAddress.has_value()) {
        log::Info(t.ctx, "Waiting for router_address");
        return {false, nullptr, {}};
      }
    }
    log::Info(t.ctx, "trying to get roles");
    if (!t.clock->Sleep(t.ctx, internal::kCheckSleep)) {
      return {false, nullptr, {}};
    }
    auto roles = client.ListRolesRequest(t.ctx, t.projectId, t.region, t.instanceId).Execute();
    if (!roles.ok()) {
      internal::LogListingFailure(t.ctx, *t.clock, "roles", roles.error());
      return {false, nullptr, roles.error(), internal::kRolesRead};
    }
    log::Info(t.ctx, "trying to get users");
    if (!t.clock->Sleep(t.ctx, internal::kCheckSleep)) {
      return {false, nullptr, {}};
    }
    auto users = client.ListUsersRequest(t.ctx, t.projectId, t.region, t.instanceId).Execute();
    if (!users.ok()) {
      internal::LogListingFailure(t.ctx, *t.clock, "users", users.error());
      return {false, nullptr, users.error(), internal::kUsersRead};
    }
    return {true, std::move(record), {}};
  }

  // Any instance that can still be read is not gone yet; only the service's 404 ends the wait.
  template <typename C>
  static Result DeleteCheck(C& client, const Target& t) {
    auto fetched = client.GetInstanceRequest(t.ctx, t.projectId, t.region, t.instanceId).Execute();
    if (fetched.ok()) {
      return {false, std::move(fetched).value(), {}};
    }
    return {false, nullptr, fetched.error(), internal::kInstanceRead};
  }
};

}  // namespace quorvex::internal::wait::sqlservertarn
